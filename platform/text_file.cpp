#include "platform/text_file.h"

#include <cstdint>

#include "platform/host.h"

namespace tamsel {

constexpr int kCtrlZ = 26;

bool OpenTextFile(TextFile* file, std::string_view name, int* error) {
  CloseTextFile(file);
  int handle = TheHost().Open(name, false, error);
  if (handle < 0) return false;
  AttachBufferedFile(&file->file, handle);
  return true;
}

int ReadTextChar(TextFile* file) {
  if (file->ended || file->file.handle < 0) return -1;
  uint8_t c;
  if (ReadBuffered(&file->file, &c, 1) != 1 || c == kCtrlZ) {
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
