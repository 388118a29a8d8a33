// The stop signals of the process and their one handler, the waits that watch
// for them, and the process set-up that holds the standard descriptors.
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace tamsel {
uint64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// After a stop, what is left to write gets this long in all.
constexpr int64_t kGraceMs = 1000;
// Without a wake descriptor, a wait looks for a stop this often.
constexpr int kLookForStopMs = 50;

constinit StopSignals processStops;

int64_t NowMs() { return static_cast<int64_t>(MonotonicMs()); }

// The one poll(2) of the program. A signal that interrupts it ends it early;
// the callers look again at what they wait for.
int Poll(pollfd* fds, nfds_t count, int timeoutMs) { return poll(fds, count, timeoutMs); }

void CatchStop(int sig) {
  int savedErrno = errno;
  processStops.Note(sig);
  errno = savedErrno;
}

}  // namespace

Waited AwaitEither(int fd, short events, int wake) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    if (Poll(p, wake >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return Waited::kReady;
    if (p[0].revents != 0) return Waited::kReady;
    if (p[1].revents != 0) return Waited::kWoken;
  }
}

StopSignals::~StopSignals() {
  if (wake_ >= 0) close(wake_);
}

int StopSignals::Arm() {
  if (wake_ >= 0) return 0;
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return wake_ >= 0 ? 0 : errno;
}

void StopSignals::Note(int sig) {
  int none = 0;
  signal_.compare_exchange_strong(none, sig, std::memory_order_relaxed);
  if (wake_ >= 0) {
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }
}

Waited StopSignals::Await(int fd, short events, AfterStop after) {
  for (;;) {
    if (Signal() != 0) {
      if (after == AfterStop::kEnd) return Waited::kStopped;
      int64_t now = NowMs();
      if (graceEndsMs_ == 0) graceEndsMs_ = now + kGraceMs;
      if (now >= graceEndsMs_) return Waited::kStopped;
      pollfd p = {fd, events, 0};
      if (Poll(&p, 1, static_cast<int>(graceEndsMs_ - now)) > 0) return Waited::kReady;
      continue;
    }
    // The wake descriptor stays readable once a stop has come.
    pollfd p[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
    int ready = wake_ >= 0 ? Poll(p, 2, -1) : Poll(p, 1, kLookForStopMs);
    if (ready < 0 && errno != EINTR && errno != EAGAIN) return Waited::kReady;
    if (ready > 0 && p[0].revents != 0) return Waited::kReady;
  }
}

Waited StopSignals::AwaitAny(pollfd* fds, nfds_t count, bool watchStop) {
  constexpr nfds_t kMost = 1024;
  pollfd all[kMost + 1];
  if (count > kMost) count = kMost;
  for (;;) {
    if (watchStop && Signal() != 0) return Waited::kStopped;
    for (nfds_t i = 0; i < count; ++i) all[i] = fds[i];
    const bool wake = watchStop && wake_ >= 0;
    all[count] = {wake_, POLLIN, 0};
    int ready = Poll(all, count + (wake ? 1 : 0), watchStop && !wake ? kLookForStopMs : -1);
    if (ready < 0 && errno != EINTR && errno != EAGAIN) return Waited::kReady;
    bool any = false;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = all[i].revents;
      any = any || all[i].revents != 0;
    }
    if (any) return Waited::kReady;
  }
}

void StopSignals::RearmInChild() {
  if (wake_ < 0) return;
  close(wake_);
  wake_ = -1;
  Arm();
  if (Signal() != 0 && wake_ >= 0) {
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }
}

StopSignals& TheStopSignals() { return processStops; }

void PrepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, which is `fd` itself.
    int held = open("/dev/null", O_RDONLY | O_NOCTTY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  // After the standard descriptors: the wake descriptor must not take their place.
  processStops.Arm();
  struct sigaction catchStop = {};
  catchStop.sa_handler = CatchStop;
  catchStop.sa_flags = SA_RESTART;
  sigemptyset(&catchStop.sa_mask);
  for (int sig : kStopSignals) sigaddset(&catchStop.sa_mask, sig);
  for (int sig : kStopSignals) {
    struct sigaction old;
    // A signal that the caller set to be ignored (nohup, a background job) stays so.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(sig, &catchStop, nullptr);
    }
  }
}

}  // namespace tamsel
