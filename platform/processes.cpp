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
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int ReadExactly(int fd, void* bytes, size_t size) {
  char* at = static_cast<char*>(bytes);
  while (size > 0) {
    ssize_t n = read(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENODATA;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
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
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = pwrite(fd, at, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    at += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int ReadAllAt(int fd, void* bytes, size_t size, uint64_t offset) {
  char* at = static_cast<char*>(bytes);
  while (size > 0) {
    ssize_t n = pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENODATA;
    at += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

void* MakeSharedPage(size_t size) {
  void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : page;
}

}  // namespace tamsel
