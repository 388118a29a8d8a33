// The host of a running program: Linux files, the working directory, file
// descriptors 0 and 1.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/dos_path.h"
#include "platform/host.h"

namespace tamsel {
namespace {

// The terminal settings to put back when echo was turned off; a signal that ends
// the process while the owner name is typed must not leave the terminal mute.
termios savedTerminal;
termios muteTerminal;
volatile sig_atomic_t echoIsOff = 0;
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void RestoreTerminal() {
  if (echoIsOff) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoIsOff = 0;
  }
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

  long Read(int handle, void* buffer, size_t size) override {
    for (;;) {
      ssize_t n = read(handle, buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }

  int Skip(int handle, uint32_t count) override {
    return lseek(handle, static_cast<off_t>(count), SEEK_CUR) < 0 ? -1 : 0;
  }

  void Close(int handle) override { close(handle); }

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

  void WriteOutput(const char* bytes, size_t size) override {
    while (size > 0) {
      ssize_t n = write(STDOUT_FILENO, bytes, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }

  bool OutputIsTerminal() override {
    static const bool terminal = isatty(STDOUT_FILENO) != 0;
    return terminal;
  }

  int ReadInputChar() override {
    int c = getchar();
    if (c == '\r') {
      int next = getchar();
      if (next == '\n') return '\n';
      if (next != EOF) ungetc(next, stdin);
    }
    return c == EOF ? -1 : c;
  }

  void SetInputEcho(bool on) override {
    if (on) {
      // Handlers first: a stop caught in between would mute the terminal again.
      for (int sig : kRestoreSignals) signal(sig, SIG_DFL);
      RestoreTerminal();
      return;
    }
    if (echoIsOff || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    muteTerminal = savedTerminal;
    // ECHONL keeps the line end visible, so what follows starts on a new line.
    muteTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    muteTerminal.c_lflag |= ECHONL;
    for (int sig : kRestoreSignals) signal(sig, RestoreAndReraise);
    echoIsOff = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &muteTerminal) != 0) echoIsOff = 0;
  }
};

RealHost realHost;
Host* currentHost = &realHost;

}  // namespace

Host& TheHost() { return *currentHost; }

void UseHost(Host* host) { currentHost = host != nullptr ? host : &realHost; }

}  // namespace tamsel
