#include "listing/listing.h"

#include <cstring>

#include "platform/console.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kDataColumn = 31;  // characters before the first data byte

int ShownBytes() {
  uint16_t length = runState.entry.dataLength;
  return length < kListedDataBytes ? length : kListedDataBytes;
}

// Writes `value` right-aligned in `width` columns, widening for longer numbers.
char* PutNumber(char* out, int64_t value, int width) {
  char digits[24];
  int n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  for (int pad = width - n; pad > 0; --pad) *out++ = ' ';
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* PutBlanks(char* out, int count) {
  memset(out, ' ', static_cast<size_t>(count));
  return out + count;
}

}  // namespace

void PrintPageHeader(const char* dataFileName, const char* logFileName) {
  PrintFormat("\f\nKorvane file: %s \n    Log file: %s\n\n", dataFileName, logFileName);
  Print(
      " ENTRY KVN KEY CURRENT   DATA  DATA     1    1    2    2    3    3    4\n"
      "  NUM  OP  NUM   POS    LENGTH     5    0    5    0    5    0    5    0\n"
      "----------------------------------------------------------------------------\n");
}

void PrintListingLine(int64_t entryNumber) {
  const LogEntry& e = runState.entry;
  char* out = ReservePrint(256);
  *out++ = ' ';
  out = PutNumber(out, entryNumber, 5);
  *out++ = ' ';
  out = PutNumber(out, e.operation, 2);
  out = PutBlanks(out, 2);
  out = PutNumber(out, e.keyNumber, 2);
  out = PutBlanks(out, 2);
  if (e.operation == 3 || e.operation == 4) {
    for (uint8_t b : e.position) {
      *out++ = kHexDigits[b >> 4];
      *out++ = kHexDigits[b & 0xF];
    }
    *out++ = ' ';
  } else {
    out = PutBlanks(out, 9);
  }
  out = PutNumber(out, e.dataLength, 5);
  out = PutBlanks(out, 2);
  if (e.dataLength == 0 || e.operation == 29) {
    memcpy(out, "\n\n\n", 3);
    CommitPrint(out + 3);
    return;
  }
  uint8_t high[kListedDataBytes];
  uint8_t low[kListedDataBytes];
  int shown = ShownBytes();
  for (int i = 0; i < shown; ++i) {
    uint8_t b = runState.data[i];
    high[i] = b >> 4;
    low[i] = b & 0xF;
    *out++ = (b >= 0x20 && b <= 0x7D) ? static_cast<char>(b) : '.';
  }
  *out++ = '\n';
  CommitPrint(out);
  PrintNibbleRow(high);
  PrintNibbleRow(low);
}

void PrintNibbleRow(const uint8_t* nibbles) {
  int shown = ShownBytes();
  char* out = ReservePrint(kDataColumn + kListedDataBytes + 1);
  out = PutBlanks(out, kDataColumn);
  for (int i = 0; i < shown; ++i) *out++ = kHexDigits[nibbles[i] & 0xF];
  *out++ = '\n';
  CommitPrint(out);
}

}  // namespace tamsel
