#include "kvn/tool/change_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kvn/kvn_codes.h"
#include "log/log_format.h"
#include "log/log_writer.h"

namespace kvn::tool {

namespace logformat = tamsel::logformat;
using tamsel::LogHeaderBytes;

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
  return CloseCrashedTransaction(static_cast<size_t>(st.st_size), error);
}

bool ChangeLog::CloseCrashedTransaction(size_t size, std::string* error) {
  using namespace logformat;
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (map == MAP_FAILED) {
    *error = path_ + ": " + strerror(errno);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(map);
  size_t at = kHeaderSize;
  size_t entryStart = at;
  bool inTransaction = false;
  // Steps over n bytes of the entry, when the log holds them.
  auto take = [&](size_t n) {
    if (size - at < n) return false;
    at += n;
    return true;
  };
  // The length field just stepped over.
  auto lastLength = [&] { return bytes + at - kLengthFieldSize; };
  bool whole = true;
  while (whole && at < size) {
    entryStart = at;
    if (!take(kHeadSize)) {
      whole = false;
      break;
    }
    const uint8_t* head = bytes + entryStart;
    int16_t operation = DecodeI16(head + kHeadOperation);
    if (operation == kvn::kBeginTransaction) inTransaction = true;
    if (operation == kvn::kEndTransaction || operation == kvn::kAbortTransaction)
      inTransaction = false;
    // && runs left to right: each length is decoded after it was stepped over.
    whole = take(DecodeU16(head + kHeadSkipLength)) && take(kLengthFieldSize) &&
            take(DecodeU16(lastLength())) && take(kLengthFieldSize) &&
            take(static_cast<size_t>(std::max<int16_t>(DecodeI16(lastLength()), 0))) &&
            take(kTrailerSize);
  }
  munmap(map, size);
  if (!whole) {
    // Entries written after a cut one would be read as parts of it.
    *error = path_ + ": the log ends in an incomplete entry at byte " + std::to_string(entryStart);
    return false;
  }
  if (!inTransaction) return true;
  // A run that ended inside a transaction without closing the data file (a
  // crash): opening the file again rolled the transaction back, and the log
  // must say so before anything else is appended, or a replay would carry the
  // later work into a transaction that is never ended, and lose it.
  return Append(tamsel::EntryToWrite(kAbortTransaction), error);
}

bool ChangeLog::Append(const tamsel::LogEntryToWrite& entry, std::string* error) {
  bytes_.clear();
  tamsel::AppendLogEntry(&bytes_, entry);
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

}  // namespace kvn::tool
