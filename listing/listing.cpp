#include "listing/listing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "replay/kvncall.h"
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

constexpr char HexDigit(unsigned nibble) {
  return static_cast<char>(nibble < 10 ? '0' + nibble : 'a' - 10 + nibble);
}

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

// A block is put together in the output buffer with stores of fixed sizes,
// which the compiler turns into a few plain moves: a run of blanks as long as
// the longest one needed, and whole data rows of kRowSize characters. Each store
// may reach past the characters that count; the next ones go over the rest, and
// the reservation leaves room for it.
constexpr std::array<char, 32> kBlanks = [] {
  std::array<char, 32> blanks{};
  blanks.fill(' ');
  return blanks;
}();
constexpr int kRowSize = (kListedDataBytes + 15) / 16 * 16;  // whole vector registers
static_assert(kRowSize <= static_cast<int>(kDataBufferSize));

constexpr bool BlanksSuffice() {
  for (const Column& c : kColumns) {
    if (c.lead + c.width > static_cast<int>(kBlanks.size())) return false;
  }
  return kLeadBeforeData <= static_cast<int>(kBlanks.size()) &&
         kDataColumn <= static_cast<int>(kBlanks.size());
}
static_assert(BlanksSuffice());

// The most a block takes, its numbers at their widest, with the stores past it.
constexpr size_t BlockRoom() {
  size_t room = kLeadBeforeData + kBlanks.size();
  for (const Column& c : kColumns) {
    room += static_cast<size_t>(c.lead) +
            std::max<size_t>(static_cast<size_t>(c.width), kMaxDecimalSize);
  }
  return room + 3 * (kBlanks.size() + kRowSize + 1);
}
constexpr size_t kBlockRoom = BlockRoom();
static_assert(kBlockRoom <= kPrintReserveLimit);

int ShownBytes() {
  uint16_t length = runState.entry.dataLength;
  return length < kListedDataBytes ? length : kListedDataBytes;
}

// `count` blanks, at most kBlanks.size().
char* PutBlanks(char* out, int count) {
  memcpy(out, kBlanks.data(), kBlanks.size());
  return out + count;
}

// `value` right-aligned in `width` columns, widening for longer numbers.
char* PutNumber(char* out, int64_t value, int width) {
  int size = static_cast<int>(DecimalSize(value));
  char* end = out + (size < width ? width : size);
  PutDecimalEndingAt(end, value);
  return end;
}

// One column of the first line, its lead included.
char* PutField(char* out, const Column& c, int64_t entryNumber) {
  const LogEntry& e = runState.entry;
  // The one store of blanks covers the lead and the field.
  char* field = PutBlanks(out, c.lead);
  switch (c.field) {
    case Field::kEntryNumber:
      return PutNumber(field, entryNumber, c.width);
    case Field::kOperation:
      return PutNumber(field, e.operation, c.width);
    case Field::kKeyNumber:
      return PutNumber(field, e.keyNumber, c.width);
    case Field::kDataLength:
      return PutNumber(field, e.dataLength, c.width);
    case Field::kPosition:
      // Only an update or a delete has a position that means something.
      if (e.operation == kvncall::kUpdate || e.operation == kvncall::kDelete) {
        for (size_t i = 0; i < sizeof e.position; ++i) {
          field[2 * i] = HexDigit(e.position[i] >> 4);
          field[2 * i + 1] = HexDigit(e.position[i] & 0xF);
        }
      }
      return field + c.width;
  }
  return field;
}

// The three data rows of a block, kRowSize characters each.
struct DataRows {
  char characters[kRowSize];
  char high[kRowSize];
  char low[kRowSize];
};

// One pass over the first kRowSize data bytes, those past the shown ones
// included (what they hold is never copied out): a fixed count of bytes and
// stores only into `rows` let the compiler do it in vector registers.
void MakeDataRows(const uint8_t* data, DataRows* rows) {
  for (int i = 0; i < kRowSize; ++i) {
    uint8_t b = data[i];
    bool shown = b >= kFirstShownByte && b <= kLastShownByte;
    rows->characters[i] = shown ? static_cast<char>(b) : '.';
    rows->high[i] = HexDigit(b >> 4);
    rows->low[i] = HexDigit(b & 0xF);
  }
}

// The first `shown` characters of `row` and a line end.
char* PutRow(char* out, const char* row, int shown) {
  memcpy(out, row, kRowSize);
  out += shown;
  *out++ = '\n';
  return out;
}

}  // namespace

void PrintPageHeader(const char* dataFileName, const char* logFileName) {
  static const std::string heads = MakeColumnHeads();
  Print("\f\nKorvane file: ");
  Print(dataFileName);
  Print(" \n    Log file: ");
  Print(logFileName);
  Print("\n\n");
  Print(heads);
}

void PrintListingLine(int64_t entryNumber) {
  const LogEntry& e = runState.entry;
  char* out = ReservePrint(kBlockRoom);
  // Unrolled completely (8 is more than there are columns), so that each
  // column's field and widths are constants.
#pragma GCC unroll 8
  for (const Column& c : kColumns) out = PutField(out, c, entryNumber);
  out = PutBlanks(out, kLeadBeforeData);
  // The owner name that a set owner entry carries is never shown.
  if (e.dataLength == 0 || e.operation == kvncall::kSetOwner) {
    memcpy(out, "\n\n\n", 3);
    CommitPrint(out + 3);
    return;
  }
  DataRows rows;
  MakeDataRows(runState.data, &rows);
  int shown = ShownBytes();
  out = PutRow(out, rows.characters, shown);
  out = PutRow(PutBlanks(out, kDataColumn), rows.high, shown);
  out = PutRow(PutBlanks(out, kDataColumn), rows.low, shown);
  CommitPrint(out);
}

}  // namespace tamsel
