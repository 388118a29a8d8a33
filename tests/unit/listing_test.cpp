// The printed listing of a log: the page header and the three-line block of an
// entry, compared as whole strings.
#include "listing/listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "tests/unit/fake_host.h"

namespace tamsel::testing {
namespace {

// The width of the first line before its data: 1 + 5 for the entry number, 1 + 2 for the
// operation, 2 + 2 for the key number, 2 + 9 for the position, 5 for the length and 2 spaces make
// 31. Indenting the digit lines by as much puts each byte's two hex digits below its character.
const std::string kIndent(31, ' ');

// The ruler marks data columns: its first 5 stands in column 36, which is 31 + 5. The 76 dashes
// are the 31 columns before the data plus the 45 bytes a line can show.
const std::string kColumnHeads =
    " ENTRY KVN KEY CURRENT   DATA  DATA     1    1    2    2    3    3    4\n"
    "  NUM  OP  NUM   POS    LENGTH     5    0    5    0    5    0    5    0\n" +
    std::string(76, '-') + "\n";

TEST(PageHeaderTest, NamesBothFilesAboveTheColumnHeads) {
  HostScope scope;
  PrintPageHeader("CUST.DAT", "\\LOGS\\CUST.LOG");
  EXPECT_EQ(scope.Output(),
            "\f\nKorvane file: CUST.DAT \n    Log file: \\LOGS\\CUST.LOG\n\n" + kColumnHeads);
}

// Names of several hundred characters must come out uncut, and empty ones must still leave their
// labels and line breaks.
TEST(PageHeaderTest, PrintsNamesWhole) {
  HostScope scope;
  const std::string data = "\\" + std::string(700, 'D') + "\\CUST.DAT";
  const std::string log = std::string(300, 'L') + ".log";
  PrintPageHeader(data.c_str(), log.c_str());
  PrintPageHeader("", "");
  EXPECT_EQ(scope.Output(), "\f\nKorvane file: " + data + " \n    Log file: " + log + "\n\n" +
                                kColumnHeads + "\f\nKorvane file:  \n    Log file: \n\n" +
                                kColumnHeads);
}

// One printed entry and the exact text expected for it. There is no length field: SetEntry takes
// the length from data, so the two agree.
struct BlockCase {
  const char* what;
  int64_t entryNumber;
  int16_t operation;
  int8_t keyNumber;
  uint32_t position;  // the four position bytes in file order, first byte highest
  std::string data;
  std::string expected;
};

// Fills the global runState that PrintListingLine prints from; the entry number is not kept there
// and goes to the call itself. Needs a HostScope made before it, since making one resets the run
// state.
void SetEntry(const BlockCase& c) {
  runState.entry.operation = c.operation;
  runState.entry.keyNumber = c.keyNumber;
  for (int i = 0; i < 4; ++i) {
    // Shifts of 24, 16, 8 and 0 store 0x34120000 as 34 12 00 00 whatever the machine's byte order.
    runState.entry.position[i] = static_cast<uint8_t>(c.position >> (24 - 8 * i));
  }
  runState.entry.dataLength = static_cast<uint16_t>(c.data.size());
  memcpy(runState.data, c.data.data(), c.data.size());
  runState.data[c.data.size()] = 0;
}

void ExpectBlocks(const std::vector<BlockCase>& cases) {
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A host for each case, so that Output holds this block alone and nothing of the case before
    // stays in runState.
    HostScope scope;
    SetEntry(c);
    PrintListingLine(c.entryNumber);
    EXPECT_EQ(scope.Output(), c.expected);
  }
}

// The second and third lines give the high and low hex digit of each byte, read downwards: 'A' is
// 0x41, so 4 above 1. The position shows its bytes in file order for operations 3 and 4; for the
// others nine blanks keep the length in its column.
TEST(ListingLineTest, ShowsNumbersPositionAndData) {
  ExpectBlocks({
      {"operation 3 shows the position", 12, 3, 1, 0x34120000,
       std::string("\x41\x62\x7D\x7E\x00\xC4", 6),
       "    12  3   1  34120000     6  Ab}...\n" + kIndent + "46770c\n" + kIndent + "12de04\n"},
      {"operation 4 shows the position", 1, 4, 0, 0xFF00A00B, "z",
       "     1  4   0  ff00a00b     1  z\n" + kIndent + "7\n" + kIndent + "a\n"},
      {"other operations show blanks", 2, 2, 0, 0x34120000, "abc",
       "     2  2   0               3  abc\n" + kIndent + "666\n" + kIndent + "123\n"},
      {"operation 5 shows blanks", 3, 5, 7, 0x01020304, " ",
       "     3  5   7               1   \n" + kIndent + "2\n" + kIndent + "0\n"},
  });
}

// The block stays three lines high: two bare line ends, without the indent, stand in for the digit
// lines. Operation 29 still shows its real length, here 3.
TEST(ListingLineTest, NoDataLinesForEmptyDataOrOperation29) {
  ExpectBlocks({
      {"empty data", 4, 3, 0, 0x0A0B0C0D, "", "     4  3   0  0a0b0c0d     0  \n\n\n"},
      {"empty data of another operation", 5, 7, 2, 0, "", "     5  7   2               0  \n\n\n"},
      {"operation 29 with data", 6, 29, 0, 0, "txn", "     6 29   0               3  \n\n\n"},
  });
}

// The printable range is 0x20 to 0x7D, so '~' (0x7E) shows as a dot. A line holds 45 bytes, so the
// range is taken in slices: 45 bytes from 0x20 end at 0x4C, and 45 from 0x50 at 0x7C.
TEST(ListingLineTest, ShowsOnlyPrintableBytesAsThemselves) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ExpectBlocks({
      {"edges of the printable range", 1, 2, 0, 0, "\x1F\x20\x7D\x7E\x7F\x80\xFF",
       "     1  2   0               7  . }....\n" + kIndent + "127778f\n" + kIndent + "f0def0f\n"},
      {"bytes 0x20 to 0x4C", 1, 2, 0, 0, all.substr(0x20, 45),
       "     1  2   0              45   !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKL\n" + kIndent +
           "222222222222222233333333333333334444444444444\n" + kIndent +
           "0123456789abcdef0123456789abcdef0123456789abc\n"},
      {"bytes 0x50 to 0x7C", 1, 2, 0, 0, all.substr(0x50, 45),
       "     1  2   0              45  PQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|\n" + kIndent +
           "555555555555555566666666666666667777777777777\n" + kIndent +
           "0123456789abcdef0123456789abcdef0123456789abc\n"},
  });
}

// Lengths just below, at and above the limit. The length column gives the full size, 46 or 32768,
// while the lines stop after 45 bytes; the last byte of the longest data, 0x01, must not show.
TEST(ListingLineTest, ShowsAtMost45DataBytes) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijk";
  const std::string shown = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi";
  const std::string high = "444444444444444555555555553333333333666666666";
  const std::string low = "123456789abcdef0123456789a0123456789123456789";
  ExpectBlocks({
      {"44 bytes", 1, 2, 0, 0, letters.substr(0, 44),
       "     1  2   0              44  " + shown.substr(0, 44) + "\n" + kIndent +
           high.substr(0, 44) + "\n" + kIndent + low.substr(0, 44) + "\n"},
      {"45 bytes", 1, 2, 0, 0, letters.substr(0, 45),
       "     1  2   0              45  " + shown + "\n" + kIndent + high + "\n" + kIndent + low +
           "\n"},
      {"46 bytes", 1, 2, 0, 0, letters.substr(0, 46),
       "     1  2   0              46  " + shown + "\n" + kIndent + high + "\n" + kIndent + low +
           "\n"},
      {"32768 bytes", 1, 2, 0, 0, std::string(32767, 'x') + "\x01",
       "     1  2   0           32768  " + std::string(45, 'x') + "\n" + kIndent +
           std::string(45, '7') + "\n" + kIndent + std::string(45, '8') + "\n"},
  });
}

// The column widths are minimums: nothing is cut, and what follows moves right. Key number -100
// takes four characters instead of two, so the length shifts by two. Entries 40000 and 65537 would
// change in a signed 16-bit type, and 5000000000 in a 32-bit one.
TEST(ListingLineTest, WideNumbersPushTheLineRight) {
  ExpectBlocks({
      {"key number -1", 1, 2, -1, 0, "", "     1  2  -1               0  \n\n\n"},
      {"key number -100", 1, 2, -100, 0, "", "     1  2  -100               0  \n\n\n"},
      {"key number 127", 1, 2, 127, 0, "", "     1  2  127               0  \n\n\n"},
      {"operation 100", 1, 100, 0, 0, "", "     1 100   0               0  \n\n\n"},
      {"operation -5", 1, -5, 0, 0, "", "     1 -5   0               0  \n\n\n"},
      {"operation -32768", 1, -32768, 0, 0, "", "     1 -32768   0               0  \n\n\n"},
      {"entry 99999", 99999, 2, 0, 0, "", " 99999  2   0               0  \n\n\n"},
      {"entry 100000", 100000, 2, 0, 0, "", " 100000  2   0               0  \n\n\n"},
      {"entry 40000", 40000, 2, 0, 0, "", " 40000  2   0               0  \n\n\n"},
      {"entry 65537", 65537, 2, 0, 0, "", " 65537  2   0               0  \n\n\n"},
      {"entry 5000000000", 5000000000, 3, 1, 0x01020304, "a",
       " 5000000000  3   1  01020304     1  a\n" + kIndent + "6\n" + kIndent + "1\n"},
      {"largest entry number", INT64_MAX, 2, 0, 0, "",
       " 9223372036854775807  2   0               0  \n\n\n"},
  });
}

// The block of `c`, built field by field with snprintf from the listing's
// description: slow, and plainly right.
std::string ReferenceBlock(const BlockCase& c) {
  // Nine blanks, as wide as the eight digits and the space that replace them for operations 3 and
  // 4.
  char position[16] = "         ";
  if (c.operation == 3 || c.operation == 4) {
    snprintf(position, sizeof position, "%08x ", static_cast<unsigned>(c.position));
  }
  char line[128];
  snprintf(line, sizeof line, " %5lld %2d  %2d  %s%5zu  ", static_cast<long long>(c.entryNumber),
           c.operation, c.keyNumber, position, c.data.size());
  if (c.data.empty() || c.operation == 29) return line + std::string("\n\n\n");
  std::string chars, high, low;
  for (size_t i = 0; i < c.data.size() && i < 45; ++i) {
    const unsigned char b = static_cast<unsigned char>(c.data[i]);
    chars += b >= 0x20 && b <= 0x7D ? static_cast<char>(b) : '.';
    high += "0123456789abcdef"[b >> 4];
    low += "0123456789abcdef"[b & 0xF];
  }
  return line + chars + "\n" + kIndent + high + "\n" + kIndent + low + "\n";
}

// Operation, key number, position and bytes are all derived from the length n, so a failure
// repeats exactly. By n % 5, length 32767 gets operation 4 with its data shown, and 32768 gets
// operation 29 with none.
TEST(ListingLineTest, EveryDataLengthAsTheReferenceFormatsIt) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  lengths.push_back(32767);
  lengths.push_back(32768);
  const int16_t operations[] = {2, 3, 4, 29, 5};
  for (size_t n : lengths) {
    BlockCase c{};
    c.entryNumber = static_cast<int64_t>(n) * 3331 + 1;
    c.operation = operations[n % 5];
    // Runs from -3 to 3: for n = 0 the unsigned subtraction wraps, and the cast to int8_t brings
    // it back to -3.
    c.keyNumber = static_cast<int8_t>(n % 7 - 3);
    c.position = static_cast<uint32_t>(n * 0x9E3779B1u);
    for (size_t i = 0; i < n; ++i) c.data += static_cast<char>((n * 31 + i * 7) & 0xFF);
    SCOPED_TRACE("length " + std::to_string(n));
    HostScope scope;
    // Bytes past the data must never show, whatever an earlier entry left there.
    memset(runState.data, '#', 64);
    // Comes after the fill, so that for n = 10 byte 10 is zero and bytes 11 to 63 stay '#'; a
    // listing that read on to 45 would print them.
    SetEntry(c);
    PrintListingLine(c.entryNumber);
    EXPECT_EQ(scope.Output(), ReferenceBlock(c));
  }
}

// Puts each byte at the edges of the printable range into each of the 45 columns in turn, 360
// blocks in all. Code that handles several bytes at once can be wrong in some columns only, which
// a single place would not show.
TEST(ListingLineTest, PrintableBoundaryBytesInEveryShownColumn) {
  struct Shown {
    uint8_t byte;
    char character, high, low;
  };
  const Shown kBoundaries[] = {
      {0x00, '.', '0', '0'}, {0x1F, '.', '1', 'f'}, {0x20, ' ', '2', '0'}, {0x7D, '}', '7', 'd'},
      {0x7E, '.', '7', 'e'}, {0x7F, '.', '7', 'f'}, {0x80, '.', '8', '0'}, {0xFF, '.', 'f', 'f'},
  };
  for (const Shown& s : kBoundaries) {
    for (size_t column = 0; column < 45; ++column) {
      BlockCase c{};
      c.what = "a boundary byte among 'A's";
      c.entryNumber = 1;
      c.operation = 2;
      c.data.assign(45, 'A');
      c.data[column] = static_cast<char>(s.byte);
      std::string chars(45, 'A'), high(45, '4'), low(45, '1');
      chars[column] = s.character;
      high[column] = s.high;
      low[column] = s.low;
      c.expected = "     1  2   0              45  " + chars + "\n" + kIndent + high + "\n" +
                   kIndent + low + "\n";
      SCOPED_TRACE("byte " + std::to_string(s.byte) + " in column " + std::to_string(column));
      ExpectBlocks({c});
    }
  }
}

TEST(ListingLineTest, PositionOnlyForUpdatesAndDeletesDataNeverForOperation29) {
  // Exactly 45 characters, so the line is full and nothing is cut. The digit strings are read
  // together: 'T' is 0x54, the 5 that starts high45 and the 4 that starts low45.
  const std::string data45 = "The quick brown fox jumps over the lazy dog!!";
  const std::string high45 = "566277666267676266726767726767276626677266622";
  const std::string low45 = "48501593b022f7e06f80a5d030f65204850c1a904f711";
  ExpectBlocks({
      {"update, position zero", 7, 3, 2, 0x00000000, data45,
       "     7  3   2  00000000    45  " + data45 + "\n" + kIndent + high45 + "\n" + kIndent +
           low45 + "\n"},
      {"delete, position all ones", 8, 4, 2, 0xFFFFFFFF, data45,
       "     8  4   2  ffffffff    45  " + data45 + "\n" + kIndent + high45 + "\n" + kIndent +
           low45 + "\n"},
      {"delete without data", 9, 4, 0, 0x89ABCDEF, "", "     9  4   0  89abcdef     0  \n\n\n"},
      {"operation 29, 45 bytes", 10, 29, 0, 0xFFFFFFFF, data45,
       "    10 29   0              45  \n\n\n"},
      {"operation 29, 32768 bytes", 11, 29, 0, 0, std::string(32768, 'd'),
       "    11 29   0           32768  \n\n\n"},
      {"operation 29, one byte", 12, 29, -1, 0, "x", "    12 29  -1               1  \n\n\n"},
  });
}

// The digit lines keep their indent of 31 even when wide numbers push the first line right. Entry
// 100000 starts its data in column 33 instead of 32, so the digits no longer stand below their
// characters.
TEST(ListingLineTest, NegativeAndWideNumbersWithData) {
  ExpectBlocks({
      {"entry 100000", 100000, 2, 0, 0, "ab",
       " 100000  2   0               2  ab\n" + kIndent + "66\n" + kIndent + "12\n"},
      {"entry 1234567", 1234567, 4, 5, 0x00C0FFEE, "~",
       " 1234567  4   5  00c0ffee     1  .\n" + kIndent + "7\n" + kIndent + "e\n"},
      {"operation -32768", 1, -32768, 0, 0, "K",
       "     1 -32768   0               1  K\n" + kIndent + "4\n" + kIndent + "b\n"},
      {"key number -128", 2, 3, -128, 0x01020304, "K",
       "     2  3  -128  01020304     1  K\n" + kIndent + "4\n" + kIndent + "b\n"},
      {"data length 32768", 3, 3, 9, 0xA1B2C3D4, std::string(32768, '0'),
       "     3  3   9  a1b2c3d4 32768  " + std::string(45, '0') + "\n" + kIndent +
           std::string(45, '3') + "\n" + kIndent + std::string(45, '0') + "\n"},
      {"every field at its widest", INT64_MAX, -32768, -128, 0xFFFFFFFF, std::string(32768, '\xFF'),
       " 9223372036854775807 -32768  -128           32768  " + std::string(45, '.') + "\n" +
           kIndent + std::string(45, 'f') + "\n" + kIndent + std::string(45, 'f') + "\n"},
      {"widest with a position", INT64_MAX, 4, -128, 0xFFFFFFFF, std::string(32768, '}'),
       " 9223372036854775807  4  -128  ffffffff 32768  " + std::string(45, '}') + "\n" + kIndent +
           std::string(45, '7') + "\n" + kIndent + std::string(45, 'd') + "\n"},
  });
}

TEST(ListingLineTest, ManyBlocksComeOutWholeAndInOrder) {
  // Far more than the output buffer holds, so that blocks are split by flushes.
  HostScope scope;
  std::string expected;
  for (int64_t n = 1; n <= 3000; ++n) {
    BlockCase c{};
    // Even entries show position and data, odd ones neither. Lengths 46 and 48 fall on even
    // entries and so reach the cut at 45; entry 50 has operation 3 but no data.
    c.operation = n % 2 == 0 ? 3 : 29;
    c.position = 0xAB000000;
    c.data.assign(static_cast<size_t>(n % 50), 'q');
    // Overwrites the entry just printed while its text may still wait in the output buffer, so
    // printing must have copied what it needs.
    SetEntry(c);
    PrintListingLine(n);
    std::string number = std::to_string(n);
    std::string line = std::string(6 - number.size(), ' ') + number +
                       (n % 2 == 0 ? "  3   0  ab000000 " : " 29   0           ");
    std::string length = std::to_string(n % 50);
    line += std::string(5 - length.size(), ' ') + length + "  ";
    size_t shown = std::min<size_t>(45, static_cast<size_t>(n % 50));
    if (n % 2 != 0 || shown == 0) {
      expected += line + "\n\n\n";
    } else {
      expected += line + std::string(shown, 'q') + "\n" + kIndent + std::string(shown, '7') + "\n" +
                  kIndent + std::string(shown, '1') + "\n";
    }
  }
  EXPECT_EQ(scope.Output(), expected);
}

}  // namespace
}  // namespace tamsel::testing
