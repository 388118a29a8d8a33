// The scripts of kvn apply, one operation a line:
//   insert HEX          a new record (no HEX: an empty one)
//   update POS HEX      new data for the record at POS
//   delete POS
//   begin | end | abort transactions
//   owner NAME MODE     the owner name is all between "owner " and the last
//                       blank, so "owner  0" (two blanks) clears it; MODE is
//                       -128 to 127
// Blank lines are ignored; a line may end in CR LF.
#pragma once

#include <charconv>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "kvn/tool/session.h"

namespace kvn::tool {

struct ScriptLine {
  enum Kind { kBlank, kInsert, kUpdate, kDelete, kBegin, kEnd, kAbort, kOwner };
  Kind kind = kBlank;
  uint32_t position = 0;
  std::string data;  // the record, or the owner name
  int8_t mode = 0;
};

// The whole of `text` as a decimal number that fits T; false otherwise.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// False, with a message, for a line that is none of the above.
bool ParseScriptLine(std::string_view text, ScriptLine* line, std::string* error);

// Carries out the script line by line until the end or the first failure.
// Ending inside a transaction is a failure (closing rolls it back).
bool RunScript(Session* session, std::istream& in, std::string* error);

}  // namespace kvn::tool
