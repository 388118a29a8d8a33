#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/host.h"

namespace tamsel {
namespace {

constexpr size_t kBufferSize = 1 << 16;
char buffer[kBufferSize];
size_t used = 0;

}  // namespace

void FlushOutput() {
  if (used > 0) TheHost().WriteOutput(buffer, used);
  used = 0;
}

char* ReservePrint(size_t size) {
  if (kBufferSize - used < size) FlushOutput();
  return buffer + used;
}

void CommitPrint(char* end) { used = static_cast<size_t>(end - buffer); }

void Print(std::string_view text) {
  if (text.size() > kBufferSize - used) {
    FlushOutput();
    if (text.size() >= kBufferSize) {
      TheHost().WriteOutput(text.data(), text.size());
      return;
    }
  }
  memcpy(buffer + used, text.data(), text.size());
  used += text.size();
}

void PrintChar(char c) {
  if (used == kBufferSize) FlushOutput();
  buffer[used++] = c;
}

void PrintFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[512];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    Print(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  char* large = new char[static_cast<size_t>(n) + 1];
  vsnprintf(large, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  Print(std::string_view(large, static_cast<size_t>(n)));
  delete[] large;
}

}  // namespace tamsel
