// Writing a descriptor that may have a slow reader or none: the choice of a
// way that never blocks, and the loop that waits only where a stop can end it.
#include "platform/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/host.h"

namespace tamsel {
namespace {

// A second descriptor of the pipe or terminal that `fd` writes to, opened anew
// so that its flag of never blocking is its own; -1 where /proc cannot give one
// (not mounted, or a pipe made by another user).
int OpenOwnDescriptor(int fd, const struct stat& st) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int again = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (again < 0) return -1;
  struct stat st2;
  // Only the very same pipe or terminal: output must not go anywhere else.
  bool same = fstat(again, &st2) == 0 && (st2.st_mode & S_IFMT) == (st.st_mode & S_IFMT) &&
              (S_ISFIFO(st.st_mode) ? st2.st_dev == st.st_dev && st2.st_ino == st.st_ino
                                    : st2.st_rdev == st.st_rdev && isatty(again) != 0);
  if (!same) {
    close(again);
    return -1;
  }
  return again;
}

}  // namespace

OutputStream::OutputStream(int fd) : fd_(fd), way_(Way::kDirect) {
  struct stat st;
  // A descriptor that cannot be looked at is written as it is, and its write fails.
  if (fstat(fd, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    way_ = Way::kDontWait;
  } else if (S_ISFIFO(st.st_mode) || isatty(fd) != 0) {
    own_ = OpenOwnDescriptor(fd, st);
    way_ = own_ >= 0 ? Way::kOwnDescriptor : Way::kReadyChunks;
  }
}

OutputStream::~OutputStream() {
  if (own_ >= 0) close(own_);
}

int OutputStream::WriteAll(const char* bytes, size_t size, StopSignals& stops) {
  const int fd = descriptor();
  while (size > 0) {
    size_t chunk = size;
    if (way_ == Way::kReadyChunks) {
      // What a pipe that poll(2) calls ready takes at once without waiting.
      if (stops.Await(fd, POLLOUT, AfterStop::kGrace) == Waited::kStopped) return kStoppedWaiting;
      chunk = std::min<size_t>(size, PIPE_BUF);
    }
    ssize_t n = way_ == Way::kDontWait ? send(fd, bytes, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : write(fd, bytes, chunk);
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    int error = n < 0 ? errno : EAGAIN;
    if (error == EINTR) continue;
    // Full, not gone: the reader takes the rest in its own time, or within the
    // second after a stop.
    if (error != EAGAIN && error != EWOULDBLOCK) return error;
    if (way_ != Way::kReadyChunks &&
        stops.Await(fd, POLLOUT, AfterStop::kGrace) == Waited::kStopped) {
      return kStoppedWaiting;
    }
  }
  return 0;
}

}  // namespace tamsel
