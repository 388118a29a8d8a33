// Forks, pipes, signals to children and temporary files, behind the calls of
// processes.h.
#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/stop_signals.h"

namespace tamsel {
namespace {

// Moves all `size` bytes with `step(done)`, one read or write of the bytes from
// `done` on, again where a signal cut it short: 0, the errno value of a step
// that failed, or `noProgress` for a step that moved nothing (the end of the
// input, or no room left).
template <class Step>
int MoveAll(size_t size, int noProgress, Step step) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return noProgress;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int MakePipe(int* readEnd, int* writeEnd, size_t capacity) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  // A smaller pipe only makes the writer wait sooner.
  (void)fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(capacity));
  *readEnd = fds[0];
  *writeEnd = fds[1];
  return 0;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

int StartChildProcess(pid_t* pid) {
  pid_t made = fork();
  if (made < 0) return errno;
  if (made == 0) TheStopSignals().RearmInChild();
  *pid = made;
  return 0;
}

void EndChildProcess(int status) { _exit(status); }

void SignalChild(pid_t pid, int sig) {
  if (pid > 0) kill(pid, sig);
}

int ReapChild(pid_t pid, int* signal, int* status) {
  int how = 0;
  for (;;) {
    if (waitpid(pid, &how, 0) >= 0) break;
    if (errno != EINTR) return errno;
  }
  *signal = WIFSIGNALED(how) ? WTERMSIG(how) : 0;
  *status = WIFEXITED(how) ? WEXITSTATUS(how) : 0;
  return 0;
}

int WriteAllTo(int fd, const void* bytes, size_t size) {
  const char* from = static_cast<const char*>(bytes);
  return MoveAll(size, ENOSPC, [&](size_t done) { return write(fd, from + done, size - done); });
}

int ReadExactly(int fd, void* bytes, size_t size) {
  char* into = static_cast<char*>(bytes);
  return MoveAll(size, ENODATA, [&](size_t done) { return read(fd, into + done, size - done); });
}

int ReadSomeFrom(int fd, void* bytes, size_t size, size_t* count) {
  for (;;) {
    ssize_t n = read(fd, bytes, size);
    if (n >= 0) {
      *count = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int OpenUnlinkedTemporary(int* fd) {
  const char* dir = getenv("TMPDIR");
  std::string folder = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  int made = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (made < 0) {
    // Where the file system has no unnamed files, a named one, unlinked at once.
    std::string name = folder + "/tamsel-XXXXXX";
    made = mkostemp(name.data(), O_CLOEXEC);
    if (made < 0) return errno;
    unlink(name.c_str());
  }
  *fd = made;
  return 0;
}

int WriteAllAt(int fd, const void* bytes, size_t size, uint64_t offset) {
  const char* from = static_cast<const char*>(bytes);
  return MoveAll(size, ENOSPC, [&](size_t done) {
    return pwrite(fd, from + done, size - done, static_cast<off_t>(offset + done));
  });
}

int ReadAllAt(int fd, void* bytes, size_t size, uint64_t offset) {
  char* into = static_cast<char*>(bytes);
  return MoveAll(size, ENODATA, [&](size_t done) {
    return pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
  });
}

void* MakeSharedPage(size_t size) {
  void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : page;
}

}  // namespace tamsel
