// The open log file, read through a read-ahead buffer. Each read answers exactly
// as one read(2) of the same size on the file itself would, so the reader sees
// the same counts, ends and failures as with unbuffered reads. A skip within the
// buffered bytes asks the host nothing: a forward lseek(2) on a regular file
// does not fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel {

struct LogFile {
  static constexpr size_t kReadAhead = 1 << 16;
  int handle = -1;
  size_t next = 0;  // first unread byte in `buffer`
  size_t end = 0;   // end of the bytes read ahead
  uint8_t buffer[kReadAhead];
};

// Starts reading `handle` from its current position.
void AttachLogFile(LogFile* file, int handle);
// Reads up to `size` bytes: `size`, fewer at the end of the file, -1 on failure.
long ReadLogBytes(LogFile* file, void* out, size_t size);
// Moves forward by `count` bytes: 0, or -1 on failure.
int SkipLogBytes(LogFile* file, uint32_t count);
// Closes the handle, if one is open.
void CloseLogFile(LogFile* file);

}  // namespace tamsel
