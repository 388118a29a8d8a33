// Standard output of the program, buffered. Everything the program prints goes
// through here, so the bytes come out in the order they were put. The first
// write that fails is reported once on standard error; what is printed after it
// is dropped.
#pragma once

#include <cstddef>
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
// Hands everything printed so far to the host.
void FlushOutput();
// On a terminal, hands the output to the host when a tenth of a second has
// passed since it last did: a person sees a count move, without a write for
// every line of progress. Elsewhere the output waits for the buffer to fill.
void FlushProgress();
// On a terminal, hands the output to the host now: a message shows at once.
void FlushOnTerminal();
// True once a write to standard output has failed.
bool OutputFailed();
// The errno value of that failure, 0 for none; EINTR when a stop signal ended
// the wait for a reader.
int OutputError();
// Drops what is buffered and forgets a failure, as at the start of the process.
void ResetOutput();

}  // namespace tamsel
