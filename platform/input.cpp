// Reading the owner name a byte at a time with carriage returns folded, and the
// terminal's echo with the SIGQUIT and SIGTSTP handlers that guard it.
#include "platform/input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/host.h"

namespace tamsel {
namespace {

// The terminal whose echo is off, its settings to put back, and the muted ones
// to put in place again after a stop of the process: a signal that ends or
// stops the process while the owner name is typed must not leave it mute.
int mutedFd = -1;
termios savedTerminal;
termios muteTerminal;
volatile sig_atomic_t echoIsOff = 0;
// A stop signal needs no handler of its own here: it ends the prompt, which
// turns the echo back on.
constexpr int kRestoreSignals[] = {SIGQUIT, SIGTSTP};
struct sigaction savedActions[std::size(kRestoreSignals)];
bool handlersSet = false;

int RestoreTerminal() {
  if (!echoIsOff) return 0;
  echoIsOff = 0;
  return tcsetattr(mutedFd, TCSAFLUSH, &savedTerminal) == 0 ? 0 : errno;
}

void SetAction(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void RestoreAndReraise(int sig) {
  int savedErrno = errno;
  RestoreTerminal();
  SetAction(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Only a stop comes back here, once the process is continued: the rest of the
  // owner name is typed unseen again.
  SetAction(sig, RestoreAndReraise);
  if (tcsetattr(mutedFd, TCSANOW, &muteTerminal) == 0) echoIsOff = 1;
  errno = savedErrno;
}

}  // namespace

int InputReader::ReadByte(int* c) {
  for (;;) {
    if (stops_.Await(fd_, POLLIN, AfterStop::kEnd) == Waited::kStopped) return kStoppedWaiting;
    unsigned char byte;
    ssize_t n = read(fd_, &byte, 1);
    if (n >= 0) {
      *c = n == 1 ? byte : -1;
      return 0;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
  }
}

int InputReader::ReadChar(int* c) {
  if (pushedBack_ >= 0) {
    *c = pushedBack_;
    pushedBack_ = -1;
  } else if (int error = ReadByte(c); error != 0) {
    return error;
  }
  if (*c != '\r') return 0;
  int next = -1;
  // The carriage return itself is read, whatever stops the read of the next byte.
  if (ReadByte(&next) == 0 && next == '\n') {
    *c = '\n';
  } else {
    pushedBack_ = next;
  }
  return 0;
}

int SetEcho(int fd, bool on) {
  if (on) {
    if (!handlersSet) return 0;
    // Handlers first: a stop of the process caught in between would mute the
    // terminal again.
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      sigaction(kRestoreSignals[i], &savedActions[i], nullptr);
    }
    handlersSet = false;
    return RestoreTerminal();
  }
  if (echoIsOff || isatty(fd) == 0) return 0;
  if (tcgetattr(fd, &savedTerminal) != 0) return errno;
  mutedFd = fd;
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
  handlersSet = true;
  echoIsOff = 1;
  if (tcsetattr(fd, TCSAFLUSH, &muteTerminal) == 0) return 0;
  echoIsOff = 0;
  return errno;
}

}  // namespace tamsel
