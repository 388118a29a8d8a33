// What the tests of the real host share: a reader on the far end of a pipe,
// socket or terminal that takes what it is given at a pace a test chooses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace tamsel::testing {

using std::chrono::milliseconds;

// Bytes that show where they were cut or put out of order.
std::string Pattern(size_t size);

// The time since `start`, in milliseconds.
long long MillisSince(std::chrono::steady_clock::time_point start);

// Reads `fd` from a thread of its own: nothing for `startAfter`, then up to
// `piece` bytes at a time with `pause` between, until the writer closes its end
// or Stop is called. `fd` stays the caller's.
class Reader {
 public:
  Reader(int fd, milliseconds startAfter, size_t piece, milliseconds pause);
  ~Reader() { Stop(); }
  // Ends the reading; what came is kept.
  void Stop();
  // Waits until the writer's end is closed and all of it was read.
  std::string All();
  // What came so far.
  std::string Got();

 private:
  void Run(milliseconds startAfter, size_t piece, milliseconds pause);

  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string got_;
  std::thread thread_;
};

}  // namespace tamsel::testing
