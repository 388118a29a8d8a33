#include "names/normalise.h"

#include "platform/dos_path.h"
#include "platform/host.h"

namespace tamsel {

void QueryCurrentDirectory(std::string* directory) {
  directory->clear();
  directory->push_back('\\');
  std::string reported;
  if (TheHost().CurrentDirectory(&reported) == 0) directory->append(reported);
}

int NormalisePath(std::string_view written, std::string* normalised) {
  StripDrive(&written);
  // No name component on this host can hold a slash: it can only separate.
  std::string unified(written);
  for (char& c : unified) {
    if (IsNameSeparator(c)) c = '\\';
  }
  std::string_view name = unified;

  size_t split = name.rfind('\\');
  split = (split == std::string_view::npos) ? 0 : split + 1;
  std::string_view fileName = name.substr(split);

  std::string directory;
  size_t i;
  if (!name.empty() && name[0] == '\\') {
    directory.assign(1, '\\');
    i = 1;
  } else {
    QueryCurrentDirectory(&directory);
    if (directory.size() > 1) directory += '\\';
    i = 0;
  }

  // The character after `i` may lie in the file-name part; a pair of dots is
  // recognised wherever it stands, also inside a component.
  auto at = [&](size_t k) { return k < name.size() ? name[k] : '\0'; };
  while (i < split) {
    char c = at(i);
    char after = at(i + 1);
    if (c == '.' && after == '.') {
      if (directory.size() > 1) directory.pop_back();
      while (directory.back() != '\\') directory.pop_back();
      i += 3;
    } else if (c == '.' && after == '\\') {
      i += 2;
    } else {
      directory += UpperCaseLetter(c);
      i += 1;
    }
  }
  if (directory.size() > 1) directory.pop_back();

  *normalised = directory;
  if (normalised->back() != '\\') *normalised += '\\';
  for (char c : fileName) *normalised += UpperCaseLetter(c);
  return 0;
}

}  // namespace tamsel
