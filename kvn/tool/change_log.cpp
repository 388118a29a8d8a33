#include "kvn/tool/change_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/log_format.h"

namespace tamsel::kvntool {

ChangeLog::~ChangeLog() {
  if (fd_ >= 0) close(fd_);
}

bool ChangeLog::Open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? path + ": the log is locked by another process"
                                  : path + ": cannot lock the log: " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  const std::string header = LogHeaderBytes();
  if (st.st_size == 0) return Write(header, error);

  char start[logformat::kHeaderCheckedSize];
  ssize_t got = pread(fd_, start, sizeof start, 0);
  if (got != static_cast<ssize_t>(sizeof start) ||
      st.st_size < static_cast<off_t>(logformat::kHeaderSize) ||
      memcmp(start, header.data(), sizeof start) != 0) {
    *error = path + ": not a change log of this version";
    return false;
  }
  return true;
}

bool ChangeLog::Append(const LogEntrySpec& entry, std::string* error) {
  bytes_.clear();
  AppendLogEntry(&bytes_, entry);
  return Write(bytes_, error);
}

bool ChangeLog::Write(const std::string& bytes, std::string* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = path_ + ": cannot write the log: " + strerror(n < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tamsel::kvntool
