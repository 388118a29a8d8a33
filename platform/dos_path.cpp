#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace tamsel {
namespace {

int64_t Nanoseconds(const timespec& t) {
  // Times beyond what 64 bits of nanoseconds hold are taken as the last that they do.
  constexpr int64_t kSecondsHeld = INT64_MAX / 1000000000 - 1;
  if (t.tv_sec > kSecondsHeld) return INT64_MAX;
  if (t.tv_sec < -kSecondsHeld) return INT64_MIN;
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t Clock() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

FileStamp StampOf(const struct stat& st, int64_t seenNs) {
  FileStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modifiedNs = Nanoseconds(st.st_mtim);
  stamp.changedNs = Nanoseconds(st.st_ctim);
  stamp.seenNs = seenNs;
  return stamp;
}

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

bool StampPath(const std::string& path, FileStamp* stamp) {
  int64_t seen = Clock();
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return false;
  *stamp = StampOf(st, seen);
  return true;
}

}  // namespace tamsel
