#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tamsel {
namespace {

// The entry of `directory` that `component` names: the component itself when an
// entry of that name exists, else the first entry in byte order that matches it
// with letters folded, else the component unchanged.
std::string MatchComponent(const std::string& directory, std::string_view component) {
  std::string exact = directory;
  exact.append(component);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return std::string(component);

  std::string best;
  bool found = false;
  if (DIR* dir = opendir(directory.empty() ? "." : directory.c_str())) {
    while (const dirent* e = readdir(dir)) {
      std::string_view entry(e->d_name);
      if (entry == "." || entry == "..") continue;
      if (!EqualFoldingLetters(entry, component)) continue;
      if (!found || entry < std::string_view(best)) {
        best.assign(entry);
        found = true;
      }
    }
    closedir(dir);
  }
  return found ? best : std::string(component);
}

}  // namespace

bool ResolveDosName(std::string_view name, std::string* path, int* error) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    *error = ENOENT;
    return false;
  }
  // `directory` is always empty (the working directory) or ends in a slash.
  std::string directory = IsNameSeparator(name.front()) ? "/" : "";
  size_t start = 0;
  while (start < name.size()) {
    size_t end = start;
    while (end < name.size() && !IsNameSeparator(name[end])) ++end;
    std::string_view component = name.substr(start, end - start);
    if (!component.empty()) {
      if (component == "." || component == "..") {
        directory.append(component);
      } else {
        directory += MatchComponent(directory, component);
      }
      directory += '/';
    }
    start = end + 1;
  }
  // A name that ends in a separator must name a directory; one that does not,
  // loses the slash added after its last component.
  if (!IsNameSeparator(name.back()) && directory.size() > 1) directory.pop_back();
  *path = std::move(directory);
  return true;
}

}  // namespace tamsel
