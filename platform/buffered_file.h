// A file read from its start through a read-ahead buffer: the log, and the text
// files.
//
// Each read answers exactly as one read(2) of the same size at the same place
// would, of a file that does not change while it is read, also on a damaged
// medium, so the reader sees the same counts, ends and
// failures as with reads of the exact sizes: a read-ahead that fails is never
// reported; the read that was asked for is then made by itself, and so are the
// reads that follow within the failed block. A move forward needs no read, so it
// never fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel {

struct BufferedFile {
  static constexpr size_t kReadAhead = 1 << 16;
  int handle = -1;
  uint64_t size = 0;         // the file's size at the open
  uint64_t position = 0;     // where the next read starts
  uint64_t bufferStart = 0;  // file offset of buffer[0]
  size_t buffered = 0;       // bytes in buffer
  bool endBuffered = false;  // the buffer ends where the file does
  uint64_t exactUntil = 0;   // before this offset a read-ahead failed: exact reads only
  uint8_t buffer[kReadAhead];
};

// Starts reading `handle`, a file of `size` bytes when it was opened, from
// offset 0.
void AttachBufferedFile(BufferedFile* file, int handle, uint64_t size);
// Reads up to `size` bytes and sets *count to how many: `size`; fewer at the end
// of the file or before a bad byte. 0, or the errno value of a failed read, with
// the position unchanged.
int ReadBuffered(BufferedFile* file, void* out, size_t size, size_t* count);
// Whether the read-ahead buffer holds the position, or ends right at it: the
// one bound check of the buffer.
inline bool BufferHoldsPosition(const BufferedFile* file) {
  return file->position >= file->bufferStart &&
         file->position - file->bufferStart <= file->buffered;
}
// How many bytes from the position on the read-ahead buffer holds, with *at
// set to the first of them: reading them would copy them from there. The
// position stays where it is.
inline size_t BufferedRun(const BufferedFile* file, const uint8_t** at) {
  if (!BufferHoldsPosition(file)) return 0;
  size_t skipped = static_cast<size_t>(file->position - file->bufferStart);
  *at = file->buffer + skipped;
  return file->buffered - skipped;
}
// Moves forward by `count` bytes; going past the end is no error.
inline void SkipBuffered(BufferedFile* file, uint32_t count) { file->position += count; }
// Closes the handle, if one is open.
void CloseBufferedFile(BufferedFile* file);

}  // namespace tamsel
