// Opening, reading and stamping Linux files by the names that ResolveDosName
// finds, and the working directory in the program's form.
#include "platform/real_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos_path.h"

namespace tamsel {

int OpenFile(std::string_view name, bool exclusive, int* handle, uint64_t* size) {
  std::string path;
  if (int error = ResolveDosName(name, &path); error != 0) return error;
  // O_NONBLOCK keeps a FIFO from stalling the open. It stays: only regular
  // files are kept open, and their reads never wait on it.
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int problem = 0;
  if (fstat(fd, &st) != 0) {
    problem = errno;
  } else if (S_ISDIR(st.st_mode)) {
    problem = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    problem = EACCES;
  } else if (exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    problem = errno;
  }
  if (problem != 0) {
    close(fd);
    return problem;
  }
  *handle = fd;
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int ReadFileAt(int handle, void* buffer, size_t size, uint64_t offset, size_t* count) {
  for (;;) {
    ssize_t n = pread(handle, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) {
      *count = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

void CloseFile(int handle) { close(handle); }

int StampFile(std::string_view name, FileStamp* stamp) {
  // A name whose every component exists as written leads where the match of
  // each would: one look at it says so and stamps it.
  std::string path;
  if (int error = WrittenPath(name, &path); error != 0) return error;
  if (StampPath(path, stamp) == 0) return 0;
  if (int error = ResolveDosName(name, &path); error != 0) return error;
  return StampPath(path, stamp);
}

int WorkingDirectory(std::string* directory) {
  if (int error = WorkingDirectoryOnDrive(directory); error != 0) return error;
  for (char& c : *directory) {
    if (c == '/') c = '\\';
  }
  return 0;
}

std::string LockHolderOf(std::string_view name) {
  std::string path;
  struct stat st;
  if (ResolveDosName(name, &path) != 0 || stat(path.c_str(), &st) != 0) return std::string();
  // Each line: "N: FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE START END", the
  // device's numbers in hex; the process id as this process's namespace sees
  // it, or 0 where it cannot see the holder.
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return std::string();
  char line[512];
  long holder = 0;
  while (holder == 0 && fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major,
               &minor, &inode) == 7 &&
        strcmp(kind, "FLOCK") == 0 && major == major(st.st_dev) && minor == minor(st.st_dev) &&
        inode == st.st_ino && pid > 0 && pid != getpid()) {
      holder = pid;
    }
  }
  fclose(locks);
  if (holder == 0) return std::string();
  std::string words = "process " + std::to_string(holder);
  FILE* comm = fopen(("/proc/" + std::to_string(holder) + "/comm").c_str(), "re");
  if (comm != nullptr) {
    char command[64];
    if (fgets(command, sizeof command, comm) != nullptr) {
      command[strcspn(command, "\n")] = '\0';
      if (command[0] != '\0') words += ", " + std::string(command);
    }
    fclose(comm);
  }
  return words;
}

}  // namespace tamsel
