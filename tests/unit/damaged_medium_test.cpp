// Whole runs, listings and roll forwards, of logs on a damaged medium: what is
// printed, what the record manager is asked and the exit status must be exactly
// what reads of the exact sizes would give, for a bad byte anywhere and for both
// ways a medium fails a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "platform/buffered_file.h"
#include "run/driver.h"
#include "tests/unit/exact_reads.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"
#include "tests/unit/run_texts.h"

namespace tamsel::testing {
namespace {

constexpr const char* kLogName = "\\LOGS\\CUST.LOG";

std::string Message(int code) {
  switch (code) {
    case 3:
      return "Unexpected EOF encountered in \\LOGS\\CUST.LOG Tamsel stop!\n\n";
    case 4:
      return "Error occures during the IO operation of \\LOGS\\CUST.LOG\n\n";
    case 5:
      return "No Header in \\LOGS\\CUST.LOG\n\n";
    default:
      return "unexpected error " + std::to_string(code);
  }
}

// A log and the offset where each of its entries ends.
struct Log {
  std::string bytes = LogHeaderBytes();
  std::vector<size_t> ends = {bytes.size()};  // ends[k]: the log of its first k entries

  void Add(const LogEntryToWrite& e) {
    AppendLogEntry(&bytes, e);
    ends.push_back(bytes.size());
  }
};

// An entry with a key number, a position and a skipped block.
LogEntryToWrite Entry(int16_t op, std::string_view data, std::string_view key, int8_t keyNumber,
                      std::array<uint8_t, 4> position = {}, uint16_t skipLength = 0) {
  LogEntryToWrite e = EntryToWrite(op, data, key);
  e.entry.keyNumber = keyNumber;
  std::copy(position.begin(), position.end(), e.entry.position);
  e.skipLength = skipLength;
  return e;
}

std::string Filled(size_t size, char seed) {
  std::string s(size, seed);
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// 26 entries: past the first page break (18) and two progress lines (10, 20),
// with updates and deletes that are repositioned, an owner change, skipped
// blocks and a transaction left open at the end.
Log SmallLog() {
  static const std::string data = Filled(60, 'a');
  static const std::string key = Filled(30, 'K');
  Log log;
  log.Add(EntryToWrite(19));
  for (size_t i = 0; i < 8; ++i)
    log.Add(EntryToWrite(2, std::string_view(data).substr(0, 5 + i), "k"));
  log.Add(Entry(3, data, key, 0, {1, 2, 3, 4}, 3));
  log.Add(Entry(4, "", "x", 1, {9, 0, 0, 0}));
  log.Add(EntryToWrite(20));
  for (int i = 0; i < 5; ++i) log.Add(Entry(2, data, "", 0, {}, 1));
  LogEntryToWrite owner = Entry(29, "owner", "", -1);
  owner.entry.keyLength = -1;
  log.Add(owner);
  log.Add(Entry(32, "", key, 2));
  log.Add(EntryToWrite(19));
  for (int i = 0; i < 6; ++i) log.Add(EntryToWrite(2, "tail", "t"));
  return log;
}

// Longer than two read-ahead blocks.
Log BigLog() {
  static const std::string data = Filled(9000, 'A');
  Log log;
  for (int i = 0; i < 16; ++i) {
    log.Add(Entry(static_cast<int16_t>(i % 5 == 4 ? 3 : 2),
                  std::string_view(data).substr(0, 8000 + static_cast<size_t>(i) * 61), "key", 0,
                  {static_cast<uint8_t>(i), 0, 0, 0}, static_cast<uint16_t>(i * 7)));
  }
  return log;
}

struct RunResult {
  int status = 0;
  std::string output;
  std::vector<RecordedCall> calls;
};

// What is run: a roll forward, a listing, or a listing of the last entries
// only, whose entries before are passed.
enum class Run { kRollForward, kListing, kListingFrom };

RunResult RunOn(const FakeFile& medium, Run run, int64_t beginEntry = 0) {
  HostScope scope;
  recordManager.Reset();
  scope.host().currentDirectory = "WORK";
  scope.host().files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG";
  scope.host().files[kLogName] = medium;
  std::vector<const char*> args = {"tamsel", "cust.dat"};
  if (run != Run::kRollForward) args.push_back("/l");
  const std::string begin = "/b:" + std::to_string(beginEntry);
  if (run == Run::kListingFrom) args.push_back(begin.c_str());
  RunResult r;
  r.status = RunTamsel(static_cast<int>(args.size()), args.data());
  r.output = scope.Output();
  r.calls = recordManager.calls;
  EXPECT_EQ(scope.host().OpenHandles(), 0u);
  recordManager.Reset();
  return r;
}

// The calls agree. The abort and the close at the end offer the buffers as the
// last call left them; what a failed read put there since does not count.
bool SameCalls(const std::vector<RecordedCall>& a, const std::vector<RecordedCall>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const RecordedCall& x = a[i];
    const RecordedCall& y = b[i];
    bool finishing = i + 2 >= a.size() && (x.operation == 21 || x.operation == 1);
    if (x.operation != y.operation || x.dataLength != y.dataLength ||
        x.keyNumberBits != y.keyNumberBits || x.keyLength != y.keyLength ||
        x.blockStamp != y.blockStamp) {
      return false;
    }
    if (!finishing && (x.data != y.data || x.key != y.key)) return false;
  }
  return true;
}

// Runs the log on a medium with each bad byte in turn, under both behaviours,
// and compares each run with the clean run of the entries that exact reads get
// through, followed by the message of the error they meet.
class DamagedMediumTest : public ::testing::TestWithParam<Run> {
 protected:
  RunResult RunOn(const FakeFile& medium) {
    return testing::RunOn(medium, GetParam(), beginEntry_);
  }

  RunResult Expected(const Log& log, const ExactOutcome& exact) {
    if (exact.atOpen) return {1, kBanner + "\n" + Count(0) + "\n" + Message(exact.errorCode), {}};
    auto [it, added] = cleanRuns_.try_emplace(exact.entriesRead);
    if (added) {
      FakeFile clean{.bytes = log.bytes.substr(0, log.ends[exact.entriesRead]), .badBytes = {}};
      it->second = RunOn(clean);
    }
    RunResult r = it->second;
    if (exact.errorCode != 0) {
      EXPECT_EQ(r.output.substr(r.output.size() - kSuccess.size()), kSuccess);
      r.output.resize(r.output.size() - kSuccess.size());
      // A log that ended before the begin entry says so; one that failed does not.
      size_t early = r.output.rfind("The log ends after entry ");
      if (early != std::string::npos) r.output.resize(early);
      r.output += Message(exact.errorCode);
      r.status = 1;
    }
    return r;
  }

  void Sweep(const Log& log, const std::vector<size_t>& offsets) {
    cleanRuns_.clear();
    // The listing from the last entry passes all before it.
    beginEntry_ = static_cast<int64_t>(log.ends.size() - 1);
    std::set<int> codes;
    int failures = 0;
    for (BadRead badRead : {BadRead::kBytesBefore, BadRead::kNothing}) {
      for (size_t at : offsets) {
        FakeFile medium{.bytes = log.bytes, .badBytes = {at}, .badRead = badRead};
        ExactOutcome exact = ReadLogExactly(medium);
        codes.insert(exact.errorCode);
        RunResult want = Expected(log, exact);
        RunResult got = RunOn(medium);
        bool same = got.status == want.status && got.output == want.output &&
                    SameCalls(got.calls, want.calls);
        if (!same) {
          ADD_FAILURE() << "bad byte at " << at << " of " << log.bytes.size()
                        << (badRead == BadRead::kNothing ? ", failing reads return nothing" : "")
                        << ": exact reads get " << exact.entriesRead << " entries, error "
                        << exact.errorCode << "; status " << got.status << ", " << got.calls.size()
                        << " calls, output ends "
                        << ::testing::PrintToString(got.output.substr(
                               got.output.size() - std::min<size_t>(80, got.output.size())));
          if (++failures == 5) return;
        }
      }
    }
    // The sweep met the clean end, cut entries and failed reads alike.
    EXPECT_TRUE(codes.count(0) && codes.count(3) && codes.count(4));
  }

  std::map<size_t, RunResult> cleanRuns_;
  int64_t beginEntry_ = 0;
};

TEST_P(DamagedMediumTest, SmallLogWithABadByteAtEveryOffset) {
  const Log log = SmallLog();
  std::vector<size_t> offsets;
  for (size_t at = 0; at < log.bytes.size(); ++at) offsets.push_back(at);
  Sweep(log, offsets);
}

TEST_P(DamagedMediumTest, BigLogWithBadBytesAcrossTheReadAheadBoundaries) {
  const Log log = BigLog();
  ASSERT_GT(log.bytes.size(), 2 * BufferedFile::kReadAhead);
  std::vector<size_t> offsets;
  for (size_t at = 0; at < log.bytes.size(); at += 97) offsets.push_back(at);
  // Around the ends of the first blocks and of the entries there.
  for (size_t boundary : {BufferedFile::kReadAhead, 2 * BufferedFile::kReadAhead}) {
    for (size_t at = boundary - 300; at < boundary + 300; ++at) offsets.push_back(at);
  }
  for (size_t k = 1; k < log.ends.size(); ++k) {
    for (size_t at = log.ends[k] - 30; at < log.ends[k] + 30 && at < log.bytes.size(); ++at) {
      offsets.push_back(at);
    }
  }
  Sweep(log, offsets);
}

INSTANTIATE_TEST_SUITE_P(ListingAndRollForward, DamagedMediumTest,
                         ::testing::Values(Run::kRollForward, Run::kListing, Run::kListingFrom),
                         [](const ::testing::TestParamInfo<Run>& info) {
                           switch (info.param) {
                             case Run::kRollForward:
                               return "RollForward";
                             case Run::kListing:
                               return "Listing";
                             default:
                               return "ListingFromTheLastEntry";
                           }
                         });

}  // namespace
}  // namespace tamsel::testing
