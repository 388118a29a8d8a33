// Opening, reading and stamping Linux files by the names that ResolveDosName
// finds, and the working directory in the program's form.
#include "platform/real_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace tamsel
