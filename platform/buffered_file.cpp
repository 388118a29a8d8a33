// The read-ahead buffer of a file and the exact reads that stand in for it
// where a read-ahead failed.
#include "platform/buffered_file.h"

#include <cstring>

#include "platform/host.h"

namespace tamsel {
namespace {

// One read of exactly what was asked for, straight into the caller's memory.
int ReadExactly(BufferedFile* file, void* out, size_t size, size_t* count) {
  int error = TheHost().ReadAt(file->handle, out, size, file->position, count);
  if (error == 0) file->position += *count;
  return error;
}

// Answers from the buffer, which holds the position: `size` bytes, or those
// left where the buffer ends with the file.
int FromBuffer(BufferedFile* file, void* out, size_t size, size_t* count) {
  const uint8_t* at = nullptr;
  const size_t held = BufferedRun(file, &at);
  const size_t n = size <= held ? size : held;
  if (n > 0) memcpy(out, at, n);
  file->position += n;
  *count = n;
  return 0;
}

}  // namespace

void AttachBufferedFile(BufferedFile* file, int handle, uint64_t size) {
  file->handle = handle;
  file->size = size;
  file->position = 0;
  file->bufferStart = 0;
  file->buffered = 0;
  file->endBuffered = false;
  file->exactUntil = 0;
}

int ReadBuffered(BufferedFile* file, void* out, size_t size, size_t* count) {
  const uint64_t offset = file->position;
  if (BufferHoldsPosition(file)) {
    const uint8_t* at = nullptr;
    const size_t held = BufferedRun(file, &at);
    // Where the buffer ends with the file, a read past it ends there too.
    if (size <= held || file->endBuffered) return FromBuffer(file, out, size, count);
  }
  if (size > BufferedFile::kReadAhead || offset < file->exactUntil) {
    return ReadExactly(file, out, size, count);
  }
  // The read-ahead starts where this read starts, so a block that holds all of
  // it answers exactly as the read itself would have.
  file->buffered = 0;
  file->endBuffered = false;
  file->bufferStart = offset;
  size_t n = 0;
  int error = TheHost().ReadAt(file->handle, file->buffer, BufferedFile::kReadAhead, offset, &n);
  // A block cut short where the file ended at the open holds the end of the
  // file; one cut short before it may end at a bad byte.
  const bool atEnd = error == 0 && n < BufferedFile::kReadAhead && offset + n >= file->size;
  if (error == 0 && (n >= size || atEnd)) {
    file->buffered = n;
    file->endBuffered = atEnd;
    return FromBuffer(file, out, size, count);
  }
  // The end of the file, or a damaged medium. A failed block says only that a
  // bad byte lies somewhere in it, perhaps where no read of the reader would
  // ever look: until the block is passed, each read is made by itself.
  if (error != 0) file->exactUntil = offset + BufferedFile::kReadAhead;
  return ReadExactly(file, out, size, count);
}

void CloseBufferedFile(BufferedFile* file) {
  if (file->handle >= 0) TheHost().Close(file->handle);
  AttachBufferedFile(file, -1, 0);
}

}  // namespace tamsel
