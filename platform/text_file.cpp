// Text files as the configuration and the file lists are read: through the
// read-ahead buffer, a byte at a time, up to a Ctrl-Z.
#include "platform/text_file.h"

#include <cstdint>

#include "platform/host.h"

namespace tamsel {

constexpr int kCtrlZ = 26;

int OpenTextFile(TextFile* file, std::string_view name) {
  CloseTextFile(file);
  int handle = -1;
  uint64_t size = 0;
  if (int error = TheHost().Open(name, false, &handle, &size); error != 0) return error;
  AttachBufferedFile(&file->file, handle, size);
  return 0;
}

int ReadTextChar(TextFile* file) {
  if (file->ended || file->file.handle < 0) return -1;
  uint8_t c;
  size_t n = 0;
  if (ReadBuffered(&file->file, &c, 1, &n) != 0 || n != 1 || c == kCtrlZ) {
    file->ended = true;
    return -1;
  }
  return c;
}

void CloseTextFile(TextFile* file) {
  CloseBufferedFile(&file->file);
  file->ended = false;
}

}  // namespace tamsel
