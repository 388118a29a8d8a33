// DOS-style names onto Linux paths: the match of each component with letters
// folded, and the listings kept so that a directory is not scanned again.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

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

// True when `a` comes before `b` with the letters folded.
bool FoldedBefore(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    auto x = static_cast<unsigned char>(UpperCaseLetter(a[i]));
    auto y = static_cast<unsigned char>(UpperCaseLetter(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// A directory's entries ("." and ".." left out) as one scan found them, in the
// order of their names with the letters folded and, among names equal so, in
// byte order: of the entries that match a name, the first is the one to take.
struct Listing {
  FileStamp stamp;
  std::vector<std::string> entries;
};

// The listings that can be trusted, by the directory's path as ResolveDosName
// builds it. The record manager's library resolves names too, perhaps from
// several threads.
std::mutex listingsMutex;
std::unordered_map<std::string, Listing> listings;
std::atomic<uint64_t> scans{0};
std::atomic<ReadDirectoryEntry> readEntry{readdir};

// Of the entries of a kept listing, `component` itself when it is one; else
// the first that it matches with the letters folded; else `component` itself.
std::string EntryOfListing(const Listing& listing, std::string_view component) {
  auto first = std::lower_bound(
      listing.entries.begin(), listing.entries.end(), component,
      [](const std::string& entry, std::string_view name) { return FoldedBefore(entry, name); });
  for (auto it = first; it != listing.entries.end() && EqualFoldingLetters(*it, component); ++it) {
    if (*it == component) return *it;
  }
  if (first != listing.entries.end() && EqualFoldingLetters(*first, component)) return *first;
  return std::string(component);
}

// Scans `directory` for the entry that `component` matches with the letters
// folded, the first in byte order; `component` itself when none does. The
// listing is kept when it can be trusted later on.
std::string ScanDirectory(const std::string& directory, std::string_view component) {
  ++scans;
  int64_t seen = Clock();
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::string(component);
  Listing fresh;
  struct stat st;
  bool keep = fstat(dirfd(dir), &st) == 0;
  if (keep) {
    fresh.stamp = StampOf(st, seen);
    keep = CopyCanBeTrusted(fresh.stamp);
  }
  std::string best;
  bool found = false;
  for (;;) {
    errno = 0;
    const dirent* e = readEntry.load()(dir);
    if (e == nullptr) break;
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (keep) fresh.entries.emplace_back(entry);
    if (!EqualFoldingLetters(entry, component)) continue;
    if (!found || entry < std::string_view(best)) {
      best.assign(entry);
      found = true;
    }
  }
  // A scan that failed part of the way serves this match only.
  if (errno != 0) keep = false;
  closedir(dir);
  if (keep) {
    std::sort(fresh.entries.begin(), fresh.entries.end(),
              [](const std::string& a, const std::string& b) {
                return FoldedBefore(a, b) || (!FoldedBefore(b, a) && a < b);
              });
    listings.emplace(directory, std::move(fresh));
  }
  return found ? best : std::string(component);
}

// The entry of `directory` that `component` names: the component itself when an
// entry of that name exists, else the first entry in byte order that matches it
// with letters folded, else the component unchanged. A listing kept while the
// directory's stamp says that it still holds answers both, with one look at
// the directory; without one, a look at the entry itself answers the first.
std::string MatchComponent(const std::string& directory, std::string_view component) {
  std::lock_guard lock(listingsMutex);
  auto kept = listings.find(directory);
  if (kept != listings.end()) {
    FileStamp now;
    if (StampPath(directory, &now) == 0 && CopyStillHolds(kept->second.stamp, now)) {
      return EntryOfListing(kept->second, component);
    }
    listings.erase(kept);
  }
  std::string exact = directory;
  exact.append(component);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return std::string(component);
  return ScanDirectory(directory, component);
}

}  // namespace

namespace {

// The name without its drive prefix; false for one that can lead nowhere.
bool WithoutDrive(std::string_view* name) {
  StripDrive(name);
  return !name->empty() && name->find('\0') == std::string_view::npos;
}

// The root of the drive, and the working directory below it; both set once,
// before any name is resolved.
std::string driveRoot = "/";
bool ownRoot = false;

bool HoldsDotDot(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsNameSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int UseDriveRoot(std::string_view dir, std::string* why) {
  if (dir.empty()) {
    *why = "the root folder is empty";
    return EINVAL;
  }
  if (dir.front() != '/') {
    *why = "the root folder must be an absolute path";
    return EINVAL;
  }
  std::string given(dir);
  char* real = realpath(given.c_str(), nullptr);
  if (real == nullptr) {
    int error = errno;
    *why = std::string("cannot use the root folder: ") + strerror(error);
    return error;
  }
  std::string root = real;
  free(real);
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = std::string("cannot use the root folder: ") + strerror(ENOTDIR);
    return ENOTDIR;
  }
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) {
    int error = errno;
    *why = std::string("cannot read the working directory: ") + strerror(error);
    return error;
  }
  std::string working = cwd;
  free(cwd);
  if (root != "/" && working != root && !working.starts_with(root + "/")) {
    *why = "the working directory " + working + " lies outside the root folder";
    return EXDEV;
  }
  driveRoot = root == "/" ? "/" : root + "/";
  ownRoot = root != "/";
  return 0;
}

const std::string& DriveRoot() { return driveRoot; }

int WorkingDirectoryOnDrive(std::string* directory) {
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return errno;
  std::string_view working = cwd;
  // UseDriveRoot saw it below the root; the program never changes it.
  working.remove_prefix(std::min(working.size(), driveRoot.size() - (ownRoot ? 0 : 1)));
  while (!working.empty() && working.front() == '/') working.remove_prefix(1);
  directory->assign(working);
  free(cwd);
  return 0;
}

int WrittenPath(std::string_view name, std::string* path) {
  if (!WithoutDrive(&name)) return ENOENT;
  if (ownRoot && HoldsDotDot(name)) return ENOENT;
  path->clear();
  if (ownRoot && IsNameSeparator(name.front())) path->assign(driveRoot, 0, driveRoot.size() - 1);
  path->append(name);
  for (char& c : *path) {
    if (c == '\\') c = '/';
  }
  return 0;
}

int ResolveDosName(std::string_view name, std::string* path) {
  if (!WithoutDrive(&name)) return ENOENT;
  // `directory` is always empty (the working directory) or ends in a slash.
  std::string directory = IsNameSeparator(name.front()) ? driveRoot : "";
  // Below a root of its own, a relative name starts from the working
  // directory's place below it, so that a ".." counts from there; `depth` is
  // how many components below the root the name stands, as written.
  size_t depth = 0;
  if (ownRoot && directory.empty()) {
    std::string below;
    if (int error = WorkingDirectoryOnDrive(&below); error != 0) return error;
    directory = driveRoot + below;
    if (!below.empty()) directory += '/';
    for (char c : below) depth += c == '/' ? 1 : 0;
    depth += below.empty() ? 0 : 1;
  }
  size_t start = 0;
  while (start < name.size()) {
    size_t end = start;
    while (end < name.size() && !IsNameSeparator(name[end])) ++end;
    std::string_view component = name.substr(start, end - start);
    if (!component.empty()) {
      if (component == ".") {
        directory.append(component);
      } else if (component == "..") {
        // At the top of the root a step up stays there, as at / itself.
        if (ownRoot && depth == 0) {
          start = end + 1;
          continue;
        }
        if (depth > 0) --depth;
        directory.append(component);
      } else {
        ++depth;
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
  return 0;
}

uint64_t DirectoryScans() { return scans; }

void UseReadDirectoryEntry(ReadDirectoryEntry read) {
  readEntry = read != nullptr ? read : readdir;
}

int StampPath(const std::string& path, FileStamp* stamp) {
  int64_t seen = Clock();
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return errno;
  *stamp = StampOf(st, seen);
  return 0;
}

}  // namespace tamsel
