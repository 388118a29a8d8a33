#include "log/log_file.h"

#include <cstring>

#include "platform/host.h"

namespace tamsel {

void AttachLogFile(LogFile* file, int handle) {
  file->handle = handle;
  file->next = 0;
  file->end = 0;
}

long ReadLogBytes(LogFile* file, void* out, size_t size) {
  auto* dst = static_cast<uint8_t*>(out);
  size_t copied = 0;
  for (;;) {
    size_t take = file->end - file->next;
    if (take > size - copied) take = size - copied;
    memcpy(dst + copied, file->buffer + file->next, take);
    file->next += take;
    copied += take;
    if (copied == size) return static_cast<long>(copied);

    // The buffer is used up. A request larger than the buffer goes straight into
    // the caller's memory; otherwise the buffer is refilled.
    long n;
    if (size - copied >= LogFile::kReadAhead) {
      n = TheHost().Read(file->handle, dst + copied, size - copied);
      if (n > 0) {
        copied += static_cast<size_t>(n);
        continue;
      }
    } else {
      file->next = 0;
      file->end = 0;
      n = TheHost().Read(file->handle, file->buffer, LogFile::kReadAhead);
      if (n > 0) {
        file->end = static_cast<size_t>(n);
        continue;
      }
    }
    // The end of the file, or a failure. As with a single read, bytes already
    // had are returned and a failure shows at the next call.
    if (n < 0 && copied == 0) return -1;
    return static_cast<long>(copied);
  }
}

int SkipLogBytes(LogFile* file, uint32_t count) {
  size_t buffered = file->end - file->next;
  if (count <= buffered) {
    file->next += count;
    return 0;
  }
  file->next = 0;
  file->end = 0;
  return TheHost().Skip(file->handle, count - static_cast<uint32_t>(buffered));
}

void CloseLogFile(LogFile* file) {
  if (file->handle >= 0) TheHost().Close(file->handle);
  file->handle = -1;
  file->next = 0;
  file->end = 0;
}

}  // namespace tamsel
