// Standard output of the program, buffered, and the decimal numbers put into
// it: everything the program prints goes through here, in the order it was put.
//
// The first write that fails is reported once on standard error; what is
// printed after it is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamsel {

void Print(std::string_view text);
void PrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Room for `size` bytes at the end of the output, to be filled by the caller and
// handed back with CommitPrint. A `size` above kPrintReserveLimit is a fault of
// the caller and ends the process.
char* ReservePrint(size_t size);
void CommitPrint(char* end);
constexpr size_t kPrintReserveLimit = 4096;

// The decimal form of `value`, with a minus sign when it is negative: its
// length (at most kMaxDecimalSize), and the form written so that it ends at
// `end`, or starting at `out` (PutDecimal returns its end).
constexpr size_t kMaxDecimalSize = 20;
constexpr size_t DecimalSize(int64_t value) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  size_t size = value < 0 ? 2 : 1;
  for (uint64_t bound = 10; magnitude >= bound; bound *= 10) ++size;  // magnitude <= 2^63
  return size;
}
inline void PutDecimalEndingAt(char* end, int64_t value) {
  // Two digits per division.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  for (; magnitude >= 100; magnitude /= 100) {
    end -= 2;
    end[0] = kPairs[2 * (magnitude % 100)];
    end[1] = kPairs[2 * (magnitude % 100) + 1];
  }
  if (magnitude >= 10) {
    end -= 2;
    end[0] = kPairs[2 * magnitude];
    end[1] = kPairs[2 * magnitude + 1];
  } else {
    *--end = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--end = '-';
}
inline char* PutDecimal(char* out, int64_t value) {
  char* end = out + DecimalSize(value);
  PutDecimalEndingAt(end, value);
  return end;
}

// Hands everything printed so far to the host and returns once it is written.
// (On a terminal, output is also handed ahead as it grows, to be written while
// the run goes on.)
void FlushOutput();
// On a terminal, hands the output to the host when a tenth of a second has
// passed since it last did: a person sees a count move, without a write for
// every line of progress. Elsewhere the output waits for the buffer to fill.
void FlushProgress();
// On a terminal, hands the output to the host now: a message shows at once.
void FlushOnTerminal();
// With `quiet`, a reader of standard output that goes away (EPIPE) is not
// reported on standard error: a listing then simply ends, as cat(1) does.
void QuietWhenReaderGoes(bool quiet);
// True once a write to standard output has failed.
bool OutputFailed();
// The errno value of that failure, 0 for none; kStoppedWaiting when a stop
// signal ended the wait for a reader.
int OutputError();
// Drops what is buffered and not yet handed to the host, and nothing else: in a
// process just forked, the buffer holds its parent's output.
void DropBufferedOutput();
// Drops what is buffered and forgets a failure, as at the start of the process.
void ResetOutput();

// Where standard output carries data that a program reads (JSON Lines), the
// texts for people cannot go there: once diverted, what Print and PrintFormat
// are given goes to standard error instead, each line that is not empty as one
// line "tamsel: ...", carriage returns dropped. ReservePrint and CommitPrint
// still write to standard output.
void DivertText(bool on);
// The last line diverted since ForgetDivertedLine, without its line end; empty
// when there was none.
std::string_view LastDivertedLine();
void ForgetDivertedLine();

}  // namespace tamsel
