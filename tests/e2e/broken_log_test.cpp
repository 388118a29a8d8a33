// Logs whose header or entries are broken: the message, what is listed before
// it, and exit status 1.
#include <string>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

constexpr const char* kLogName = "\\LOGS\\CUST.LOG";

class BrokenLogTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one must look for it
    // itself before it touches the sandbox.
    if (IsSkipped()) return;
    sandbox_.MakeDirectory("work");
    WriteConfig("\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\n");
  }

  RunResult ListLog(const std::string& log) {
    sandbox_.WriteFile("logs/cust.log", log);
    return Run({"cust.dat", "/l"}, "/work");
  }
};

// ---- Header ---------------------------------------------------------------

struct HeaderCase {
  const char* name;
  std::string bytes;
  bool tooShort;  // "No Header" rather than "Incorrect header syntax"
};

// Overwrites as many bytes as `replacement` has, so the header keeps its length. Replacements with
// a NUL inside need an explicit length: "\x0b\x00" with length 2 puts 11, little-endian, in bytes
// 6 and 7.
std::string HeaderWith(size_t offset, std::string_view replacement) {
  std::string h = LogHeaderBytes();
  h.replace(offset, replacement.size(), replacement);
  return h;
}

class BrokenHeaderTest : public BrokenLogTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(BrokenHeaderTest, IsReportedWithCountZero) {
  const HeaderCase& c = GetParam();
  // A good entry after a wrong header must not be listed.
  std::string log = c.bytes;
  // A short header stays alone in the file: bytes of an entry after it could fill it up to full
  // length and turn the case into a wrong header.
  if (!c.tooShort) AppendLogEntry(&log, Entry(2, "Ann"));

  EXPECT_RUN(
      ListLog(log),
      std::string(kBanner) + FailedLogOpen(c.tooShort ? NoHeader(kLogName) : BadHeader(kLogName)),
      1);
}

// SevenBytes is cut off within the version, whose two numbers lie in bytes 4 to 7.
// VersionBigEndian has the right numbers with their bytes swapped: read low byte first, 00 05 00
// 0A gives 1280 and 2560.
INSTANTIATE_TEST_SUITE_P(
    Headers, BrokenHeaderTest,
    ::testing::Values(HeaderCase{"EmptyFile", "", true},
                      HeaderCase{"SevenBytes", LogHeaderBytes().substr(0, 7), true},
                      HeaderCase{"WrongMagic", HeaderWith(0, "KLOX"), false},
                      HeaderCase{"LowerCaseMagic", HeaderWith(0, "klog"), false},
                      HeaderCase{"Version5_11", HeaderWith(6, std::string("\x0b\x00", 2)), false},
                      HeaderCase{"Version6_10", HeaderWith(4, std::string("\x06\x00", 2)), false},
                      HeaderCase{"VersionBigEndian",
                                 HeaderWith(4, std::string("\x00\x05\x00\x0a", 4)), false}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// ---- Entries --------------------------------------------------------------

// The listing of the good entries that the broken logs below begin with.
std::string GoodEntries(int count) {
  std::string text;
  if (count >= 1) text += kAnnListed;
  if (count >= 2) {
    // Each character's hex code stands upright below it: B, o and b are 42, 6F and 62, hence the
    // rows 466 and 2f2.
    text +=
        "     2  2   0               3  Bob\n"
        "                               466\n"
        "                               2f2\n";
  }
  return text;
}

std::string GoodLog(int count) {
  std::vector<LogEntryToWrite> entries = {Entry(2, "Ann", "ANN"), Entry(2, "Bob", "BOB")};
  // Cuts the two entries to `count`, from 0 to 2; a larger count would append empty entries.
  entries.resize(static_cast<size_t>(count));
  return LogBytes(entries);
}

enum class Fault { kEof, kTooLong };

struct EntryCase {
  const char* name;
  std::string badEntry;  // the bytes after the good entries
  int goodEntries;
  Fault fault;
};

std::string EntryBytes(const LogEntryToWrite& e) {
  std::string bytes;
  AppendLogEntry(&bytes, e);
  return bytes;
}

// The third entry of a log cut after `size` of its bytes. Whole, it is 22 bytes
// of head, 2 + 5 of data, 2 + 5 of key and 2 of trailer.
std::string CutEntry(size_t size) { return EntryBytes(Entry(2, "Carol", "CAROL")).substr(0, size); }

// Only the length field changes; the data stay "Dan". 32769 is one above kDataBufferSize, and the
// file holds far fewer bytes, so the expected message requires that the length is checked before
// the data are read.
std::string WithDataLength(int32_t field) {
  LogEntryToWrite e = Entry(2, "Dan");
  e.entry.dataLength = static_cast<uint16_t>(field);
  return EntryBytes(e);
}

// The key's bytes are all present, yet lengths 256 and 300 are expected to give the message for an
// unexpected end of file. `length` is at most 300, where substr stops.
std::string WithKeyLength(size_t length) {
  static const std::string key(300, 'k');
  return EntryBytes(Entry(2, "Eve", std::string_view(key).substr(0, length)));
}

// A complete entry whose head claims more skipped bytes than the file holds.
std::string SkipPastTheEnd() {
  std::string bytes = EntryBytes(Entry(2, "Fay"));
  bytes[20] = '\xE8';  // skipLength 1000, little-endian
  bytes[21] = '\x03';
  return bytes;
}

class BrokenEntryTest : public BrokenLogTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(BrokenEntryTest, StopsTheListingAfterTheGoodEntries) {
  const EntryCase& c = GetParam();
  RunResult r = ListLog(GoodLog(c.goodEntries) + c.badEntry);

  // The broken entry is neither listed nor counted; the count line comes before the error.
  EXPECT_RUN(r,
             std::string(kBanner) + "\n" + PageHeader("cust.dat", kLogName) +
                 GoodEntries(c.goodEntries) + CountLine(c.goodEntries) +
                 (c.fault == Fault::kEof ? UnexpectedEof(kLogName) : DataTooLong(kLogName)),
             1);
}

// The cuts follow the layout of the 38-byte entry: 22 ends with the head, 26 leaves two of five
// data bytes, 29 ends with the data, 33 leaves two of five key bytes.
INSTANTIATE_TEST_SUITE_P(
    Entries, BrokenEntryTest,
    ::testing::Values(EntryCase{"OneByteOfHead", CutEntry(1), 2, Fault::kEof},
                      EntryCase{"CutInHead", CutEntry(10), 2, Fault::kEof},
                      EntryCase{"CutBeforeDataLength", CutEntry(22), 2, Fault::kEof},
                      EntryCase{"CutInData", CutEntry(26), 2, Fault::kEof},
                      EntryCase{"CutBeforeKeyLength", CutEntry(29), 2, Fault::kEof},
                      EntryCase{"CutInKey", CutEntry(33), 2, Fault::kEof},
                      EntryCase{"DataLength32769", WithDataLength(32769), 1, Fault::kTooLong},
                      EntryCase{"DataLength65535", WithDataLength(65535), 1, Fault::kTooLong},
                      EntryCase{"DataLength32769First", WithDataLength(32769), 0, Fault::kTooLong},
                      EntryCase{"KeyLength256", WithKeyLength(256), 1, Fault::kEof},
                      EntryCase{"KeyLength300", WithKeyLength(300), 1, Fault::kEof},
                      EntryCase{"SkipLengthPastTheEnd", SkipPastTheEnd(), 1, Fault::kEof}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsel::e2e

namespace tamsel::e2e {
namespace {

// Beside each message on standard output, standard error names the log, the
// Linux path it leads to, and what is wrong, where a journal or cron's mail
// sees it.
TEST_F(BrokenLogTest, StandardErrorSaysWhatIsWrongWithTheLog) {
  std::string cut = LogBytes({Entry(2, "Ann"), Entry(2, "Bo")});
  cut.resize(cut.size() - 3);
  const std::string tooLong = LogBytes({Entry(2, "Ann")}) + WithDataLength(40000);
  const std::string at = "tamsel: \\LOGS\\CUST.LOG (/logs/cust.log): ";
  const struct {
    const char* what;
    std::string log;
    std::string err;
  } cases[] = {
      {"no header", "KLOG", at + "the file is shorter than a log's header\n"},
      {"wrong header", HeaderWith(0, "KLOX"),
       at + "its header is not that of a log of version 5.10\n"},
      {"cut entry", cut, at + "entry 2 is cut short: the log ends inside it or is damaged there\n"},
      {"data too long", tooLong,
       at + "entry 2 has more than 32768 bytes of data: the log is damaged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox_.WriteFile("logs/cust.log", c.log);
    RunResult r = sandbox_.Run({"cust.dat", "/l"}, "/work");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
  ASSERT_EQ(remove(sandbox_.HostPath("logs/cust.log").c_str()), 0);
  RunResult r = sandbox_.Run({"cust.dat", "/l"}, "/work");
  // The folder is matched with its letters folded; the file, missing, as written.
  EXPECT_EQ(r.err,
            "tamsel: cannot open \\LOGS\\CUST.LOG (/logs/CUST.LOG): No such file or directory\n");
  r = sandbox_.Run({"nope.dat", "/l"}, "/work");
  EXPECT_EQ(r.err,
            "tamsel: nope.dat is \\work\\NOPE.DAT on the drive, which the configuration file "
            "/KLOG/KLOG.CFG does not name\n");
}

}  // namespace
}  // namespace tamsel::e2e
