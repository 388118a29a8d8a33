// The log reader: the header check, the decoding of entries, and how a log that
// ends early or fails to read is reported. The read-ahead buffer of BufferedFile must
// not show: every outcome is compared with what reads of exactly the needed
// sizes would give.
#include "log/log_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "platform/buffered_file.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "tests/unit/exact_reads.h"
#include "tests/unit/fake_host.h"

namespace tamsel::testing {
namespace {

constexpr const char* kLogName = "\\LOGS\\CUST.LOG";
constexpr uint8_t kUntouched = 0xEE;
constexpr uint16_t kEarlierDataLength = 4321;

// ---------------------------------------------------------------------------
// Building logs

struct Entry {
  int16_t operation = 0;
  int8_t keyNumber = 0;
  std::array<uint8_t, 4> position{};
  std::string data{};
  std::string key{};
  uint16_t skipLength = 0;
  // Length fields as written; kSizeOf writes the size of `data` or `key`.
  static constexpr int32_t kSizeOf = INT32_MIN;
  int32_t dataLengthField = kSizeOf;
  int32_t keyLengthField = kSizeOf;

  int16_t KeyLength() const {
    return static_cast<int16_t>(keyLengthField != kSizeOf ? keyLengthField
                                                          : static_cast<int32_t>(key.size()));
  }
};

void AppendEntry(std::string* out, const Entry& e) {
  LogEntryToWrite fields = EntryToWrite(e.operation, e.data, e.key);
  fields.entry.keyNumber = e.keyNumber;
  std::copy(e.position.begin(), e.position.end(), fields.entry.position);
  fields.skipLength = e.skipLength;
  if (e.dataLengthField != Entry::kSizeOf) {
    fields.entry.dataLength = static_cast<uint16_t>(e.dataLengthField);
  }
  fields.entry.keyLength = e.KeyLength();
  AppendLogEntry(out, fields);
}

// A log and where each of its entries lies.
struct Log {
  std::string bytes = LogHeaderBytes();
  std::vector<Entry> entries;
  std::vector<size_t> starts;    // offset of each entry's head
  std::vector<size_t> bodyEnds;  // offset of each entry's two trailing bytes
  // Where an entry with a data length above 32768 is known to be rejected: just
  // after its data length; the end of the log for the others.
  std::vector<size_t> rejectedFrom;

  void Add(const Entry& e) {
    starts.push_back(bytes.size());
    size_t afterDataLength = bytes.size() + 22 + e.skipLength + 2;
    AppendEntry(&bytes, e);
    bodyEnds.push_back(bytes.size() - 2);
    bool tooLong = e.dataLengthField != Entry::kSizeOf && e.dataLengthField > 32768;
    rejectedFrom.push_back(tooLong ? afterDataLength : std::string::npos);
    entries.push_back(e);
  }
};

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// Small, but with every kind of field: a skipped block, empty and negative
// lengths, a key of the longest length, operation 29 and a key number of -1.
Log SmallVariedLog() {
  Log log;
  log.Add({.operation = 2, .keyNumber = 0, .position = {}, .data = "hello", .key = "K1"});
  log.Add({.operation = 3,
           .keyNumber = -1,
           .position = {0x34, 0x12, 0x00, 0x00},
           .data = "",
           .key = "",
           .skipLength = 5});
  log.Add({.operation = 4,
           .keyNumber = 5,
           .position = {0x01, 0x02, 0x03, 0x04},
           .data = Pattern(300, 1),
           .key = Pattern(255, 2),
           .skipLength = 1});
  log.Add({.operation = 29, .keyNumber = 1, .data = "txn", .key = "", .keyLengthField = -1});
  log.Add({.operation = -7, .keyNumber = 127, .data = "\x00", .key = "\xFF", .skipLength = 2});
  return log;
}

// Entries that end in one with a data length above 32768.
Log LogEndingInTooLongData() {
  Log log;
  log.Add({.operation = 2, .data = "abc", .key = "k", .skipLength = 3});
  log.Add({.operation = 3, .data = "", .key = "", .skipLength = 2, .dataLengthField = 40000});
  return log;
}

// Bigger than the read-ahead buffer, with entries of the longest data, so that
// refills fall inside data, keys and length fields.
Log BigLog() {
  Log log;
  log.Add({.operation = 1, .data = "OWNER", .key = ""});
  log.Add({.operation = 2,
           .keyNumber = 2,
           .data = Pattern(32768, 3),
           .key = Pattern(255, 4),
           .skipLength = 3});
  log.Add({.operation = 3,
           .keyNumber = -1,
           .position = {0x34, 0x12, 0x00, 0x00},
           .data = Pattern(30000, 5),
           .key = "K"});
  // The 65536th byte lies in this entry's data.
  log.Add({.operation = 4, .keyNumber = 0, .data = Pattern(4000, 6), .key = Pattern(20, 7)});
  log.Add({.operation = 29, .data = "commit", .key = "", .keyLengthField = -1});
  log.Add({.operation = 5, .data = "", .key = "", .skipLength = 1});
  log.Add({.operation = 6, .data = "z", .key = "ab", .skipLength = 600});
  return log;
}

// Runs of entries with one layout, and entries that change only one of the
// lengths that place the next entry, as the skipping of entries must notice.
Log RepeatingLayoutsLog() {
  Log log;
  const Entry insert{.operation = 2, .data = Pattern(45, 1), .key = Pattern(10, 2)};
  for (int i = 0; i < 6; ++i) log.Add(insert);
  Entry longerKey = insert;
  longerKey.key = Pattern(11, 3);
  for (int i = 0; i < 4; ++i) log.Add(longerKey);
  Entry skipping = longerKey;
  skipping.skipLength = 1;
  log.Add(skipping);
  Entry shorterData = insert;
  shorterData.data = Pattern(44, 4);
  log.Add(shorterData);
  for (int i = 0; i < 3; ++i) {
    log.Add({.operation = 29, .data = "", .key = "", .keyLengthField = -1});
  }
  log.Add({.operation = 29, .data = "", .key = ""});
  for (int i = 0; i < 5; ++i) log.Add(insert);
  // The layout of the entries before, but a data length that is refused.
  Entry tooLong = insert;
  tooLong.dataLengthField = 40000;
  log.Add(tooLong);
  return log;
}

// ---------------------------------------------------------------------------
// Outcomes

struct Outcome {
  size_t entriesRead = 0;
  int errorCode = 0;    // 0: the clean end of the log
  std::string problem;  // the first thing found wrong in the state, if any
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{entries read " << o.entriesRead << ", error " << o.errorCode;
  if (!o.problem.empty()) os << ", " << o.problem;
  return os << "}";
}

// What is wrong in runState after `e` was read; empty when nothing is.
std::string EntryMismatch(const Entry& e) {
  const RunState& rs = runState;
  if (rs.entry.operation != e.operation) return "operation";
  if (rs.entry.keyNumber != e.keyNumber) return "key number";
  if (memcmp(rs.entry.position, e.position.data(), 4) != 0) return "position";
  if (rs.entry.dataLength != e.data.size()) return "data length";
  if (memcmp(rs.data, e.data.data(), e.data.size()) != 0) return "data";
  if (rs.data[e.data.size()] != 0) return "data terminator";
  if (rs.entry.keyLength != e.KeyLength()) return "key length";
  size_t keyBytes = e.KeyLength() > 0 ? static_cast<size_t>(e.KeyLength()) : 0;
  if (memcmp(rs.key, e.key.data(), keyBytes) != 0) return "key";
  if (rs.key[keyBytes] != 0) return "key terminator";
  return "";
}

// Opens kLogName and reads entries as the driver does until the end or an error,
// checking each entry read against `log` and the data length after a failure.
// With `skipFirst`, the first entries are passed with SkipLogEntries and only
// the rest are read and compared.
Outcome ReadWithTheReader(const Log& log, int64_t skipFirst = 0) {
  RunState& rs = runState;
  rs.logFileName = kLogName;
  rs.errorCode = 0;
  rs.moreEntries = 1;
  rs.entry.dataLength = kEarlierDataLength;
  Outcome out;
  if (OpenLogFile() != 0) {
    out.errorCode = rs.errorCode;
    if (rs.errorCode == 0) out.problem = "OpenLogFile failed without an error code";
    CloseBufferedFile(&rs.logFile);
    return out;
  }
  uint16_t lastDataLength = kEarlierDataLength;
  if (skipFirst > 0) {
    int64_t skipped = SkipLogEntries(skipFirst);
    out.entriesRead = static_cast<size_t>(skipped);
    if (rs.errorCode != 0 || skipped < skipFirst) {
      out.errorCode = rs.errorCode;
      if (rs.errorCode == 0 && rs.moreEntries != 0) out.problem = "a skip stopped without a reason";
      CloseBufferedFile(&rs.logFile);
      return out;
    }
    lastDataLength = rs.entry.dataLength;
  }
  for (;;) {
    int result = ReadLogEntry();
    if (result != 0) {
      out.errorCode = rs.errorCode;
      if (rs.errorCode == 0) out.problem = "ReadLogEntry failed without an error code";
      if (rs.entry.dataLength != lastDataLength) out.problem = "data length of a failed entry";
      break;
    }
    if (rs.errorCode != 0) {
      out.problem = "error code set by a successful read";
      break;
    }
    if (rs.moreEntries == 0) break;
    if (out.entriesRead == log.entries.size()) {
      out.problem = "an entry read past the last one";
      break;
    }
    const Entry& e = log.entries[out.entriesRead];
    std::string mismatch = EntryMismatch(e);
    if (!mismatch.empty()) {
      out.problem = "entry " + std::to_string(out.entriesRead) + ": " + mismatch;
      break;
    }
    lastDataLength = static_cast<uint16_t>(e.data.size());
    ++out.entriesRead;
  }
  CloseBufferedFile(&rs.logFile);
  return out;
}

FakeFile Medium(std::string_view bytes, std::set<size_t> bad = {},
                BadRead badRead = BadRead::kBytesBefore) {
  return {.bytes = std::string(bytes), .badBytes = std::move(bad), .badRead = badRead};
}

// The outcome of reading the file the plain way, field by field.
Outcome ReferenceOutcome(const FakeFile& medium) {
  ExactOutcome exact = ReadLogExactly(medium);
  return {exact.entriesRead, exact.errorCode, ""};
}

// The outcome of reading `log` cut to `cut` bytes, from where its entries lie.
Outcome CutOutcome(const Log& log, size_t cut) {
  if (cut < 8) return {0, kErrNoHeader, ""};
  for (size_t i = 0; i < log.entries.size(); ++i) {
    if (cut <= log.starts[i]) return {i, 0, ""};
    if (cut >= log.rejectedFrom[i]) return {i, kErrDataTooLong, ""};
    // The two trailing bytes may be missing.
    if (cut < log.bodyEnds[i]) return {i, kErrUnexpectedEof, ""};
  }
  return {log.entries.size(), 0, ""};
}

// Returns how often each outcome's error code came up.
std::map<int, int> ExpectEveryCut(const Log& log, int64_t skipFirst = 0) {
  HostScope scope;
  FakeFile& file = scope.host().files[kLogName];
  file.bytes = log.bytes;
  std::map<int, int> seen;
  int failures = 0;
  // From the whole log down, so that each cut is a cheap resize.
  for (size_t cut = log.bytes.size() + 1; cut-- > 0;) {
    file.bytes.resize(cut);
    Outcome expected = CutOutcome(log, cut);
    Outcome reference = ReferenceOutcome(Medium(std::string_view(log.bytes).substr(0, cut)));
    if (reference != expected) {
      ADD_FAILURE() << "the reference reader gives " << reference << " at cut " << cut;
      return seen;
    }
    Outcome actual = ReadWithTheReader(log, skipFirst);
    EXPECT_EQ(actual, expected) << "log cut to " << cut << " of " << log.bytes.size() << " bytes, "
                                << skipFirst << " entries skipped";
    if (actual != expected && ++failures == 5) return seen;
    ++seen[expected.errorCode];
  }
  return seen;
}

// Reads the log from a medium with each set of bad bytes in turn, and compares
// the outcome with that of exact reads. Returns how often each error code came up.
std::map<int, int> ExpectSameOnDamagedMedium(const Log& log, BadRead badRead,
                                             const std::vector<std::set<size_t>>& badSets,
                                             int64_t skipFirst = 0) {
  HostScope scope;
  FakeFile& file = scope.host().files[kLogName];
  file.bytes = log.bytes;
  file.badRead = badRead;
  std::map<int, int> seen;
  int failures = 0;
  for (const std::set<size_t>& bad : badSets) {
    file.badBytes = bad;
    Outcome expected = ReferenceOutcome(file);
    Outcome actual = ReadWithTheReader(log, skipFirst);
    if (actual != expected) {
      std::string where;
      for (size_t b : bad) where.append(1, ' ').append(std::to_string(b));
      ADD_FAILURE() << "bad bytes" << where << " of " << log.bytes.size() << ", "
                    << (badRead == BadRead::kNothing ? "failing reads return nothing"
                                                     : "failing reads return what comes before")
                    << ", " << skipFirst << " entries skipped: " << actual << ", exact reads give "
                    << expected;
      if (++failures == 5) return seen;
    }
    ++seen[expected.errorCode];
  }
  return seen;
}

// One bad byte at every offset of the log.
std::vector<std::set<size_t>> EveryOffset(const Log& log) {
  std::vector<std::set<size_t>> sets;
  for (size_t at = 0; at < log.bytes.size(); ++at) sets.push_back({at});
  return sets;
}

// Sets of two to five bad bytes at random offsets, and runs of bad bytes as a
// failing sector or page makes them.
std::vector<std::set<size_t>> ScatteredAndRuns(const Log& log, int count) {
  std::vector<std::set<size_t>> sets;
  unsigned state = 7;
  auto next = [&state](size_t bound) {
    state = state * 1103515245u + 12345u;
    return static_cast<size_t>((state >> 4) % bound);
  };
  size_t size = log.bytes.size();
  for (int i = 0; i < count; ++i) {
    std::set<size_t> bad;
    size_t n = 2 + next(4);
    while (bad.size() < n) bad.insert(next(size));
    sets.push_back(bad);
  }
  for (size_t run : {512u, 4096u}) {
    for (size_t start = 0; start < size; start += run) {
      std::set<size_t> bad;
      for (size_t b = start; b < std::min(size, start + run); ++b) bad.insert(b);
      sets.push_back(bad);
    }
  }
  return sets;
}

constexpr BadRead kBothBehaviours[] = {BadRead::kBytesBefore, BadRead::kNothing};

// Every outcome of a sweep, so that a sweep cannot pass by missing some.
using Seen = std::vector<int>;
Seen Codes(const std::map<int, int>& seen) {
  Seen codes;
  for (const auto& [code, count] : seen) codes.push_back(code);
  return codes;
}

// ---------------------------------------------------------------------------
// The whole log, cut short and failing at every offset

TEST(LogReaderSweepTest, WholeLogsReadCompletely) {
  for (const Log& log : {SmallVariedLog(), BigLog()}) {
    HostScope scope;
    scope.host().files[kLogName].bytes = log.bytes;
    EXPECT_EQ(ReadWithTheReader(log), (Outcome{log.entries.size(), 0, ""}));
    EXPECT_EQ(ReferenceOutcome(Medium(log.bytes)), (Outcome{log.entries.size(), 0, ""}));
  }
  EXPECT_GT(BigLog().bytes.size(), BufferedFile::kReadAhead);
}

TEST(LogReaderSweepTest, SmallLogCutAtEveryLength) {
  EXPECT_EQ(Codes(ExpectEveryCut(SmallVariedLog())), (Seen{0, kErrUnexpectedEof, kErrNoHeader}));
}

// A bad byte inside the unused header bytes, a skipped block or the trailing
// bytes goes unnoticed; one in a later entry does not stop the earlier ones.
TEST(LogReaderSweepTest, SmallLogWithABadByteAtEveryOffset) {
  const Log log = SmallVariedLog();
  EXPECT_EQ(Codes(ExpectSameOnDamagedMedium(log, BadRead::kBytesBefore, EveryOffset(log))),
            (Seen{0, kErrUnexpectedEof, kErrIo, kErrNoHeader}));
  EXPECT_EQ(Codes(ExpectSameOnDamagedMedium(log, BadRead::kNothing, EveryOffset(log))),
            (Seen{0, kErrUnexpectedEof, kErrIo}));
}

TEST(LogReaderSweepTest, SmallLogWithScatteredBadBytes) {
  const Log log = SmallVariedLog();
  for (BadRead badRead : kBothBehaviours) {
    ExpectSameOnDamagedMedium(log, badRead, ScatteredAndRuns(log, 3000));
  }
}

TEST(LogReaderSweepTest, TooLongDataCutAtEveryLength) {
  EXPECT_EQ(Codes(ExpectEveryCut(LogEndingInTooLongData())),
            (Seen{0, kErrUnexpectedEof, kErrNoHeader, kErrDataTooLong}));
}

TEST(LogReaderSweepTest, TooLongDataWithABadByteAtEveryOffset) {
  const Log log = LogEndingInTooLongData();
  EXPECT_EQ(Codes(ExpectSameOnDamagedMedium(log, BadRead::kBytesBefore, EveryOffset(log))),
            (Seen{kErrUnexpectedEof, kErrIo, kErrNoHeader, kErrDataTooLong}));
  EXPECT_EQ(Codes(ExpectSameOnDamagedMedium(log, BadRead::kNothing, EveryOffset(log))),
            (Seen{kErrUnexpectedEof, kErrIo, kErrDataTooLong}));
}

// Skipped entries end and fail where read ones would, whatever the entries
// before them looked like.
TEST(LogReaderSweepTest, SkippedEntriesCutAtEveryLengthOrWithABadByte) {
  const Log log = RepeatingLayoutsLog();
  for (int64_t skip : {int64_t{1}, int64_t{8}, int64_t{17}, INT64_MAX}) {
    EXPECT_EQ(Codes(ExpectEveryCut(log, skip)),
              (Seen{0, kErrUnexpectedEof, kErrNoHeader, kErrDataTooLong}));
    for (BadRead badRead : kBothBehaviours) {
      ExpectSameOnDamagedMedium(log, badRead, EveryOffset(log), skip);
    }
  }
  for (const Log& other : {SmallVariedLog(), BigLog()}) {
    ExpectEveryCut(other, INT64_MAX);
    ExpectSameOnDamagedMedium(other, BadRead::kBytesBefore, ScatteredAndRuns(other, 300),
                              INT64_MAX);
  }
}

// What the skip measures it checks as a read would: a data length above 32768
// and a key above 255 bytes are errors also where the bytes that they claim are
// there, and an entry whose skipped block is not the one of the entry before
// is measured anew, also where its bytes would pass for the lengths of the one
// before at the places where those stand.
TEST(LogReaderSweepTest, SkipChecksEveryEntryItMeasures) {
  const Entry before = {.operation = 2, .data = "abc", .key = "k", .skipLength = 2};
  const Entry after = {.operation = 4, .data = "after", .key = "AFTER"};
  // Where the claimed data would end, a key length of 0.
  std::string claimed = Pattern(40100, 8);
  claimed[40000] = claimed[40001] = '\0';
  Log tooLongData;
  tooLongData.Add(before);
  tooLongData.Add({.operation = 3, .data = claimed, .dataLengthField = 40000});
  tooLongData.Add(after);
  Log tooLongKey;
  tooLongKey.Add(before);
  tooLongKey.Add({.operation = 2, .data = "d", .key = Pattern(300, 9)});
  tooLongKey.Add(after);
  // Without a skipped block, the second entry's data holds the lengths of the
  // first one where they would stand with its skipped block of 2 bytes.
  Log otherSkip;
  otherSkip.Add(before);
  otherSkip.Add({.operation = 2, .data = std::string("\x03\x00xyz\x01\x00tail", 11), .key = "q"});
  otherSkip.Add(after);
  const struct {
    const char* what;
    const Log& log;
    int error;  // of the second entry
  } cases[] = {
      {"data above 32768", tooLongData, kErrDataTooLong},
      {"key above 255", tooLongKey, kErrUnexpectedEof},
      {"another skipped block", otherSkip, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int64_t skip : {int64_t{1}, int64_t{2}, int64_t{3}, INT64_MAX}) {
      SCOPED_TRACE(skip);
      EXPECT_EQ(Codes(ExpectSameOnDamagedMedium(c.log, BadRead::kBytesBefore, {{}}, skip)),
                (Seen{c.error}));
    }
  }
}

TEST(LogReaderSweepTest, BigLogCutAtEveryLength) {
  EXPECT_EQ(Codes(ExpectEveryCut(BigLog())), (Seen{0, kErrUnexpectedEof, kErrNoHeader}));
}

// Bad bytes before, across and after the read-ahead's block boundaries.
TEST(LogReaderSweepTest, BigLogWithABadByteAtEveryOffset) {
  const Log log = BigLog();
  EXPECT_EQ(Codes(ExpectSameOnDamagedMedium(log, BadRead::kBytesBefore, EveryOffset(log))),
            (Seen{0, kErrUnexpectedEof, kErrIo, kErrNoHeader}));
  EXPECT_EQ(Codes(ExpectSameOnDamagedMedium(log, BadRead::kNothing, EveryOffset(log))),
            (Seen{0, kErrUnexpectedEof, kErrIo}));
}

TEST(LogReaderSweepTest, BigLogWithScatteredBadBytes) {
  const Log log = BigLog();
  for (BadRead badRead : kBothBehaviours) {
    ExpectSameOnDamagedMedium(log, badRead, ScatteredAndRuns(log, 1000));
  }
}

// ---------------------------------------------------------------------------
// Opening and the header

TEST(OpenLogFileTest, ReportsFilesThatCannotBeOpened) {
  HostScope scope;
  runState.logFileName = kLogName;
  EXPECT_EQ(OpenLogFile(), -1);
  EXPECT_EQ(runState.errorCode, kErrOpen);
  EXPECT_EQ(runState.openError, ENOENT);

  runState.errorCode = 0;
  scope.host().files[kLogName] = {.bytes = LogHeaderBytes(), .badBytes = {}, .locked = true};
  EXPECT_EQ(OpenLogFile(), -1);
  EXPECT_EQ(runState.errorCode, kErrOpen);
  EXPECT_EQ(runState.openError, EWOULDBLOCK);
  EXPECT_EQ(scope.host().OpenHandles(), 0u);
}

TEST(OpenLogFileTest, OpensByTheExactName) {
  HostScope scope;
  scope.host().files["\\logs\\cust.log"].bytes = LogHeaderBytes();
  runState.logFileName = kLogName;
  EXPECT_EQ(OpenLogFile(), -1);
  EXPECT_EQ(runState.errorCode, kErrOpen);
  EXPECT_EQ(scope.host().openedNames, std::vector<std::string>{kLogName});
}

struct HeaderCase {
  const char* what;
  std::string bytes;
  long badByte;       // -1 for none
  int expectedError;  // 0: opened; where failing reads return what comes before
  int expectedErrorReturningNothing = -1;  // where they return nothing; -1: the same
};

TEST(OpenLogFileTest, ChecksTheFirstEightBytes) {
  const std::string good = LogHeaderBytes();
  auto with = [&](size_t offset, std::string_view replacement) {
    std::string h = good;
    h.replace(offset, replacement.size(), replacement);
    return h;
  };
  std::vector<HeaderCase> cases = {
      {"accepted header", good, -1, 0},
      {"unused bytes are not checked", with(8, std::string(32, '\xFF')), -1, 0},
      {"bad first byte", good, 0, kErrIo},
      {"bad sixth byte", good, 5, kErrNoHeader, kErrIo},
      {"bad byte after the checked bytes", good, 8, 0},
      {"bad last unused byte", good, 39, 0},
      {"lower-case magic", with(0, "klog"), -1, kErrBadHeader},
      {"other magic", with(0, "KLOF"), -1, kErrBadHeader},
      {"version 5.11", with(6, "\x0B"), -1, kErrBadHeader},
      {"version 4.10", with(4, "\x04"), -1, kErrBadHeader},
      {"version 6.10", with(4, "\x06"), -1, kErrBadHeader},
      {"version 10.5", with(4, std::string("\x0A\x00\x05\x00", 4)), -1, kErrBadHeader},
      {"version 261.10", with(5, "\x01"), -1, kErrBadHeader},
      {"version 5.266", with(7, "\x01"), -1, kErrBadHeader},
  };
  for (size_t size = 0; size < 8; ++size) {
    cases.push_back({"short header", good.substr(0, size), -1, kErrNoHeader});
  }
  for (const HeaderCase& c : cases) {
    for (BadRead badRead : kBothBehaviours) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes" +
                   (badRead == BadRead::kNothing ? ", failing reads return nothing" : ""));
      int expected = badRead == BadRead::kNothing && c.expectedErrorReturningNothing >= 0
                         ? c.expectedErrorReturningNothing
                         : c.expectedError;
      HostScope scope;
      FakeFile& file = scope.host().files[kLogName];
      file.bytes = c.bytes;
      if (c.badByte >= 0) file.badBytes = {static_cast<size_t>(c.badByte)};
      file.badRead = badRead;
      runState.logFileName = kLogName;
      EXPECT_EQ(OpenLogFile(), expected == 0 ? 0 : -1);
      EXPECT_EQ(runState.errorCode, expected);
      CloseBufferedFile(&runState.logFile);
    }
  }
}

TEST(OpenLogFileTest, ShortHeaderWithValidStartHasNoEntries) {
  for (size_t size = 8; size <= 40; ++size) {
    SCOPED_TRACE(size);
    HostScope scope;
    std::string bytes = LogHeaderBytes().substr(0, size);
    scope.host().files[kLogName].bytes = bytes;
    runState.logFileName = kLogName;
    runState.moreEntries = 1;
    ASSERT_EQ(OpenLogFile(), 0);
    EXPECT_EQ(ReadLogEntry(), 0);
    EXPECT_EQ(runState.moreEntries, 0);
    EXPECT_EQ(runState.errorCode, 0);
    CloseBufferedFile(&runState.logFile);
  }
}

// ---------------------------------------------------------------------------
// Single entries

// Install() puts a log of `entries` after a valid header in place, with the data
// and key buffers filled with kUntouched and an earlier data length; Open()
// opens it.
class EntryTest : public ::testing::Test {
 protected:
  FakeFile& Install(const std::vector<Entry>& entries) {
    std::string bytes = LogHeaderBytes();
    for (const Entry& e : entries) AppendEntry(&bytes, e);
    return InstallBytes(bytes);
  }
  FakeFile& InstallBytes(const std::string& bytes) {
    FakeFile& file = scope_.host().files[kLogName];
    file.bytes = bytes;
    runState.logFileName = kLogName;
    runState.moreEntries = 1;
    runState.entry.dataLength = kEarlierDataLength;
    memset(runState.data, kUntouched, sizeof runState.data);
    memset(runState.key, kUntouched, sizeof runState.key);
    return file;
  }
  void Open() {
    ASSERT_EQ(OpenLogFile(), 0);
    ASSERT_EQ(runState.errorCode, 0);
  }
  void TearDown() override { CloseBufferedFile(&runState.logFile); }

  static bool Untouched(const uint8_t* from, const uint8_t* to) {
    return std::all_of(from, to, [](uint8_t b) { return b == kUntouched; });
  }

  HostScope scope_;
};

TEST_F(EntryTest, DecodesTheHead) {
  Install({{.operation = 0x1234, .keyNumber = -1, .position = {0x34, 0x12, 0x00, 0x00}},
           {.operation = -2, .keyNumber = 127, .position = {0xFF, 0x00, 0x80, 0x01}},
           {.operation = 3, .keyNumber = -128}});
  Open();
  ASSERT_EQ(ReadLogEntry(), 0);
  EXPECT_EQ(runState.entry.operation, 0x1234);
  EXPECT_EQ(runState.entry.keyNumber, -1);
  EXPECT_EQ(std::vector<uint8_t>(runState.entry.position, runState.entry.position + 4),
            (std::vector<uint8_t>{0x34, 0x12, 0x00, 0x00}));
  ASSERT_EQ(ReadLogEntry(), 0);
  EXPECT_EQ(runState.entry.operation, -2);
  EXPECT_EQ(runState.entry.keyNumber, 127);
  EXPECT_EQ(std::vector<uint8_t>(runState.entry.position, runState.entry.position + 4),
            (std::vector<uint8_t>{0xFF, 0x00, 0x80, 0x01}));
  ASSERT_EQ(ReadLogEntry(), 0);
  EXPECT_EQ(runState.entry.keyNumber, -128);
  EXPECT_EQ(runState.moreEntries, 1);
}

TEST_F(EntryTest, TerminatesDataAndKeyAndLeavesTheBytesBehind) {
  Install({{.operation = 2, .data = "abc", .key = "xy"}});
  Open();
  ASSERT_EQ(ReadLogEntry(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(runState.data), 4), std::string("abc\0", 4));
  EXPECT_TRUE(Untouched(runState.data + 4, std::end(runState.data)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(runState.key), 3), std::string("xy\0", 3));
  EXPECT_TRUE(Untouched(runState.key + 3, std::end(runState.key)));
  EXPECT_EQ(runState.entry.dataLength, 3);
  EXPECT_EQ(runState.entry.keyLength, 2);
}

TEST_F(EntryTest, EmptyDataAndNoKey) {
  // A key length of 0 or below reads no key: each next entry follows directly.
  Install({{.operation = 2, .data = "", .key = ""},
           {.operation = 2, .data = "", .key = "", .keyLengthField = -1},
           {.operation = 2, .data = "", .key = "", .keyLengthField = -32768}});
  Open();
  for (int16_t keyLength : {0, -1, -32768}) {
    SCOPED_TRACE(keyLength);
    memset(runState.data, kUntouched, sizeof runState.data);
    memset(runState.key, kUntouched, sizeof runState.key);
    ASSERT_EQ(ReadLogEntry(), 0);
    EXPECT_EQ(runState.entry.dataLength, 0);
    EXPECT_EQ(runState.entry.keyLength, keyLength);
    EXPECT_EQ(runState.data[0], 0);
    EXPECT_TRUE(Untouched(runState.data + 1, std::end(runState.data)));
    EXPECT_EQ(runState.key[0], 0);
    EXPECT_TRUE(Untouched(runState.key + 1, std::end(runState.key)));
  }
  EXPECT_EQ(runState.moreEntries, 1);
}

TEST_F(EntryTest, LongestDataAndKey) {
  const std::string data = Pattern(32768, 9);
  const std::string key = Pattern(255, 10);
  Install({{.operation = 2, .data = data, .key = key}});
  Open();
  ASSERT_EQ(ReadLogEntry(), 0);
  EXPECT_EQ(runState.entry.dataLength, 32768);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(runState.data), 32768), data);
  EXPECT_EQ(runState.data[32768], 0);
  EXPECT_EQ(runState.entry.keyLength, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(runState.key), 255), key);
  EXPECT_EQ(runState.key[255], 0);
}

TEST_F(EntryTest, SkipsTheLongestSkippedBlock) {
  Install({{.operation = 2, .data = "first", .key = "1", .skipLength = 65535},
           {.operation = 3, .data = "second", .key = "2", .skipLength = 65535}});
  Open();
  ASSERT_EQ(ReadLogEntry(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(runState.data)), "first");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(runState.key)), "1");
  ASSERT_EQ(ReadLogEntry(), 0);
  EXPECT_EQ(runState.entry.operation, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(runState.data)), "second");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(runState.key)), "2");
  ASSERT_EQ(ReadLogEntry(), 0);
  EXPECT_EQ(runState.moreEntries, 0);
  EXPECT_EQ(runState.errorCode, 0);
}

TEST_F(EntryTest, CleanEndChangesNothing) {
  Install({{.operation = 4, .keyNumber = 3, .position = {1, 2, 3, 4}, .data = "abc", .key = "k"}});
  Open();
  ASSERT_EQ(ReadLogEntry(), 0);
  const LogEntry before = runState.entry;
  std::vector<uint8_t> data(std::begin(runState.data), std::end(runState.data));
  std::vector<uint8_t> key(std::begin(runState.key), std::end(runState.key));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ReadLogEntry(), 0);
    EXPECT_EQ(runState.moreEntries, 0);
    EXPECT_EQ(runState.errorCode, 0);
    EXPECT_EQ(memcmp(&runState.entry, &before, sizeof before), 0);
    EXPECT_EQ(std::vector<uint8_t>(std::begin(runState.data), std::end(runState.data)), data);
    EXPECT_EQ(std::vector<uint8_t>(std::begin(runState.key), std::end(runState.key)), key);
  }
}

TEST_F(EntryTest, TrailingBytesMayBeMissingAtTheEnd) {
  std::string whole = LogHeaderBytes();
  AppendEntry(&whole, {.operation = 2, .data = "abc", .key = "k"});
  for (size_t missing : {0, 1, 2}) {
    SCOPED_TRACE(missing);
    InstallBytes(whole.substr(0, whole.size() - missing));
    Open();
    ASSERT_EQ(ReadLogEntry(), 0);
    EXPECT_EQ(runState.entry.dataLength, 3);
    EXPECT_EQ(runState.moreEntries, 1);
    EXPECT_EQ(ReadLogEntry(), 0);
    EXPECT_EQ(runState.moreEntries, 0);
    EXPECT_EQ(runState.errorCode, 0);
    CloseBufferedFile(&runState.logFile);
  }
}

TEST_F(EntryTest, DataLengthAbove32768IsRejectedBeforeTheData) {
  for (int32_t length : {32769, 40000, 65535}) {
    SCOPED_TRACE(length);
    // The file ends right after the length field: the length alone decides.
    std::string bytes = LogHeaderBytes();
    AppendEntry(&bytes, {.operation = 2, .data = "", .key = "", .dataLengthField = length});
    InstallBytes(bytes.substr(0, bytes.size() - 4));
    Open();
    EXPECT_EQ(ReadLogEntry(), -1);
    EXPECT_EQ(runState.errorCode, kErrDataTooLong);
    EXPECT_EQ(runState.entry.dataLength, kEarlierDataLength);
    EXPECT_TRUE(Untouched(runState.data, std::end(runState.data)));
    CloseBufferedFile(&runState.logFile);
    runState.errorCode = 0;
  }
}

TEST_F(EntryTest, KeyLengthAbove255IsAnUnexpectedEndBeforeTheKey) {
  for (int32_t length : {256, 300, 32767}) {
    SCOPED_TRACE(length);
    Install({{.operation = 2, .data = "abc", .key = Pattern(300, 11), .keyLengthField = length}});
    Open();
    EXPECT_EQ(ReadLogEntry(), -1);
    EXPECT_EQ(runState.errorCode, kErrUnexpectedEof);
    EXPECT_EQ(runState.entry.dataLength, kEarlierDataLength);
    EXPECT_TRUE(Untouched(runState.key, std::end(runState.key)));
    CloseBufferedFile(&runState.logFile);
    runState.errorCode = 0;
  }
}

TEST_F(EntryTest, FailedEntryKeepsTheEarlierDataLength) {
  std::string bytes = LogHeaderBytes();
  AppendEntry(&bytes, {.operation = 2, .data = "12345", .key = "k"});
  size_t secondData = bytes.size() + 22 + 2;
  AppendEntry(&bytes, {.operation = 3, .data = Pattern(100, 12), .key = "k"});
  // Cut in the middle of the second entry's data.
  InstallBytes(bytes.substr(0, secondData + 50));
  Open();
  ASSERT_EQ(ReadLogEntry(), 0);
  EXPECT_EQ(runState.entry.dataLength, 5);
  EXPECT_EQ(ReadLogEntry(), -1);
  EXPECT_EQ(runState.errorCode, kErrUnexpectedEof);
  EXPECT_EQ(runState.entry.dataLength, 5);
}

struct BrokenEntryCase {
  const char* what;
  size_t keep;                             // bytes of the log kept
  long badByte;                            // -1 for none
  int expectedError;                       // where failing reads return what comes before
  int expectedErrorReturningNothing = -1;  // where they return nothing; -1: the same
};

TEST_F(EntryTest, ReportsBrokenEntries) {
  // Header 40 bytes, then one entry: head 40-61, skipped block 62-65, data length
  // 66-67, data 68-71, key length 72-73, key 74-75, trailing bytes 76-77.
  std::string bytes = LogHeaderBytes();
  AppendEntry(&bytes, {.operation = 2, .data = "DATA", .key = "KY", .skipLength = 4});
  ASSERT_EQ(bytes.size(), 78u);
  bytes += std::string("\x02\x00", 2);  // the start of a second head
  const std::vector<BrokenEntryCase> cases = {
      {"nothing after the header", 40, -1, 0},
      {"one byte of the head", 41, -1, kErrUnexpectedEof},
      {"21 bytes of the head", 61, -1, kErrUnexpectedEof},
      {"bad byte at the head", 78, 40, kErrIo},
      {"bad byte inside the head", 78, 50, kErrUnexpectedEof, kErrIo},
      {"end inside the skipped block", 64, -1, kErrUnexpectedEof},
      {"bad byte inside the skipped block", 78, 63, 0},
      {"end before the data length", 66, -1, kErrUnexpectedEof},
      {"one byte of the data length", 67, -1, kErrUnexpectedEof},
      {"bad byte at the data length", 78, 66, kErrUnexpectedEof},
      {"end inside the data", 70, -1, kErrUnexpectedEof},
      {"bad byte at the data", 78, 68, kErrUnexpectedEof},
      {"bad byte inside the data", 78, 70, kErrUnexpectedEof},
      {"end before the key length", 72, -1, kErrUnexpectedEof},
      {"one byte of the key length", 73, -1, kErrUnexpectedEof},
      {"end before the key", 74, -1, kErrUnexpectedEof},
      {"end inside the key", 75, -1, kErrUnexpectedEof},
      {"bad byte inside the key", 78, 75, kErrUnexpectedEof},
      {"no trailing bytes", 76, -1, 0},
      // The trailing bytes are skipped, not read.
      {"bad byte in the trailing bytes", 78, 76, 0},
      {"bad byte at the next head", 80, 78, kErrIo},
  };
  for (const BrokenEntryCase& c : cases) {
    for (BadRead badRead : kBothBehaviours) {
      SCOPED_TRACE(std::string(c.what) +
                   (badRead == BadRead::kNothing ? ", failing reads return nothing" : ""));
      int expected = badRead == BadRead::kNothing && c.expectedErrorReturningNothing >= 0
                         ? c.expectedErrorReturningNothing
                         : c.expectedError;
      FakeFile& file = InstallBytes(bytes.substr(0, c.keep));
      file.badBytes.clear();
      if (c.badByte >= 0) file.badBytes.insert(static_cast<size_t>(c.badByte));
      file.badRead = badRead;
      Open();
      int result = ReadLogEntry();
      // A complete entry is followed by the end of the log or by the failure.
      if (result == 0 && runState.moreEntries == 1) result = ReadLogEntry();
      EXPECT_EQ(result, expected == 0 ? 0 : -1);
      EXPECT_EQ(runState.errorCode, expected);
      EXPECT_EQ(runState.moreEntries, expected == 0 ? 0 : 1);
      CloseBufferedFile(&runState.logFile);
      runState.errorCode = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// BufferedFile on its own

// Reads and skips of many sizes, in a fixed mixed order, must answer exactly as
// the same calls on the file without a read-ahead would, also on a damaged medium
// of either behaviour.
TEST(LogFileTest, AnswersAsReadsOfTheExactSizeWould) {
  const std::string bytes = Pattern(2500000, 13);
  const size_t sizes[] = {1, 2, 7, 22, 100, 4096, 65535, 65536, 65537, 70000, 140000, 3};
  const uint32_t skips[] = {0, 1, 2, 1000, 65535, 65536, 100000, 5};
  const std::set<size_t> badSets[] = {{},
                                      {0},
                                      {1},
                                      {21},
                                      {65535},
                                      {65536},
                                      {65537},
                                      {100000},
                                      {131072},
                                      {200003},
                                      {1000003},
                                      {2000000},
                                      {70, 90000, 90001, 1500000}};
  auto file = std::make_unique<BufferedFile>();
  std::vector<uint8_t> got(140000);
  std::vector<uint8_t> want(140000);
  for (BadRead badRead : kBothBehaviours) {
    for (const std::set<size_t>& bad : badSets) {
      SCOPED_TRACE("first bad byte " + (bad.empty() ? "none" : std::to_string(*bad.begin())) +
                   (badRead == BadRead::kNothing ? ", failing reads return nothing" : ""));
      HostScope scope;
      FakeFile& medium = scope.host().files[kLogName];
      medium = Medium(bytes, bad, badRead);
      int handle = -1;
      uint64_t size = 0;
      ASSERT_EQ(scope.host().Open(kLogName, true, &handle, &size), 0);
      AttachBufferedFile(file.get(), handle, size);
      ExactReads exact(medium);
      unsigned state = 1;
      for (int step = 0; step < 60; ++step) {
        state = state * 1103515245u + 12345u;
        if ((state >> 16) % 3 == 0) {
          uint32_t count = skips[(state >> 8) % std::size(skips)];
          SkipBuffered(file.get(), count);
          exact.Skip(count);
        } else {
          size_t size = sizes[(state >> 8) % std::size(sizes)];
          size_t count = 0;
          long n = ReadBuffered(file.get(), got.data(), size, &count) == 0
                       ? static_cast<long>(count)
                       : -1;
          ASSERT_EQ(n, exact.Read(size, want.data())) << "step " << step << ", size " << size;
          if (n > 0) {
            ASSERT_EQ(memcmp(got.data(), want.data(), static_cast<size_t>(n)), 0)
                << "step " << step;
          }
        }
      }
      CloseBufferedFile(file.get());
      EXPECT_EQ(scope.host().OpenHandles(), 0u);
    }
  }
}

// A log that the first read-ahead holds to its end, as big as the file was at
// the open, costs that one read: the reads past its end are answered from it.
// One whose block ends short of that size may end at a bad byte: the read past
// it is made by itself and finds out.
TEST(LogFileTest, ALogInOneBlockCostsOneRead) {
  for (const Log& log : {Log{}, SmallVariedLog()}) {
    HostScope scope;
    scope.host().files[kLogName].bytes = log.bytes;
    EXPECT_EQ(ReadWithTheReader(log), (Outcome{log.entries.size(), 0, ""}));
    EXPECT_EQ(scope.host().readCount, 1) << log.bytes.size() << " bytes";
  }
  const Log log = SmallVariedLog();
  HostScope scope;
  FakeFile& medium = scope.host().files[kLogName];
  medium = Medium(log.bytes, {log.starts[2] + 5}, BadRead::kBytesBefore);
  EXPECT_EQ(ReadWithTheReader(log), (Outcome{2, kErrUnexpectedEof, ""}));
  EXPECT_EQ(ReferenceOutcome(medium), (Outcome{2, kErrUnexpectedEof, ""}));
  EXPECT_GT(scope.host().readCount, 1);
}

// A failed read-ahead says only that a bad byte lies somewhere in its block:
// the reads inside the block are each made by itself, of exactly its size, not
// after another read-ahead over the same bad block.
TEST(LogFileTest, ReadsInsideAFailedBlockAreMadeExactly) {
  HostScope scope;
  FakeFile& medium = scope.host().files[kLogName];
  medium = Medium(Pattern(3 * BufferedFile::kReadAhead, 9), {BufferedFile::kReadAhead - 10},
                  BadRead::kNothing);
  int handle = -1;
  uint64_t size = 0;
  ASSERT_EQ(scope.host().Open(kLogName, true, &handle, &size), 0);
  auto file = std::make_unique<BufferedFile>();
  AttachBufferedFile(file.get(), handle, size);
  uint8_t got[100];
  size_t count = 0;
  ASSERT_EQ(ReadBuffered(file.get(), got, 10, &count), 0);  // the read-ahead, then the read itself
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(scope.host().readCount, 2);
  for (long reads = 3; file->position + sizeof got < BufferedFile::kReadAhead - 10; ++reads) {
    ASSERT_EQ(ReadBuffered(file.get(), got, sizeof got, &count), 0);
    ASSERT_EQ(count, sizeof got);
    ASSERT_EQ(scope.host().readCount, reads) << "at " << file->position;
  }
  CloseBufferedFile(file.get());
}

}  // namespace
}  // namespace tamsel::testing

namespace tamsel::testing {
namespace {

// A closed file forgets its descriptor: a second close, as a re-read of the
// configuration makes, must not close a descriptor that is live again.
TEST(BufferedFileTest, CloseForgetsTheDescriptor) {
  HostScope scope;
  scope.host().files["F"].bytes = "abc";
  int handle = -1;
  uint64_t size = 0;
  ASSERT_EQ(TheHost().Open("F", false, &handle, &size), 0);
  auto file = std::make_unique<BufferedFile>();
  AttachBufferedFile(file.get(), handle, size);
  CloseBufferedFile(file.get());
  EXPECT_EQ(file->handle, -1);
  CloseBufferedFile(file.get());
  EXPECT_EQ(scope.host().closeCount, 1);
}

}  // namespace
}  // namespace tamsel::testing
