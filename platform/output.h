// Standard output and standard error as the real host writes them: each through
// a way of writing that never blocks, so that every wait is one that a stop ends.
#pragma once

#include <cstddef>

#include "platform/stop_signals.h"

namespace tamsel {

class OutputStream {
 public:
  // How the bytes reach the descriptor.
  enum class Way {
    kDirect,         // a file or a device such as /dev/null: it takes what it is given
    kOwnDescriptor,  // a pipe or a terminal, through a descriptor of its own that never blocks
    kDontWait,       // a socket, with sends that never block
    kReadyChunks,    // a pipe or a terminal with no such descriptor: at most PIPE_BUF
                     // bytes at a time, each written once poll(2) says there is room
  };

  // Writes to `fd`, which stays the caller's, in the way that suits it. A
  // descriptor of its own is the stream's: the shell and every other process
  // that shares `fd` keep their blocking writes.
  explicit OutputStream(int fd);
  // Writes to `fd` in `way`; kOwnDescriptor takes `fd` itself as that descriptor.
  OutputStream(int fd, Way way) : fd_(fd), way_(way) {}
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Writes all of `bytes`, waiting while the reader takes none. Returns 0, the
  // errno value of the write that failed, or kStoppedWaiting when a stop ended the
  // wait with bytes left: `stops` gives the wait its second after a stop.
  int WriteAll(const char* bytes, size_t size, StopSignals& stops);

  Way way() const { return way_; }
  // The descriptor that the stream writes to, its own where it has one.
  int descriptor() const { return own_ >= 0 ? own_ : fd_; }

 private:
  int fd_;
  int own_ = -1;
  Way way_;
};

}  // namespace tamsel
