// The output buffer of the program, what is handed ahead from it on a terminal,
// and the first failure of standard output.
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
size_t start = 0;  // buffer[start, used) is waiting to be written
size_t used = 0;
int outputError = 0;  // errno of the first write that failed
uint64_t lastFlushMillis = 0;
bool flushedOnce = false;
constexpr uint64_t kProgressFlushMillis = 100;

bool textDiverted = false;
std::string divertedPart;  // the diverted text after its last line end
std::string lastDivertedLine;

// On a terminal, whenever this much more is waiting it is handed ahead to the
// host, which writes it while the run goes on.
constexpr size_t kWriteAheadSize = 16384;
constexpr size_t kNoWriteAhead = SIZE_MAX;
size_t writeAheadMark = kWriteAheadSize;  // of used - start
bool handedAhead = false;                 // since output was last waited for

bool quietWhenReaderGoes = false;

void NoteOutputFailure(int error) {
  outputError = error;
  // A stop that ended the wait for a reader is reported as the stop; a reader
  // that went away, where that is no failure, not at all.
  if (outputError != 0 && outputError != kStoppedWaiting &&
      !(outputError == EPIPE && quietWhenReaderGoes)) {
    // Standard output is where the run reports; with it gone, standard error
    // is the only place left to say why the run failed.
    std::string line = "tamsel: standard output: ";
    line += strerror(outputError);
    line += '\n';
    TheHost().WriteDiagnostic(line);
  }
}

void Deliver(const char* bytes, size_t size) {
  if (outputError != 0) return;
  NoteOutputFailure(TheHost().WriteOutput(bytes, size));
}

// Hands what is waiting ahead to the host: what it takes now, or with `wait`
// all of it. False where the host cannot; then nothing is handed ahead again.
bool WriteAhead(bool wait) {
  Host& host = TheHost();
  if (writeAheadMark == kNoWriteAhead || !host.OutputIsTerminal()) {
    writeAheadMark = kNoWriteAhead;
    return false;
  }
  if (outputError == 0) {
    size_t written = 0;
    int error = host.WriteOutputAhead(buffer + start, used - start, wait, &written);
    if (error == ENOTSUP) {
      writeAheadMark = kNoWriteAhead;
      return false;
    }
    if (error != 0) NoteOutputFailure(error);
    start += written;
    handedAhead = true;
  }
  if (outputError != 0 || start == used) start = used = 0;
  writeAheadMark = used - start + kWriteAheadSize;
  return true;
}

inline void MaybeWriteAhead() {
  if (used - start >= writeAheadMark) WriteAhead(false);
}

// Makes room for `size` more bytes at the end of the buffer.
void MakeRoom(size_t size) {
  if (kBufferSize - used >= size) return;
  // On a terminal everything waiting is handed ahead; elsewhere it is written.
  if (!WriteAhead(true)) FlushOutput();
}

}  // namespace

void FlushOutput() {
  // What was handed ahead is waited for as well.
  if (used > start || handedAhead) Deliver(buffer + start, used - start);
  handedAhead = false;
  start = used = 0;
  if (writeAheadMark != kNoWriteAhead) writeAheadMark = kWriteAheadSize;
  if (TheHost().OutputIsTerminal()) {
    lastFlushMillis = TheHost().MonotonicMillis();
    flushedOnce = true;
  }
}

void FlushProgress() {
  Host& host = TheHost();
  if (!host.OutputIsTerminal()) return;
  if (!flushedOnce || host.MonotonicMillis() - lastFlushMillis >= kProgressFlushMillis) {
    // Written ahead where the host can: the count moves without a wait for it.
    if (WriteAhead(false)) {
      lastFlushMillis = host.MonotonicMillis();
      flushedOnce = true;
    } else {
      FlushOutput();
    }
  }
}

void FlushOnTerminal() {
  if (TheHost().OutputIsTerminal()) FlushOutput();
}

void QuietWhenReaderGoes(bool quiet) { quietWhenReaderGoes = quiet; }

bool OutputFailed() { return outputError != 0; }

int OutputError() { return outputError; }

void DropBufferedOutput() {
  start = used = 0;
  if (writeAheadMark != kNoWriteAhead) writeAheadMark = kWriteAheadSize;
  handedAhead = false;
}

void ResetOutput() {
  start = used = 0;
  writeAheadMark = kWriteAheadSize;
  handedAhead = false;
  outputError = 0;
  lastFlushMillis = 0;
  flushedOnce = false;
  textDiverted = false;
  divertedPart.clear();
  lastDivertedLine.clear();
  quietWhenReaderGoes = false;
}

char* ReservePrint(size_t size) {
  if (size > kPrintReserveLimit) abort();
  MakeRoom(size);
  return buffer + used;
}

void CommitPrint(char* end) {
  used = static_cast<size_t>(end - buffer);
  MaybeWriteAhead();
}

namespace {

// Each line end ends a line of standard error; empty lines are dropped.
void DivertToDiagnostics(std::string_view text) {
  for (char c : text) {
    if (c == '\r') continue;
    if (c != '\n') {
      divertedPart.push_back(c);
      continue;
    }
    if (divertedPart.empty()) continue;
    TheHost().WriteDiagnostic("tamsel: " + divertedPart + "\n");
    lastDivertedLine.swap(divertedPart);
    divertedPart.clear();
  }
}

}  // namespace

void DivertText(bool on) {
  textDiverted = on;
  divertedPart.clear();
}

std::string_view LastDivertedLine() { return lastDivertedLine; }

void ForgetDivertedLine() { lastDivertedLine.clear(); }

void Print(std::string_view text) {
  if (textDiverted) {
    DivertToDiagnostics(text);
    return;
  }
  if (text.size() > kBufferSize - used) {
    MakeRoom(text.size());
    if (text.size() >= kBufferSize) {
      FlushOutput();
      Deliver(text.data(), text.size());
      return;
    }
  }
  memcpy(buffer + used, text.data(), text.size());
  used += text.size();
  MaybeWriteAhead();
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
