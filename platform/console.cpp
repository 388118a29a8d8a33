#include "platform/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"

namespace tamsel {
namespace {

constexpr size_t kBufferSize = 1 << 16;
char buffer[kBufferSize];
size_t used = 0;
int outputError = 0;  // errno of the first write that failed
uint64_t lastFlushMillis = 0;
bool flushedOnce = false;
constexpr uint64_t kProgressFlushMillis = 100;

void Deliver(const char* bytes, size_t size) {
  if (outputError != 0) return;
  outputError = TheHost().WriteOutput(bytes, size);
  // EINTR: a stop signal ended the wait for a reader, and the stop is reported.
  if (outputError != 0 && outputError != EINTR) {
    // Standard output is where the run reports; with it gone, standard error
    // is the only place left to say why the run failed.
    std::string line = "tamsel: standard output: ";
    line += strerror(outputError);
    line += '\n';
    TheHost().WriteDiagnostic(line);
  }
}

}  // namespace

void FlushOutput() {
  if (used > 0) Deliver(buffer, used);
  used = 0;
  if (TheHost().OutputIsTerminal()) {
    lastFlushMillis = TheHost().MonotonicMillis();
    flushedOnce = true;
  }
}

void FlushProgress() {
  Host& host = TheHost();
  if (!host.OutputIsTerminal()) return;
  if (!flushedOnce || host.MonotonicMillis() - lastFlushMillis >= kProgressFlushMillis) {
    FlushOutput();
  }
}

void FlushOnTerminal() {
  if (TheHost().OutputIsTerminal()) FlushOutput();
}

bool OutputFailed() { return outputError != 0; }

int OutputError() { return outputError; }

void ResetOutput() {
  used = 0;
  outputError = 0;
  lastFlushMillis = 0;
  flushedOnce = false;
}

char* ReservePrint(size_t size) {
  if (size > kPrintReserveLimit) abort();
  if (kBufferSize - used < size) FlushOutput();
  return buffer + used;
}

void CommitPrint(char* end) { used = static_cast<size_t>(end - buffer); }

void Print(std::string_view text) {
  if (text.size() > kBufferSize - used) {
    FlushOutput();
    if (text.size() >= kBufferSize) {
      Deliver(text.data(), text.size());
      return;
    }
  }
  memcpy(buffer + used, text.data(), text.size());
  used += text.size();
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
  std::string large(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  Print(std::string_view(large.data(), static_cast<size_t>(n)));
}

}  // namespace tamsel
