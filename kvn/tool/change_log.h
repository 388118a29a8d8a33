// The change log that kvn apply and kvn workload append to: one entry for each
// operation that succeeded and changed the data file, in the format that tamsel
// reads (log/log_format.h). The log is locked exclusively while it is open.
#pragma once

#include <string>

#include "log/log_writer.h"

namespace kvn::tool {

class ChangeLog {
 public:
  ChangeLog() = default;
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;
  ~ChangeLog();

  // Opens the log at `path`, making it when missing, and takes its lock without
  // waiting; an empty log gets the header. False, with a message, when the log
  // cannot be opened, is locked by another process, is not a change log or
  // ends in part of an entry. A transaction that the log leaves open (a run
  // that crashed in it) gets its abort logged, since the data file rolled it back.
  bool Open(const std::string& path, std::string* error);
  // Writes one entry at the end of the log.
  bool Append(const tamsel::LogEntryToWrite& entry, std::string* error);

 private:
  bool Write(const std::string& bytes, std::string* error);
  // Appends an abort when the log ends inside a transaction; refuses a log that
  // ends in part of an entry.
  bool CloseCrashedTransaction(size_t size, std::string* error);

  int fd_ = -1;
  std::string path_;
  std::string bytes_;
};

}  // namespace kvn::tool
