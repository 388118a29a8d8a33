// The signals that ask a run to stop, the one place where the program waits for
// a descriptor, and the set-up of the process that both rely on.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>

namespace tamsel {

// How a wait ended: the descriptor is ready (or failed: the call that follows
// says how), the wake descriptor was readable, or a stop ended it.
enum class Waited { kReady, kWoken, kStopped };

// Every wait of the program is one poll(2) in here. This one waits until `fd` is
// ready for `events` or until `wake` can be read, and watches for no stop: the
// terminal writer's thread, which a stop reaches only through the main thread.
Waited AwaitEither(int fd, short events, int wake);

// What a wait does once a stop has come.
enum class AfterStop {
  kEnd,    // ends at once: nothing is waited for after a stop (the owner prompt)
  kGrace,  // goes on within the second after the stop (output that is left)
};

// The stop signals as the waits of the main thread see them. The handlers of
// the process note into TheStopSignals(); a test may make one of its own.
class StopSignals {
 public:
  constexpr StopSignals() = default;
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Makes the descriptor that a stop wakes. 0, or the errno value of eventfd(2);
  // without it, a wait looks for a stop every 50 ms instead.
  int Arm();

  // What a handler does with signal `sig`: the first one is kept, and every
  // wait in progress wakes. Safe in a signal handler.
  void Note(int sig);

  // The number of the first stop signal, 0 while none has come. A plain load:
  // checking for a stop costs no system call.
  int Signal() const { return signal_.load(std::memory_order_relaxed); }

  // Waits until `fd` is ready for `events`. A stop can never fall between a
  // check and the wait: the descriptor it wakes is polled beside `fd`. After a
  // stop, kEnd waits end at once; kGrace waits all together last at most a
  // second, counted from the first of them that began after the stop, so that
  // what a reader has not taken by then is dropped.
  Waited Await(int fd, short events, AfterStop after);

  // Waits until one of `fds` is ready, or, while `watchStop`, until a stop
  // comes (then kStopped, at once when one has come already). A process that
  // looks after others waits so: it goes on after a stop, and watches no more.
  Waited AwaitAny(pollfd* fds, nfds_t count, bool watchStop);

  // In a child just forked: the wake descriptor becomes one of the child's own,
  // and a stop that came before the fork counts in the child too.
  void RearmInChild();

 private:
  // Lock-free, so that a handler may set it.
  std::atomic<int> signal_{0};
  static_assert(std::atomic<int>::is_always_lock_free);
  int wake_ = -1;
  // When the second after a stop ends (CLOCK_MONOTONIC, in ms); 0 while no
  // kGrace wait has begun after a stop. Only the main thread waits with stops.
  int64_t graceEndsMs_ = 0;
};

// The stop signals of the process: SIGINT, SIGTERM and SIGHUP.
StopSignals& TheStopSignals();

// The clock that the waits for a stop and the host's MonotonicMillis read: it
// only moves forward, in milliseconds from any start.
uint64_t MonotonicMs();

// Prepares the real process: standard descriptors that are closed are held by a
// read-only /dev/null, so no file the run opens can take their place and a write
// to a closed standard output still fails; SIGPIPE is ignored, so a reader that
// goes away shows as a failed write; the stop signals are caught, once and for
// the whole run, with system calls restarted, so the record manager's calls
// complete. A stop signal that was ignored when the process started stays so.
void PrepareProcess();

}  // namespace tamsel
