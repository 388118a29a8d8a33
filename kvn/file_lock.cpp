#include "kvn/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include "kvn/data_file.h"
#include "kvn/kvn_codes.h"
#include "kvn/test_points.h"

namespace kvn {
namespace {

using Clock = std::chrono::steady_clock;

// A read lock on this byte of a data file marks a hold that ends soon: a
// restore's, or that of a last close looking at what it left. It lies far past
// the bytes that SQLite locks (0x40000000 to 0x400001FF), and is taken as an
// open file description lock, which belongs to the descriptor, not the process.
constexpr off_t kWaitByte = off_t{1} << 62;
constexpr long kWaitStepNs = 5 * 1000 * 1000;

// flock(2) locks and the POSIX record locks that SQLite takes leave each other
// alone, but closing any descriptor of a file drops every POSIX lock that the
// process holds on it. So the process keeps one descriptor per file for its
// flock, shared by all of its connections to the file (whose opens this decides
// among themselves), and closes it only once the last of them is closed.
struct Entry {
  FileId id;
  int fd = -1;
  int users = 0;
  bool exclusive = false;
  // Other descriptors of the file that came up while it was held, kept open
  // for the same reason.
  std::vector<int> strays;
};

// Never destroyed: the table of open files closes what is left open as the
// process ends, after function-local statics made later are gone.
std::vector<Entry>& Entries() {
  static auto* entries = new std::vector<Entry>;
  return *entries;
}

std::vector<Entry>::iterator Find(const FileId& id) {
  return std::find_if(Entries().begin(), Entries().end(),
                      [&](const Entry& e) { return e.id == id; });
}

// Closes `fd`, a descriptor of the file `id`, unless this process holds that
// file.
void Drop(int fd, const FileId& id) {
  auto e = Find(id);
  if (e != Entries().end()) {
    e->strays.push_back(fd);
  } else {
    close(fd);
  }
}

struct flock WaitByte(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kWaitByte;
  lock.l_len = 1;
  return lock;
}

bool Mark(int fd) {
  struct flock lock = WaitByte(F_RDLCK);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// 1 when another descriptor marks the file, 0 when none does, -1 on failure.
int Marked(int fd) {
  struct flock lock = WaitByte(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return -1;
  return lock.l_type == F_UNLCK ? 0 : 1;
}

int16_t Lock(int fd, bool exclusive, Clock::time_point deadline) {
  bool retried = false;
  for (;;) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return kOk;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return StatusOfErrno(errno);
    detail::Reach(TestPoint::kOpenRefused);
    int marked = Marked(fd);
    if (marked < 0) return StatusOfErrno(errno);
    if (marked == 0) {
      // The marked hold may have ended between the two looks.
      if (retried) return kFileBusy;
      retried = true;
      continue;
    }
    retried = false;
    if (Clock::now() >= deadline) return kFileBusy;
    timespec step = {0, kWaitStepNs};
    nanosleep(&step, nullptr);
  }
}

}  // namespace

int16_t HoldFile(const std::string& path, bool exclusive, FileId* id) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return StatusOfErrno(errno);
    if (!S_ISREG(st.st_mode)) return kBadDataFile;
    const FileId named = IdOf(st);
    auto held = Find(named);
    if (held != Entries().end()) {
      if (held->exclusive || exclusive) return kFileBusy;
      ++held->users;
      *id = named;
      return kOk;
    }

    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return StatusOfErrno(errno);
    if (fstat(fd, &st) != 0) {
      int error = errno;
      Drop(fd, named);
      return StatusOfErrno(error);
    }
    const FileId opened = IdOf(st);
    if (!S_ISREG(st.st_mode) || opened != named) {
      Drop(fd, opened);
      if (Clock::now() >= deadline) return kFileBusy;
      continue;
    }
    detail::Reach(TestPoint::kOpenBeforeLock);
    int16_t status = Lock(fd, exclusive, deadline);
    // While it waited, a restore may have put another file in its place.
    if (status == kOk && stat(path.c_str(), &st) != 0) status = StatusOfErrno(errno);
    if (status != kOk) {
      close(fd);
      return status;
    }
    if (IdOf(st) != opened) {
      close(fd);
      if (Clock::now() >= deadline) return kFileBusy;
      continue;
    }
    Entries().push_back({opened, fd, 1, exclusive, {}});
    *id = opened;
    return kOk;
  }
}

int16_t ReleaseFile(const FileId& id, const std::function<int16_t()>& ifLast) {
  auto e = Find(id);
  if (e == Entries().end() || --e->users > 0) return kOk;
  int16_t status = kOk;
  if (ifLast) {
    // An open that finds the file held meanwhile waits instead of being
    // refused; a failed mark only makes it be refused.
    if (!e->exclusive) Mark(e->fd);
    if (e->exclusive || flock(e->fd, LOCK_EX | LOCK_NB) == 0) {
      detail::Reach(TestPoint::kLastCloseBeforeFold);
      status = ifLast();
    }
  }
  close(e->fd);
  for (int fd : e->strays) close(fd);
  Entries().erase(e);
  return status;
}

RestoreHold::~RestoreHold() {
  if (fd_ >= 0) close(fd_);
}

int16_t RestoreHold::Take(const std::string& path) {
  // Each new attempt follows a file put in place by another restore.
  for (int attempt = 0; attempt < 10; ++attempt) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kOk : StatusOfErrno(errno);
    if (!S_ISREG(st.st_mode)) return kBadDataFile;
    if (Find(IdOf(st)) != Entries().end()) return kFileBusy;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;
      return StatusOfErrno(errno);
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      int error = errno;
      close(fd);
      return StatusOfErrno(error);
    }
    if (IdOf(opened) != IdOf(st)) {
      Drop(fd, IdOf(opened));
      continue;
    }
    detail::Reach(TestPoint::kRestoreBeforeLock);
    // The mark comes first, so that an open which finds the flock taken finds
    // the mark as well and waits.
    if (!Mark(fd)) {
      int error = errno;
      close(fd);
      return StatusOfErrno(error);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      close(fd);
      return error == EWOULDBLOCK ? kFileBusy : StatusOfErrno(error);
    }
    if (lstat(path.c_str(), &st) == 0 && IdOf(st) == IdOf(opened)) {
      fd_ = fd;
      return kOk;
    }
    close(fd);
  }
  return kFileBusy;
}

}  // namespace kvn
