// The host of a running program: Linux files, the working directory, file
// descriptors 0, 1 and 2, and the signals of the process.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dos_path.h"
#include "platform/host.h"

namespace tamsel {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t stopSignal = 0;

// The terminal settings to put back when echo was turned off; a signal that ends
// or stops the process while the owner name is typed must not leave it mute.
termios savedTerminal;
termios muteTerminal;
volatile sig_atomic_t echoIsOff = 0;
// Signals that end or stop the process while echo is off: the terminal is put
// back first. The stop signals above do that in their own handler.
constexpr int kRestoreSignals[] = {SIGQUIT, SIGTSTP};
struct sigaction savedActions[std::size(kRestoreSignals)];

void RestoreTerminal() {
  if (echoIsOff) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoIsOff = 0;
  }
}

void CatchStop(int sig) {
  int savedErrno = errno;
  if (stopSignal == 0) stopSignal = sig;
  RestoreTerminal();
  errno = savedErrno;
}

void RestoreAndReraise(int sig) {
  int savedErrno = errno;
  RestoreTerminal();
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Only a stop comes back here, once the program is continued: the rest of the
  // owner name is typed unseen again.
  signal(sig, RestoreAndReraise);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &muteTerminal) == 0) echoIsOff = 1;
  errno = savedErrno;
}

sigset_t StopSignalSet() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  return stops;
}

// Waits until `fd` is ready for `events`. False once a stop signal has come: the
// check and the wait are one step, so a signal cannot slip in between them.
bool WaitUntilReady(int fd, short events) {
  sigset_t stops = StopSignalSet(), old;
  sigprocmask(SIG_BLOCK, &stops, &old);
  bool go = stopSignal == 0;
  if (go) {
    pollfd p{fd, events, 0};
    ppoll(&p, 1, nullptr, &old);
    go = stopSignal == 0;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return go;
}

// The stop signals this process catches; one that was ignored when it started
// stays ignored.
bool stopCaught[std::size(kStopSignals)];

// A stop signal interrupts the system call in progress only while `on`: the
// record manager's calls must complete, a write to a pipe that nobody reads
// must not hold the run forever.
void LetStopsInterrupt(bool on) {
  struct sigaction action = {};
  action.sa_handler = CatchStop;
  action.sa_mask = StopSignalSet();
  action.sa_flags = on ? 0 : SA_RESTART;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (stopCaught[i]) sigaction(kStopSignals[i], &action, nullptr);
  }
}

// True when `fd` is a pipe, a socket or a terminal: a write to it can wait for
// a reader. A file or a device such as /dev/null takes what it is given.
bool WriteMayWait(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return true;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(fd) != 0;
}

// A second descriptor of the terminal that `fd` writes to, which never waits, or
// -1. The flag is the new descriptor's own: the shell and every other process
// that shares `fd` keep their blocking writes. The terminal holds only a few
// kilobytes; with this, the run does its work while a slow terminal shows what
// it has been given, instead of waiting for it every few kilobytes.
int OpenTerminalWithoutWaiting(int fd) {
  struct stat st;
  if (isatty(fd) == 0 || fstat(fd, &st) != 0) return -1;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int again = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (again < 0) return -1;
  struct stat st2;
  // Only the very same terminal: output must not go anywhere else.
  if (fstat(again, &st2) != 0 || !S_ISCHR(st2.st_mode) || st2.st_rdev != st.st_rdev ||
      isatty(again) == 0) {
    close(again);
    return -1;
  }
  return again;
}

// After a stop, the run waits no longer than this for a reader to take what is
// left to write.
constexpr int kWaitAfterStopMs = 1000;

// Writes all of `bytes` to `fd`; 0, or the errno value of the failure. EINTR
// when the run was stopped and the reader took no more.
int WriteAll(int fd, bool mayWait, const char* bytes, size_t size) {
  while (size > 0) {
    size_t chunk = size;
    if (mayWait && stopSignal != 0) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, kWaitAfterStopMs) <= 0) return EINTR;
      chunk = std::min<size_t>(size, PIPE_BUF);  // what a ready pipe takes at once
    }
    if (mayWait) LetStopsInterrupt(true);
    ssize_t n = write(fd, bytes, chunk);
    int error = errno;
    if (mayWait) LetStopsInterrupt(false);
    if (n < 0) {
      // A pipe that its reader made non-blocking is full, not gone.
      if (error == EAGAIN || error == EWOULDBLOCK) {
        if (stopSignal == 0) WaitUntilReady(fd, POLLOUT);
        continue;
      }
      if (error == EINTR) continue;
      return error;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes standard output on a terminal from a thread of its own. A terminal
// takes a few kilobytes at a time and the kernel's work for each of them is done
// in the writing thread; here that thread is not the one that reads the log and
// calls the record manager, so the two go on at once. The thread never calls the
// record manager and catches no signal: a stop reaches the main thread, which
// waits for the writer as it would wait for a write.
class TerminalWriter {
 public:
  ~TerminalWriter() {
    if (progress_ >= 0) close(progress_);
    if (quit_ >= 0) close(quit_);
  }

  // Starts the thread on `fd`, a descriptor of the terminal that never waits.
  // False when no thread can be had; the caller then writes as anywhere else.
  bool Start(int fd) {
    fd_ = fd;
    progress_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    quit_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (progress_ < 0 || quit_ < 0) return false;
    // The thread inherits this mask: the signals that the program handles all
    // go to the main thread, where the run checks for them.
    sigset_t handled = StopSignalSet(), old;
    for (int sig : kRestoreSignals) sigaddset(&handled, sig);
    pthread_sigmask(SIG_BLOCK, &handled, &old);
    bool started = true;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
  }

  // Copies `bytes` for the thread to write: what there is room for now, or
  // with `wait` all of them, waiting for room. 0, or the errno value of the
  // write that failed, or EINTR once a stop has ended the wait.
  int Take(const char* bytes, size_t size, bool wait, size_t* written) {
    *written = 0;
    for (;;) {
      std::unique_lock lock(mutex_);
      if (error_ != 0) return error_;
      size_t room = kRingSize - (queued_ - done_);
      size_t n = std::min(room, size - *written);
      for (size_t copied = 0; copied < n;) {
        size_t at = static_cast<size_t>((queued_ + copied) % kRingSize);
        size_t part = std::min(n - copied, kRingSize - at);
        memcpy(ring_ + at, bytes + *written + copied, part);
        copied += part;
      }
      queued_ += n;
      *written += n;
      if (n > 0) work_.notify_one();
      if (*written == size || !wait) return 0;
      lock.unlock();
      if (int error = AwaitProgress(); error != 0) return error;
    }
  }

  // Waits until the thread has written everything it was given. 0, or as Take.
  int Drain() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (error_ != 0) return error_;
        if (done_ == queued_) return 0;
      }
      if (int error = AwaitProgress(); error != 0) return error;
    }
  }

 private:
  // Enough to go on while the terminal shows what it holds; small enough that
  // what is left after a stop is soon shown on a slow one.
  static constexpr size_t kRingSize = 1 << 16;

  // Waits for the thread to write more. After a stop, the run waits no longer
  // than kWaitAfterStopMs for the terminal to take it, then the thread is told
  // to write nothing more and EINTR is returned.
  int AwaitProgress() {
    if (stopSignal == 0 && WaitUntilReady(progress_, POLLIN)) {
      ClearProgress();
      return 0;
    }
    pollfd p{progress_, POLLIN, 0};
    if (poll(&p, 1, kWaitAfterStopMs) > 0) {
      ClearProgress();
      return 0;
    }
    std::lock_guard lock(mutex_);
    if (error_ == 0) error_ = EINTR;
    work_.notify_one();
    uint64_t one = 1;
    (void)!write(quit_, &one, sizeof one);
    return error_;
  }

  void ClearProgress() {
    uint64_t count;
    (void)!read(progress_, &count, sizeof count);
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return queued_ != done_ || error_ != 0; });
      if (error_ != 0) return;
      size_t at = static_cast<size_t>(done_ % kRingSize);
      size_t n = static_cast<size_t>(std::min<uint64_t>(queued_ - done_, kRingSize - at));
      lock.unlock();
      ssize_t wrote = write(fd_, ring_ + at, n);
      int error = wrote < 0 ? errno : 0;
      if (wrote == 0 || error == EAGAIN || error == EWOULDBLOCK) {
        pollfd p[2] = {{fd_, POLLOUT, 0}, {quit_, POLLIN, 0}};
        poll(p, 2, -1);
        lock.lock();
        if ((p[1].revents & POLLIN) != 0 && error_ == 0) error_ = EINTR;
        continue;
      }
      lock.lock();
      if (wrote > 0) done_ += static_cast<uint64_t>(wrote);
      if (error != 0 && error != EINTR) error_ = error;
      uint64_t one = 1;
      (void)!write(progress_, &one, sizeof one);
    }
  }

  int fd_ = -1;
  int progress_ = -1;  // counts writes, for the main thread to wait on
  int quit_ = -1;      // set once the main thread has given up after a stop
  std::mutex mutex_;
  std::condition_variable work_;
  uint64_t queued_ = 0;  // bytes taken so far; ring_ holds [done_, queued_)
  uint64_t done_ = 0;    // bytes written so far
  int error_ = 0;
  char ring_[kRingSize];
};

// The writer of standard output when it is a terminal, or nullptr. It is made
// once and never destroyed: its thread may still wait on the terminal at exit.
TerminalWriter* TheTerminalWriter() {
  static TerminalWriter* const writer = [] {
    int fd = OpenTerminalWithoutWaiting(STDOUT_FILENO);
    if (fd < 0) return static_cast<TerminalWriter*>(nullptr);
    auto* w = new TerminalWriter;
    if (!w->Start(fd)) {
      delete w;
      close(fd);
      return static_cast<TerminalWriter*>(nullptr);
    }
    return w;
  }();
  return writer;
}

class RealHost final : public Host {
 public:
  int Open(std::string_view name, bool exclusive, int* error) override {
    std::string path;
    if (!ResolveDosName(name, &path, error)) return -1;
    // O_NONBLOCK keeps a FIFO from stalling the open; it is cleared below.
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      *error = errno;
      return -1;
    }
    struct stat st;
    int problem = 0;
    if (fstat(fd, &st) != 0) {
      problem = errno;
    } else if (S_ISDIR(st.st_mode)) {
      problem = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
      problem = EACCES;
    } else if (fcntl(fd, F_SETFL, 0) != 0) {
      problem = errno;
    } else if (exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      problem = errno;
    }
    if (problem != 0) {
      close(fd);
      *error = problem;
      return -1;
    }
    return fd;
  }

  long ReadAt(int handle, void* buffer, size_t size, uint64_t offset) override {
    for (;;) {
      ssize_t n = pread(handle, buffer, size, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }

  void Close(int handle) override { close(handle); }

  bool Stamp(std::string_view name, FileStamp* stamp) override {
    std::string path;
    int error = 0;
    return ResolveDosName(name, &path, &error) && StampPath(path, stamp);
  }

  bool CurrentDirectory(std::string* directory) override {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return false;
    directory->assign(cwd[0] == '/' ? cwd + 1 : cwd);
    free(cwd);
    for (char& c : *directory) {
      if (c == '/') c = '\\';
    }
    return true;
  }

  int WriteOutput(const char* bytes, size_t size) override {
    if (TerminalWriter* writer = TheTerminalWriter()) {
      size_t written = 0;
      int error = writer->Take(bytes, size, true, &written);
      return error != 0 ? error : writer->Drain();
    }
    static const bool mayWait = WriteMayWait(STDOUT_FILENO);
    return WriteAll(STDOUT_FILENO, mayWait, bytes, size);
  }

  int WriteOutputAhead(const char* bytes, size_t size, bool wait, size_t* written) override {
    TerminalWriter* writer = TheTerminalWriter();
    if (writer == nullptr) {
      *written = 0;
      return ENOTSUP;
    }
    return writer->Take(bytes, size, wait, written);
  }

  void WriteDiagnostic(std::string_view line) override {
    static const bool mayWait = WriteMayWait(STDERR_FILENO);
    WriteAll(STDERR_FILENO, mayWait, line.data(), line.size());
  }

  bool OutputIsTerminal() override {
    static const bool terminal = isatty(STDOUT_FILENO) != 0;
    return terminal;
  }

  int ReadInputChar() override {
    int c = pushedBack_ >= 0 ? pushedBack_ : ReadInputByte();
    pushedBack_ = -1;
    if (c == '\r') {
      int next = ReadInputByte();
      if (next == '\n') return '\n';
      pushedBack_ = next;
    }
    return c;
  }

  void SetInputEcho(bool on) override {
    if (on) {
      if (!handlersSet_) return;
      // Handlers first: a stop caught in between would mute the terminal again.
      for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
        sigaction(kRestoreSignals[i], &savedActions[i], nullptr);
      }
      handlersSet_ = false;
      RestoreTerminal();
      return;
    }
    if (echoIsOff || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    muteTerminal = savedTerminal;
    // ECHONL keeps the line end visible, so what follows starts on a new line.
    muteTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    muteTerminal.c_lflag |= ECHONL;
    struct sigaction action = {};
    action.sa_handler = RestoreAndReraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      sigaction(kRestoreSignals[i], &action, &savedActions[i]);
    }
    handlersSet_ = true;
    echoIsOff = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &muteTerminal) != 0) echoIsOff = 0;
  }

  int StopSignal() override { return stopSignal; }

  uint64_t MonotonicMillis() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  }

 private:
  // Input is read a byte at a time, so that what follows the owner name's line
  // stays unread for the next prompt, and a stop signal ends the wait for it.
  static int ReadInputByte() {
    for (;;) {
      if (!WaitUntilReady(STDIN_FILENO, POLLIN)) return -1;
      unsigned char c;
      ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n == 1) return c;
      if (n == 0) return -1;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
  }

  int pushedBack_ = -1;
  bool handlersSet_ = false;
};

RealHost realHost;
Host* currentHost = &realHost;

}  // namespace

Host& TheHost() { return *currentHost; }

void UseHost(Host* host) { currentHost = host != nullptr ? host : &realHost; }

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
  signal(SIGPIPE, SIG_IGN);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    struct sigaction old;
    // A signal that the caller set to be ignored (nohup, a background job) stays so.
    stopCaught[i] = sigaction(kStopSignals[i], nullptr, &old) == 0 && old.sa_handler != SIG_IGN;
  }
  LetStopsInterrupt(false);
}

}  // namespace tamsel
