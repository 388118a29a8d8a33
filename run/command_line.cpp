#include "run/command_line.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "names/config_lookup.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/letters.h"
#include "run/long_options.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

bool IsLetter(char c, char lower) { return UpperCaseLetter(c) == UpperCaseLetter(lower); }

// An option that names an entry of the log: /b: (begin) or /e: (end).
bool IsEntryOption(const char* option) {
  return option[0] == '/' && (IsLetter(option[1], 'b') || IsLetter(option[1], 'e')) &&
         option[2] == ':';
}

// The entry number of /b:M or /e:N: decimal digits only, 1 to the largest
// entry count; 0 for anything else.
int64_t EntryNumber(const char* option) {
  if (option[3] == '\0') return 0;
  int64_t number = 0;
  for (const char* p = option + 3; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    int digit = *p - '0';
    if (number > (INT64_MAX - digit) / 10) return 0;
    number = number * 10 + digit;
  }
  return number;
}

// The N of --jobs=N: decimal digits only, 1 to kMaxJobs; 0 for anything else.
int JobsNumber(const char* option) {
  if (option[6] != '=' || option[7] == '\0') return 0;
  int number = 0;
  for (const char* p = option + 7; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    number = number * 10 + (*p - '0');
    if (number > kMaxJobs) return 0;
  }
  return number;
}

// A refusal of the command line: the usage line and `reason`, naming `argument`.
int Refuse(UsageReason reason, const char* argument) {
  runState.usageReason = reason;
  runState.usageArgument = argument;
  return Fail(kErrUsage);
}

bool IsLongOption(const char* argument) { return argument[0] == '-' && argument[1] == '-'; }

bool HoldsSeparator(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '/' || *text == '\\') return true;
  }
  return false;
}

// A note on standard error for an argument whose tail the reading ignores.
void NoteIgnored(const char* argument, const char* readAs, const char* ignored) {
  runState.commandLineNotes += IgnoredTailLine(argument, readAs, ignored);
}

// The GNU-style options, which come after the first argument: --NAME, or
// --NAME=VALUE for those that take a value. Returns 0, or -1 as Refuse.
int ParseLongOption(const char* option, bool* sawQuiet, bool* sawRoot) {
  RunState& rs = runState;
  std::string_view text = option;
  if (text == "--quiet") {
    if (*sawQuiet) return Refuse(kUsageTwice, option);
    *sawQuiet = true;
    rs.quiet = true;
    return 0;
  }
  if (text.starts_with("--root=")) {
    if (*sawRoot) return Refuse(kUsageTwice, option);
    *sawRoot = true;
    rs.rootOption = option;
    return 0;
  }
  if (text == "--root") return Refuse(kUsageRootForm, option);
  if (text == "--jobs" || text.starts_with("--jobs=")) {
    if (rs.mode != FileList) return Refuse(kUsageJobsWithSingleFile, option);
    if (rs.jobs != 0) return Refuse(kUsageTwice, option);
    rs.jobs = static_cast<int16_t>(JobsNumber(option));
    return rs.jobs == 0 ? Refuse(kUsageBadJobs, option) : 0;
  }
  if (IsListingOption(option)) return TakeLongOption(option);
  return Refuse(kUsageUnknownLongOption, option);
}

// The name on the drive of the Linux path `path`: the path itself, or with a
// root folder its part below that folder. 0, or -1 for a path outside it.
int DriveName(const char* path, std::string* onDrive) {
  RunState& rs = runState;
  std::string_view written = path;
  if (rs.rootOption == nullptr) {
    onDrive->assign(written);
    return 0;
  }
  // Read as written, with "." and ".." taken as steps of the path itself.
  std::string steps;
  for (size_t start = 1; start <= written.size();) {
    size_t end = written.find('/', start);
    if (end == std::string_view::npos) end = written.size();
    std::string_view step = written.substr(start, end - start);
    if (step == "..") {
      steps.resize(steps.empty() ? 0 : steps.rfind('/'));
    } else if (!step.empty() && step != ".") {
      steps += '/';
      steps += step;
    }
    start = end + 1;
  }
  written = steps;
  // The folder as given, or as the system names it.
  std::string given = rs.rootOption + 7;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  const std::string& real = DriveRoot();
  for (std::string_view root : {std::string_view(given), std::string_view(real)}) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root == "/") {
      onDrive->assign(written);
      return 0;
    }
    if (written.starts_with(root) && written.size() > root.size() && written[root.size()] == '/') {
      onDrive->assign(written.substr(root.size()));
      return 0;
    }
  }
  rs.usageNote = given;
  return -1;
}

// An option letter that belongs after the data file.
bool IsOptionLetter(char c) {
  return IsLetter(c, 'l') || IsLetter(c, 'o') || IsLetter(c, 'b') || IsLetter(c, 'e');
}

}  // namespace

int ParseCommandLine(int argc, const char* const* argv) {
  RunState& rs = runState;
  ClearString(rs.dataFileName, kDataFileNameSize);
  // The entry options come on top of the data file and the two others,
  // and so do the long options, which no command line had before.
  bool entryOptions = false;
  int longOptions = 0;
  for (int i = 2; i < argc; ++i) {
    entryOptions = entryOptions || IsEntryOption(argv[i]);
    if (IsLongOption(argv[i])) ++longOptions;
  }
  if (argc < 2) return Refuse(kUsageNoArgument, "");
  const int mostArguments = (entryOptions ? 6 : 4) + longOptions;
  if (argc > mostArguments) {
    // The first one too many among those that are not long options.
    int counted = 1;
    for (int i = 1; i < argc; ++i) {
      if (i >= 2 && IsLongOption(argv[i])) continue;
      if (++counted > mostArguments - longOptions) return Refuse(kUsageTooMany, argv[i]);
    }
  }
  const char* first = argv[1];
  // Neither the data file name nor the list file name is ever shortened.
  if (strlen(first) >= kDataFileNameSize) return Refuse(kUsageNameTooLong, first);
  rs.allFiles = 0;
  rs.rootOption = nullptr;
  rs.dataFilePath.clear();
  // The root comes first: every name, the configuration file's too, is found below it.
  for (int i = 2; i < argc; ++i) {
    if (strncmp(argv[i], "--root=", 7) != 0) continue;
    if (TheHost().UseRoot(argv[i] + 7, &rs.usageNote) != 0) {
      return Refuse(kUsageRootFolder, argv[i]);
    }
    rs.rootOption = argv[i];
    break;
  }

  const char* name;
  if (first[0] == '/' && strchr(first + 1, '/') != nullptr) {
    // A Linux path: the data file there, looked up under its name on the drive.
    std::string onDrive;
    if (DriveName(first, &onDrive) != 0) return Refuse(kUsageOutsideRoot, first);
    rs.mode = SingleFile;
    rs.logFileName.clear();
    if (LookUpLogName(onDrive, &rs.logFileName) == 0) return Fail(kErrNotConfigured);
    rs.mustDeriveLogName = 0;
    if (rs.rootOption != nullptr) rs.dataFilePath = first;
    name = first;
  } else if (first[0] == '/') {
    // "/a" may be followed by anything but a path: "/apps/cust.dat" is a name
    // from the root, and must not start a run over every data file.
    // What follows the option letter, if there is one, may hold a separator.
    const bool path = first[1] != '\0' && HoldsSeparator(first + 2);
    if (!IsLetter(first[1], 'a') || path) {
      bool option = IsOptionLetter(first[1]) && (first[2] == ':' || !path);
      return Refuse(option ? kUsageOptionFirst : kUsageRootName, first);
    }
    rs.mode = FileList;
    rs.listFileName = ConfigFileListName();
    rs.allFiles = 1;
    name = ConfigFileListName().c_str();
    if (first[2] != '\0')
      NoteIgnored(first, "/a, every data file of the configuration file", first + 2);
  } else if (first[0] == '@') {
    rs.mode = FileList;
    rs.listFileName = first + 1;
    name = first + 1;
  } else {
    rs.mode = SingleFile;
    rs.logFileName.clear();
    if (LookUpLogName(first, &rs.logFileName) == 0) return Fail(kErrNotConfigured);
    rs.mustDeriveLogName = 0;
    if (rs.rootOption != nullptr) (void)TheHost().LinuxPath(first, &rs.dataFilePath);
    name = first;
  }
  if (rs.dataFilePath.size() >= kDataFileNameSize) return Refuse(kUsagePathTooLong, first);
  size_t length = strlen(name);
  memcpy(rs.dataFileName, name, length + 1);
  rs.dataFileNameLength = static_cast<uint16_t>(length);

  rs.ownerName.reset();
  rs.ownerNameLength = 0;
  rs.action = RollForward;
  rs.beginEntry = 0;
  rs.endEntry = 0;
  rs.jobs = 0;
  ResetLongOptions();
  bool sawListing = false;
  bool sawOwner = false;
  const char* beginOption = "";  // the /b: argument, once there is one
  bool sawQuiet = false;
  bool sawRoot = false;
  for (int i = 2; i < argc; ++i) {
    const char* option = argv[i];
    if (IsLongOption(option)) {
      if (ParseLongOption(option, &sawQuiet, &sawRoot) != 0) return -1;
      continue;
    }
    if (option[0] != '/') return Refuse(kUsageUnknownOption, option);
    if (IsEntryOption(option)) {
      // Only a single data file has entries to begin or end at.
      if (rs.mode != SingleFile) return Refuse(kUsageEntryWithList, option);
      const bool begin = IsLetter(option[1], 'b');
      int64_t& entry = begin ? rs.beginEntry : rs.endEntry;
      if (entry != 0) return Refuse(kUsageTwice, option);
      if (begin) beginOption = option;
      entry = EntryNumber(option);
      if (entry == 0) return Refuse(kUsageBadEntryNumber, option);
    } else if (IsLetter(option[1], 'l')) {
      if (sawListing) return Refuse(kUsageTwice, option);
      sawListing = true;
      rs.action = Listing;
      if (option[2] != '\0') NoteIgnored(option, "/l", option + 2);
    } else if (IsLetter(option[1], 'o')) {
      if (option[2] != ':') return Refuse(kUsageOwnerForm, option);
      if (sawOwner) return Refuse(kUsageTwice, option);
      sawOwner = true;
      const char* owner = option + 3;
      size_t ownerLength = strlen(owner);
      // The open hands the record manager the owner name and a NUL in the data
      // buffer; a longer name would not fit, and is never shortened.
      if (ownerLength > kMaxOwnerNameLength) return Refuse(kUsageOwnerTooLong, option);
      if (ownerLength > 0) {
        char* storage = new (std::nothrow) char[ownerLength];
        if (storage == nullptr) StopProgram(kOutOfMemory);
        memcpy(storage, owner, ownerLength);
        rs.ownerName.reset(storage);
      }
      rs.ownerNameLength = static_cast<uint16_t>(ownerLength);
    } else {
      return Refuse(kUsageUnknownOption, option);
    }
  }
  if (CheckLongOptions() != 0) return -1;
  // The totals of --stats are counted where the data files are handled: in one
  // process.
  if (rs.jobs > 1 && rs.statsForm) {
    for (int i = 2; i < argc; ++i) {
      if (strncmp(argv[i], "--jobs=", 7) == 0) return Refuse(kUsageJobsWithStats, argv[i]);
    }
  }
  // A roll forward always starts at entry 1, and a slice is never empty.
  if (rs.beginEntry != 0 && rs.action != Listing) {
    return Refuse(kUsageBeginWithoutListing, beginOption);
  }
  if (rs.beginEntry != 0 && rs.endEntry != 0 && rs.beginEntry > rs.endEntry) {
    return Refuse(kUsageBeginAboveEnd, beginOption);
  }
  return 0;
}

}  // namespace tamsel
