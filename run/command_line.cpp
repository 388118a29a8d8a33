#include "run/command_line.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "names/config_lookup.h"
#include "platform/letters.h"
#include "run/long_options.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

constexpr const char* kAllFilesList = "/klog/klog.cfg";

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

// A refusal of the command line: the usage line and `reason`, naming `argument`.
int Refuse(UsageReason reason, const char* argument) {
  runState.usageReason = reason;
  runState.usageArgument = argument;
  return Fail(kErrUsage);
}

bool HoldsSeparator(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '/' || *text == '\\') return true;
  }
  return false;
}

// An option letter that belongs after the data file.
bool IsOptionLetter(char c) {
  return IsLetter(c, 'l') || IsLetter(c, 'o') || IsLetter(c, 'b') || IsLetter(c, 'e');
}

}  // namespace

int ParseCommandLine(int argc, const char* const* argv) {
  RunState& rs = runState;
  ClearString(rs.dataFileName, kDataFileNameSize);
  // The entry options come on top of the data file and the two others, and
  // each long option on top of those.
  bool entryOptions = false;
  int longOptions = 0;
  for (int i = 2; i < argc; ++i) {
    entryOptions = entryOptions || IsEntryOption(argv[i]);
    longOptions += IsLongOption(argv[i]) ? 1 : 0;
  }
  if (argc < 2) return Refuse(kUsageNoArgument, "");
  const int mostArguments = (entryOptions ? 6 : 4) + longOptions;
  if (argc > mostArguments) return Refuse(kUsageTooMany, argv[mostArguments]);
  const char* first = argv[1];
  // Neither the data file name nor the list file name is ever shortened.
  if (strlen(first) >= kDataFileNameSize) return Refuse(kUsageNameTooLong, first);
  rs.allFiles = 0;

  const char* name;
  if (first[0] == '/') {
    // "/a" may be followed by anything but a path: "/apps/cust.dat" is a name
    // from the root, and must not start a run over every data file.
    // What follows the option letter, if there is one, may hold a separator.
    const bool path = first[1] != '\0' && HoldsSeparator(first + 2);
    if (!IsLetter(first[1], 'a') || path) {
      bool option = IsOptionLetter(first[1]) && (first[2] == ':' || !path);
      return Refuse(option ? kUsageOptionFirst : kUsageRootName, first);
    }
    rs.mode = FileList;
    rs.listFileName = kAllFilesList;
    rs.allFiles = 1;
    name = kAllFilesList;
  } else if (first[0] == '@') {
    rs.mode = FileList;
    rs.listFileName = first + 1;
    name = first + 1;
  } else {
    rs.mode = SingleFile;
    rs.logFileName.clear();
    if (LookUpLogName(first, &rs.logFileName) == 0) return Fail(kErrNotConfigured);
    rs.mustDeriveLogName = 0;
    name = first;
  }
  size_t length = strlen(name);
  memcpy(rs.dataFileName, name, length + 1);
  rs.dataFileNameLength = static_cast<uint16_t>(length);

  rs.ownerName.reset();
  rs.ownerNameLength = 0;
  rs.action = RollForward;
  rs.beginEntry = 0;
  rs.endEntry = 0;
  ResetLongOptions();
  bool sawListing = false;
  bool sawOwner = false;
  const char* beginOption = "";  // the /b: argument, once there is one
  for (int i = 2; i < argc; ++i) {
    const char* option = argv[i];
    if (IsLongOption(option)) {
      if (TakeLongOption(option) != 0) return -1;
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
