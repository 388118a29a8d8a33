// Holds on data files against opens elsewhere: an flock(2) of the file, shared
// for a shared open and exclusive for an exclusive one (open mode -4), which the
// kernel lets go when the process ends. A restore holds the file exclusively and
// marks it as held for a short while; an open waits for such a hold, up to
// kBusyTimeoutMs, and is refused at once (kFileBusy) by any other.
//
// Callers serialise every call (the table of open files' mutex).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kvn {

// The file a hold is on.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

inline FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Takes a hold of the data file at `path` for one connection of this process,
// and sets *id to the file held: the one that `path` leads to once the hold is
// taken. An exclusive hold is refused while anything else holds the file, a
// shared one while an exclusive one does.
int16_t HoldFile(const std::string& path, bool exclusive, FileId* id);

// Gives back a hold taken by HoldFile, once its connection is closed. When it
// was this process's last on the file, `ifLast` (if set) runs provided that no
// other process holds the file either, with the file held exclusively and
// marked meanwhile; its status is returned.
int16_t ReleaseFile(const FileId& id, const std::function<int16_t()>& ifLast);

// A restore's hold of the data file at `path`, from Take until it goes.
class RestoreHold {
 public:
  RestoreHold() = default;
  RestoreHold(const RestoreHold&) = delete;
  RestoreHold& operator=(const RestoreHold&) = delete;
  ~RestoreHold();
  // kOk with the file held, or with nothing held when nothing is at `path`;
  // kFileBusy at once when anything holds it, this process included;
  // kBadDataFile for a folder, a link or another thing that is no file.
  int16_t Take(const std::string& path);
  // Whether a file was there to hold.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kvn
