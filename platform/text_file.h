// A file read as text, one byte at a time: a Ctrl-Z byte ends its contents, and
// a failed read counts as the end. Line ends need no translation here, since
// every reader of text files takes carriage return and line feed as separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamsel {

struct TextFile {
  static constexpr size_t kBufferSize = 4096;
  int handle = -1;
  bool ended = false;
  uint64_t offset = 0;  // file offset of the end of `buffer`
  size_t next = 0;
  size_t end = 0;
  uint8_t buffer[kBufferSize];
};

// Opens `name` for reading. False, with an errno value in *error, on failure.
bool OpenTextFile(TextFile* file, std::string_view name, int* error);
// The next byte, or -1 at the end of the contents.
int ReadTextChar(TextFile* file);
void CloseTextFile(TextFile* file);

}  // namespace tamsel
