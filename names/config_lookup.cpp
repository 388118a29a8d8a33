#include "names/config_lookup.h"

#include "names/normalise.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace tamsel {
namespace {

// Reads the next white-space-delimited entry; false at the end of the file.
bool NextEntry(TextFile* file, std::string* entry) {
  entry->clear();
  int c;
  do {
    c = ReadTextChar(file);
    if (c < 0) return false;
  } while (IsConfigSpace(static_cast<unsigned char>(c)));
  do {
    entry->push_back(static_cast<char>(c));
    c = ReadTextChar(file);
  } while (c >= 0 && !IsConfigSpace(static_cast<unsigned char>(c)));
  return true;
}

// True when an entry's left side names the data file of `normalised`: letters
// folded, and a slash read as the backslash it stands for.
bool SameNormalisedName(std::string_view left, std::string_view normalised) {
  if (left.size() != normalised.size()) return false;
  auto fold = [](char c) { return IsNameSeparator(c) ? '\\' : UpperCaseLetter(c); };
  for (size_t i = 0; i < left.size(); ++i) {
    if (fold(left[i]) != fold(normalised[i])) return false;
  }
  return true;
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

  TextFile storage;
  TextFile* file = &storage;
  int error = 0;
  int found = 0;
  if (OpenTextFile(file, kConfigFileName, &error)) {
    std::string entry;
    while (found == 0 && NextEntry(file, &entry)) {
      size_t equals = entry.find('=');
      // An entry without an equals sign declares a data file whose log name is
      // derived from it, as the all-files run does.
      std::string_view left = std::string_view(entry).substr(0, equals);
      if (!SameNormalisedName(left, normalised)) continue;
      *logFileName = equals == std::string::npos ? DerivedLogName(entry) : entry.substr(equals + 1);
      found = 1;
    }
    CloseTextFile(file);
  }
  return found;
}

}  // namespace tamsel
