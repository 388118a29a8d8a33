#include "listing/listing.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

// The columns of a block's first line, left to right, and their heads. Each head
// text starts `offset` characters into its column and may run past it.
enum class Field { kEntryNumber, kOperation, kKeyNumber, kPosition, kDataLength };
struct Column {
  Field field;
  int lead;   // blanks before the column
  int width;  // numbers are right-aligned in it and widen when longer
  struct Head {
    const char* text;
    int offset;
  } heads[2];
};
constexpr Column kColumns[] = {
    {Field::kEntryNumber, 1, 5, {{"ENTRY", 0}, {"NUM", 1}}},
    {Field::kOperation, 1, 2, {{"KVN", 0}, {"OP", 0}}},
    {Field::kKeyNumber, 2, 2, {{"KEY", 0}, {"NUM", 0}}},
    {Field::kPosition, 2, 9, {{"CURRENT", 0}, {"POS", 2}}},  // 8 digits and a blank
    {Field::kDataLength, 0, 5, {{"DATA", 1}, {"LENGTH", 0}}},
};
constexpr int kLeadBeforeData = 2;

constexpr int DataColumn() {
  int column = 0;
  for (const Column& c : kColumns) column += c.lead + c.width;
  return column + kLeadBeforeData;
}
constexpr int kDataColumn = DataColumn();  // characters before the first data byte
static_assert(kDataColumn == 31);

// The data head: "DATA", then a scale whose digits, read downwards, number every
// fifth data byte in the column of that byte.
constexpr const char* kDataHead = "DATA";
constexpr int kScaleStep = 5;
constexpr int kScaleEnd = 40;

// Data bytes shown as themselves; every other byte shows as a dot.
constexpr uint8_t kFirstShownByte = 0x20;
constexpr uint8_t kLastShownByte = 0x7D;

// Operations whose position is shown, and one whose data never is.
constexpr int16_t kUpdate = 3;
constexpr int16_t kDelete = 4;
constexpr int16_t kSetOwner = 29;

constexpr char kHexDigits[] = "0123456789abcdef";

// The three lines under the names of the page header, built once from the table.
std::string MakeColumnHeads() {
  std::string lines[2];
  int start = 0;
  auto place = [&lines](int line, int column, std::string_view text) {
    if (lines[line].size() < static_cast<size_t>(column) + text.size()) {
      lines[line].resize(static_cast<size_t>(column) + text.size(), ' ');
    }
    std::copy(text.begin(), text.end(), lines[line].begin() + column);
  };
  for (const Column& c : kColumns) {
    start += c.lead;
    for (int line = 0; line < 2; ++line)
      place(line, start + c.heads[line].offset, c.heads[line].text);
    start += c.width;
  }
  place(0, kDataColumn, kDataHead);
  for (int n = kScaleStep; n <= kScaleEnd; n += kScaleStep) {
    int column = kDataColumn + n - 1;
    const char tens = static_cast<char>('0' + n / 10);
    const char units = static_cast<char>('0' + n % 10);
    if (n >= 10) place(0, column, std::string_view(&tens, 1));
    place(1, column, std::string_view(&units, 1));
  }
  std::string heads;
  for (const std::string& line : lines) heads.append(line).append(1, '\n');
  heads.append(static_cast<size_t>(kDataColumn + kListedDataBytes), '-').append(1, '\n');
  return heads;
}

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

char* PutField(char* out, const Column& c, int64_t entryNumber) {
  const LogEntry& e = runState.entry;
  switch (c.field) {
    case Field::kEntryNumber:
      return PutNumber(out, entryNumber, c.width);
    case Field::kOperation:
      return PutNumber(out, e.operation, c.width);
    case Field::kKeyNumber:
      return PutNumber(out, e.keyNumber, c.width);
    case Field::kDataLength:
      return PutNumber(out, e.dataLength, c.width);
    case Field::kPosition:
      if (e.operation != kUpdate && e.operation != kDelete) return PutBlanks(out, c.width);
      for (uint8_t b : e.position) {
        *out++ = kHexDigits[b >> 4];
        *out++ = kHexDigits[b & 0xF];
      }
      return PutBlanks(out, c.width - 2 * static_cast<int>(sizeof e.position));
  }
  return out;
}

}  // namespace

void PrintPageHeader(const char* dataFileName, const char* logFileName) {
  static const std::string heads = MakeColumnHeads();
  PrintFormat("\f\nKorvane file: %s \n    Log file: %s\n\n", dataFileName, logFileName);
  Print(heads);
}

void PrintListingLine(int64_t entryNumber) {
  const LogEntry& e = runState.entry;
  char* out = ReservePrint(256);
  for (const Column& c : kColumns) {
    out = PutBlanks(out, c.lead);
    out = PutField(out, c, entryNumber);
  }
  out = PutBlanks(out, kLeadBeforeData);
  if (e.dataLength == 0 || e.operation == kSetOwner) {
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
    *out++ = (b >= kFirstShownByte && b <= kLastShownByte) ? static_cast<char>(b) : '.';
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
