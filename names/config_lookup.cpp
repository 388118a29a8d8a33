#include "names/config_lookup.h"

#include <algorithm>
#include <unordered_map>

#include "names/normalise.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/text_file.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

// A data file name as entries are compared: letters folded, and a slash read as
// the backslash it stands for.
std::string ComparedForm(std::string_view name) {
  std::string form(name);
  for (char& c : form) c = IsNameSeparator(c) ? '\\' : UpperCaseLetter(c);
  return form;
}

// The configuration file as one read found it: for each left side that its
// entries hold, in its compared form, the log file name of the first entry with
// it.
struct ConfigCopy {
  FileStamp stamp;
  bool trusted = false;  // a later lookup may use it while the stamp holds
  std::unordered_map<std::string, std::string> logFileNames;
};

ConfigCopy lastRead;

// Reads the configuration file into `copy`, its stamp being `stamp`. False when
// it cannot be opened.
bool ReadConfig(const FileStamp* stamp, ConfigCopy* copy) {
  copy->logFileNames.clear();
  copy->trusted = false;
  TextFile file;
  int error = OpenTextFile(&file, kConfigFileName);
  runState.configError = error;
  if (error != 0) return false;
  std::string text;
  for (int c; (c = ReadTextChar(&file)) >= 0;) text.push_back(static_cast<char>(c));
  // The read went through when it ended at a Ctrl-Z (read, but not part of the
  // text) or where the stamp says the file ends; one that failed on the way
  // serves this lookup only.
  uint64_t consumed = file.file.position;
  bool whole = consumed == text.size() + 1 || (stamp != nullptr && consumed == stamp->size);
  CloseTextFile(&file);

  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsConfigSpace(static_cast<unsigned char>(text[at]))) ++at;
    size_t end = at;
    while (end < text.size() && !IsConfigSpace(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at) break;
    std::string_view entry = std::string_view(text).substr(at, end - at);
    at = end;
    size_t equals = entry.find('=');
    auto [slot, added] = copy->logFileNames.try_emplace(ComparedForm(entry.substr(0, equals)));
    if (!added) continue;
    // An entry without an equals sign declares a data file whose log name is
    // derived from it, as the all-files run does.
    slot->second = equals == std::string_view::npos ? DerivedLogName(entry)
                                                    : std::string(entry.substr(equals + 1));
  }
  if (stamp != nullptr && whole && CopyCanBeTrusted(*stamp)) {
    copy->stamp = *stamp;
    copy->trusted = true;
  }
  return true;
}

// The configuration file as it is now: the copy read last while its stamp holds,
// else a new read. Null when there is no configuration file to read.
const ConfigCopy* CurrentConfig() {
  FileStamp now;
  bool stamped = TheHost().Stamp(kConfigFileName, &now) == 0;
  if (stamped && lastRead.trusted && CopyStillHolds(lastRead.stamp, now)) return &lastRead;
  return ReadConfig(stamped ? &now : nullptr, &lastRead) ? &lastRead : nullptr;
}

}  // namespace

std::string DerivedLogName(std::string_view name) {
  size_t keep = name.size();
  for (size_t back = 1; back <= 4 && back <= name.size(); ++back) {
    char c = name[name.size() - back];
    if (c == '.') {
      keep = name.size() - back;
      break;
    }
    if (IsNameSeparator(c)) break;
  }
  std::string log(name.substr(0, keep));
  log += ".log";
  return log;
}

int LookUpLogName(std::string_view name, std::string* logFileName) {
  std::string normalised;
  NormalisePath(name, &normalised);
  const ConfigCopy* config = CurrentConfig();
  if (config == nullptr) return 0;
  auto entry = config->logFileNames.find(ComparedForm(normalised));
  if (entry == config->logFileNames.end()) return 0;
  *logFileName = entry->second;
  return 1;
}

const std::string& ConfigFileLinuxName() {
  static const std::string name = [] {
    std::string slashed = kConfigFileName;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed;
  }();
  return name;
}

const std::string& ConfigFileListName() {
  static const std::string name = [] {
    std::string lowered = ConfigFileLinuxName();
    for (char& c : lowered) c = LowerCaseLetter(c);
    return lowered;
  }();
  return name;
}

}  // namespace tamsel
