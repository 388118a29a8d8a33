// Standard output on a terminal, written by a thread of its own while the run
// goes on: the ring that the main thread fills and the thread that empties it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/stop_signals.h"

namespace tamsel {

// A terminal takes a few kilobytes at a time, and the kernel's work for each of
// them is done in the writing thread; here that thread is not the one that reads
// the log and calls the record manager, so the two go on at once. The thread
// never calls the record manager and catches no signal: a stop reaches the main
// thread, whose waits for the writer watch for it as a wait for a write would.
class TerminalWriter {
 public:
  // Writes to `fd`, a descriptor of the terminal that never blocks and that
  // stays the caller's; the main thread's waits watch `stops`.
  TerminalWriter(int fd, StopSignals& stops) : fd_(fd), stops_(stops) {}
  // Stops the thread.
  ~TerminalWriter() { Stop(); }
  TerminalWriter(const TerminalWriter&) = delete;
  TerminalWriter& operator=(const TerminalWriter&) = delete;

  // Starts the thread. 0, or the errno value of why no thread can be had; the
  // caller then writes as anywhere else.
  int Start();

  // Copies `bytes` for the thread to write: what there is room for now, or with
  // `wait` all of them, waiting for room. Sets `*written` to the count taken.
  // 0, or the errno value of a write that failed, or kStoppedWaiting once the second
  // after a stop has passed: the thread then writes nothing more.
  int Take(const char* bytes, size_t size, bool wait, size_t* written);

  // Waits until the thread has written everything it was given. 0, or as Take.
  int Drain();

  // Tells the thread to end, dropping what it has not written, and joins it;
  // Take then takes nothing more. The thread never blocks in a write, so this
  // returns at once. Safe to call more than once.
  void Stop();

  // Enough to go on while the terminal shows what it holds; small enough that
  // what is left after a stop is soon shown on a slow one.
  static constexpr size_t kRingSize = 1 << 16;

 private:
  int AwaitProgress();
  void GiveUp(int error);
  void Run();

  const int fd_;
  StopSignals& stops_;
  int work_ = -1;      // readable once more bytes were taken
  int progress_ = -1;  // readable once the thread wrote some
  int quit_ = -1;      // readable once the thread is to end
  std::thread thread_;
  std::mutex mutex_;
  // Guarded by mutex_: ring_ holds the bytes [done_, queued_) of all taken so far.
  uint64_t queued_ = 0;
  uint64_t done_ = 0;
  int error_ = 0;  // of the first write that failed, or kStoppedWaiting
  char ring_[kRingSize];
};

}  // namespace tamsel
