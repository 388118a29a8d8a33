#include "platform/text_file.h"

#include "platform/host.h"

namespace tamsel {

constexpr int kCtrlZ = 26;

bool OpenTextFile(TextFile* file, std::string_view name, int* error) {
  CloseTextFile(file);
  file->handle = TheHost().Open(name, false, error);
  return file->handle >= 0;
}

int ReadTextChar(TextFile* file) {
  if (file->ended || file->handle < 0) return -1;
  if (file->next == file->end) {
    long n = TheHost().ReadAt(file->handle, file->buffer, TextFile::kBufferSize, file->offset);
    if (n <= 0) {
      file->ended = true;
      return -1;
    }
    file->offset += static_cast<uint64_t>(n);
    file->next = 0;
    file->end = static_cast<size_t>(n);
  }
  int c = file->buffer[file->next++];
  if (c == kCtrlZ) {
    file->ended = true;
    return -1;
  }
  return c;
}

void CloseTextFile(TextFile* file) {
  if (file->handle >= 0) TheHost().Close(file->handle);
  file->handle = -1;
  file->ended = false;
  file->offset = 0;
  file->next = 0;
  file->end = 0;
}

}  // namespace tamsel
