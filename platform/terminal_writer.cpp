// The terminal writer's hand-off between the main thread and its own thread,
// and that thread's loop; the eventfds that carry the news between them.
#include "platform/terminal_writer.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include "platform/host.h"

namespace tamsel {
namespace {

void Poke(int fd) {
  uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

void Clear(int fd) {
  uint64_t count;
  (void)!read(fd, &count, sizeof count);
}

}  // namespace

void TerminalWriter::Stop() {
  if (thread_.joinable()) {
    GiveUp(kStoppedWaiting);
    thread_.join();
  }
  for (int* fd : {&work_, &progress_, &quit_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

int TerminalWriter::Start() {
  for (int* fd : {&work_, &progress_, &quit_}) {
    *fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (*fd < 0) return errno;
  }
  // The thread inherits this mask: every signal goes to the main thread, where
  // the run checks for a stop.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int error = 0;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    error = e.code().value();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return error;
}

int TerminalWriter::Take(const char* bytes, size_t size, bool wait, size_t* written) {
  *written = 0;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (error_ != 0) return error_;
      size_t n = std::min<size_t>(kRingSize - (queued_ - done_), size - *written);
      for (size_t copied = 0; copied < n;) {
        size_t at = static_cast<size_t>((queued_ + copied) % kRingSize);
        size_t part = std::min(n - copied, kRingSize - at);
        memcpy(ring_ + at, bytes + *written + copied, part);
        copied += part;
      }
      queued_ += n;
      *written += n;
      if (n > 0) Poke(work_);
      if (*written == size || !wait) return 0;
    }
    if (int error = AwaitProgress(); error != 0) return error;
  }
}

int TerminalWriter::Drain() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (error_ != 0) return error_;
      if (done_ == queued_) return 0;
    }
    if (int error = AwaitProgress(); error != 0) return error;
  }
}

// Waits for the thread to write more. Once the second after a stop has passed,
// the thread is told to write nothing more.
int TerminalWriter::AwaitProgress() {
  if (stops_.Await(progress_, POLLIN, AfterStop::kGrace) == Waited::kStopped) {
    GiveUp(kStoppedWaiting);
    std::lock_guard lock(mutex_);
    return error_;
  }
  Clear(progress_);
  return 0;
}

void TerminalWriter::GiveUp(int error) {
  std::lock_guard lock(mutex_);
  if (error_ == 0) error_ = error;
  Poke(quit_);
}

void TerminalWriter::Run() {
  std::unique_lock lock(mutex_);
  while (error_ == 0) {
    if (queued_ == done_) {
      lock.unlock();
      if (AwaitEither(work_, POLLIN, quit_) == Waited::kWoken) return;
      Clear(work_);
      lock.lock();
      continue;
    }
    size_t at = static_cast<size_t>(done_ % kRingSize);
    size_t n = static_cast<size_t>(std::min<uint64_t>(queued_ - done_, kRingSize - at));
    lock.unlock();
    ssize_t wrote = write(fd_, ring_ + at, n);
    int error = wrote < 0 ? errno : 0;
    if (wrote == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
      // The terminal is full: it takes more once it has shown some.
      if (error != EINTR && AwaitEither(fd_, POLLOUT, quit_) == Waited::kWoken) return;
      lock.lock();
      continue;
    }
    lock.lock();
    if (wrote > 0) {
      done_ += static_cast<uint64_t>(wrote);
    } else {
      error_ = error;
    }
    Poke(progress_);
  }
}

}  // namespace tamsel
