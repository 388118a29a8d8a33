// A file read as text, one byte at a time: a Ctrl-Z byte ends its contents, and
// a failed read counts as the end.
//
// Line ends need no translation here, since every reader of text files takes
// carriage return and line feed as separators.
#pragma once

#include <string_view>

#include "platform/buffered_file.h"

namespace tamsel {

struct TextFile {
  BufferedFile file;
  bool ended = false;
};

// Opens `name` for reading. 0, or the errno value of the failed open.
int OpenTextFile(TextFile* file, std::string_view name);
// The next byte, or -1 at the end of the contents.
int ReadTextChar(TextFile* file);
void CloseTextFile(TextFile* file);

}  // namespace tamsel
