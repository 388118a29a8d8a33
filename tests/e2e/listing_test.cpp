// The listing (/l) of well-formed logs: the complete output, byte for byte.
#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

// Lists logs built in memory and compares the complete output and the exit status with text
// written out in full. A test composes entries, LogBytes turns them into a log, and ListLog stores
// that log under the name that the configuration entry from SetUp gives, then runs /l on the data
// file. Each entry yields three lines: its fields with the data as text, then the high and the low
// hex digits of the data bytes. PagingTest sends numbered entries down the same path to show where
// a new page header falls.
class ListingTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself.
    if (IsSkipped()) return;
    sandbox_.MakeDirectory("work");
    WriteConfig("\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n");
  }

  RunResult ListLog(const std::string& log) {
    sandbox_.WriteFile("logs/cust.log", log);
    return Run({"cust.dat", "/l"}, "/work");
  }

  const std::string header_ = PageHeader("cust.dat", "\\LOGS\\CUST.LOG");
};

TEST_F(ListingTest, ListsEveryKindOfEntry) {
  // The explicit length 10 keeps the bytes after the NUL, where a plain literal would end. The
  // bytes 7e, 00, 1f, 7f and e1 all appear as dots in the text, but their digits stay exact: e1
  // closes the two digit lines with e and 1.
  LogEntryToWrite insert = Entry(2, std::string_view("Ann }~\0\x1f\x7f\xe1", 10), "ANN");
  // A position is only shown for updates and deletes.
  insert.entry.position[0] = 0x01;
  insert.entry.position[3] = 0x04;
  LogEntryToWrite update = Entry(3, "Bob", "BOB");
  update.entry.keyNumber = 1;
  // The skip length leaves no trace in the expected listing.
  update.skipLength = 7;
  // Position bytes are printed in stored order, 4f2a0100; read as a little-endian number they
  // would give 00012a4f.
  const uint8_t updatePosition[4] = {0x4F, 0x2A, 0x01, 0x00};
  std::copy(updatePosition, updatePosition + 4, update.entry.position);
  LogEntryToWrite erase = Entry(4, "");
  erase.entry.keyNumber = -1;
  const uint8_t erasePosition[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  std::copy(erasePosition, erasePosition + 4, erase.entry.position);
  // The data of operation 29 is never shown; a negative key length means no key.
  LogEntryToWrite op29 = Entry(29, "ignored");
  // The length column still shows 7. The -1 must not count as a size, or the entry of operation
  // 105 would be looked for in the wrong place.
  op29.entry.keyLength = -1;
  // A three-digit operation pushes the rest of its line one column to the right.
  LogEntryToWrite wideOp = Entry(105, "Z\n");
  wideOp.entry.keyNumber = 3;

  RunResult r = ListLog(LogBytes({insert, update, erase, op29, wideOp}));

  EXPECT_RUN(r,
             std::string(kBanner) + "\n" + header_ +
                 "     1  2   0              10  Ann }.....\n"
                 "                               466277017e\n"
                 "                               1ee0de0ff1\n"
                 "     2  3   1  4f2a0100     3  Bob\n"
                 "                               466\n"
                 "                               2f2\n"
                 "     3  4  -1  deadbeef     0  \n"
                 "\n"
                 "\n"
                 "     4 29   0               7  \n"
                 "\n"
                 "\n"
                 "     5 105   3               2  Z.\n"
                 "                               50\n"
                 "                               aa\n" +
                 CountLine(5) + std::string(kSuccess),
             0);
}

// The page header does not wait for a first entry, and a log without entries still ends with
// status 0.
TEST_F(ListingTest, EmptyLogGivesHeaderAndCountZero) {
  EXPECT_RUN(ListLog(LogBytes({})),
             std::string(kBanner) + "\n" + header_ + CountLine(0) + std::string(kSuccess), 0);
}

// The length column gives all 60 bytes; only the text and digit lines stop at 45, four runs of ten
// digits and then 01234.
TEST_F(ListingTest, LongRecordShowsItsFirst45Bytes) {
  std::string data;
  for (int i = 0; i < 6; ++i) data += "0123456789";
  RunResult r = ListLog(LogBytes({Entry(2, data)}));

  EXPECT_RUN(r,
             std::string(kBanner) + "\n" + header_ +
                 "     1  2   0              60  012345678901234567890123456789012345678901234\n"
                 "                               333333333333333333333333333333333333333333333\n"
                 "                               012345678901234567890123456789012345678901234\n" +
                 CountLine(1) + std::string(kSuccess),
             0);
}

// 32768 data bytes and a 255-byte key are the largest an entry may hold; the
// entry after them must still be read from the right place.
TEST_F(ListingTest, LargestDataAndKeyAreAccepted) {
  // 32768 is one more than a signed 16-bit number holds, so the listed length also shows that it
  // is not taken as negative.
  std::string data(32768, 'x');
  data.replace(0, 5, "First");
  std::string key(255, 'k');
  LogEntryToWrite big = Entry(2, data, key);
  LogEntryToWrite next = Entry(3, "@");
  next.entry.position[3] = 0x80;

  RunResult r = ListLog(LogBytes({big, next}));

  EXPECT_RUN(r,
             std::string(kBanner) + "\n" + header_ +
                 "     1  2   0           32768  Firstxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
                 "                               467777777777777777777777777777777777777777777\n"
                 "                               692348888888888888888888888888888888888888888\n"
                 "     2  3   0  00000080     1  @\n"
                 "                               4\n"
                 "                               0\n" +
                 CountLine(2) + std::string(kSuccess),
             0);
}

// Entry n holds the two digits of n as its data, so each listed block shows
// which entry of the file it came from.
std::string NumberedEntries(int first, int last) {
  // The data text starts after 31 columns: 6 for the entry number, 23 up to the last digit of the
  // length and 2 blanks.
  const std::string nibbleIndent(31, ' ');
  std::string text;
  for (int n = first; n <= last; ++n) {
    char digits[8];
    snprintf(digits, sizeof digits, "%02d", n);
    char line[64];
    snprintf(line, sizeof line, "%6d  6   0               2  %s\n", n, digits);
    text += line;
    // ASCII digits are 30 to 39, so the high digits are 33 and the low ones repeat the number:
    // entry 7 holds "07", bytes 30 37, listed as 33 and 07. This works up to entry 99, the last
    // with two characters.
    text += nibbleIndent + "33\n";
    text += nibbleIndent + digits + "\n";
  }
  return text;
}

class PagingTest : public ListingTest {
 protected:
  RunResult ListNumbered(int count) {
    data_.clear();
    for (int n = 1; n <= count; ++n) {
      char digits[8];
      snprintf(digits, sizeof digits, "%02d", n);
      data_.push_back(digits);
    }
    // data_ is filled completely before this point, since a push_back that reallocates moves the
    // strings and would invalidate views of them.
    std::vector<LogEntryToWrite> entries;
    for (const std::string& d : data_) entries.push_back(Entry(6, d));
    return ListLog(LogBytes(entries));
  }

  std::vector<std::string> data_;
};

// The header follows the 18th entry at once, without waiting for a 19th, so a log that exactly
// fills its page ends with a header that has no entries under it.
TEST_F(PagingTest, EighteenEntriesEndWithAFreshPageHeader) {
  EXPECT_RUN(ListNumbered(18),
             std::string(kBanner) + "\n" + header_ + NumberedEntries(1, 18) + header_ +
                 CountLine(18) + std::string(kSuccess),
             0);
}

// Entry 19 brings no header of its own; the one printed after entry 18 serves it.
TEST_F(PagingTest, NineteenthEntryStartsTheSecondPage) {
  EXPECT_RUN(ListNumbered(19),
             std::string(kBanner) + "\n" + header_ + NumberedEntries(1, 18) + header_ +
                 NumberedEntries(19, 19) + CountLine(19) + std::string(kSuccess),
             0);
}

// Headers stand after entries 18 and 36, so the count towards a full page starts again with each
// page.
TEST_F(PagingTest, ThirdPageAfterThirtySixEntries) {
  EXPECT_RUN(ListNumbered(37),
             std::string(kBanner) + "\n" + header_ + NumberedEntries(1, 18) + header_ +
                 NumberedEntries(19, 36) + header_ + NumberedEntries(37, 37) + CountLine(37) +
                 std::string(kSuccess),
             0);
}

}  // namespace
}  // namespace tamsel::e2e
