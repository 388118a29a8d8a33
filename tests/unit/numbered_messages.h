// How the tests tell the numbered error messages in a run's output, each of
// which has its line on standard error.
#pragma once

#include <cstddef>
#include <string>

namespace tamsel::testing {

// How many numbered error messages `output` holds: their texts at the start of
// a line. A listing shows data as text, but never a line end in it.
inline size_t NumberedMessages(const std::string& output) {
  static const char* const kMessages[] = {
      "Unable to open ",
      "Unexpected EOF encountered in ",
      "Error occures during the IO operation of ",
      "No Header in ",
      "Incorrect header syntax in ",
      "Korvane error: Operation code:",
      "No Korvane file ",
      "Record(s) length over 32k bytes in ",
  };
  size_t count = 0;
  for (const char* message : kMessages) {
    for (size_t at = output.find(message); at != std::string::npos;
         at = output.find(message, at + 1)) {
      count += at == 0 || output[at - 1] == '\n' ? 1 : 0;
    }
  }
  return count;
}

}  // namespace tamsel::testing
