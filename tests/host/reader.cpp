/*
 * Polls a descriptor from a thread and appends what it reads to a string; also makes bytes to
 * send. The constructor starts Run, and got_ is shared under mutex_, so Got works during the
 * reading. Stop sets a flag and joins; All only joins.
 */
#include "tests/host/reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tamsel::testing {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // Letters repeat every 26 bytes, and i / 4093 shifts them by one: byte 4093 is 'a', not 'z', so
  // a lost block shows.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return bytes;
}

long long MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
}

Reader::Reader(int fd, milliseconds startAfter, size_t piece, milliseconds pause) : fd_(fd) {
  thread_ = std::thread([=, this] { Run(startAfter, piece, pause); });
}

void Reader::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string Reader::All() {
  if (thread_.joinable()) thread_.join();
  return Got();
}

std::string Reader::Got() {
  std::lock_guard lock(mutex_);
  return got_;
}

void Reader::Run(milliseconds startAfter, size_t piece, milliseconds pause) {
  auto wake = std::chrono::steady_clock::now() + startAfter;
  std::vector<char> buffer(piece);
  while (!stop_) {
    if (std::chrono::steady_clock::now() < wake) {
      // Short sleeps let Stop be noticed soon even during a long pause.
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    ssize_t n = read(fd_, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;  // the end, or EIO: a terminal whose other side closed
    {
      std::lock_guard lock(mutex_);
      got_.append(buffer.data(), static_cast<size_t>(n));
    }
    wake = std::chrono::steady_clock::now() + pause;
  }
}

}  // namespace tamsel::testing
