// Runs that handle a part of a log: a roll forward up to an end entry, and a
// listing of the entries from a begin entry to an end entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "run/driver.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"
#include "tests/unit/run_texts.h"

namespace tamsel::testing {
namespace {

std::string LogOf(const std::vector<int16_t>& operations) {
  std::string log = LogHeaderBytes();
  for (int16_t op : operations) AppendLogEntry(&log, EntryToWrite(op, "record", "k"));
  return log;
}

class EntryRangeTest : public ::testing::Test {
 protected:
  void SetUp() override { recordManager.Reset(); }
  void TearDown() override { recordManager.Reset(); }

  // Runs `tamsel cust.dat` with `args` on `log`; the output after the banner.
  // The record manager answers with `statuses`, then 0.
  std::string Run(const std::string& log, std::vector<const char*> args, int* status,
                  const std::vector<int16_t>& statuses = {}) {
    // One scope at a time: the one that goes takes the host with it.
    scope_.reset();
    scope_ = std::make_unique<HostScope>();
    recordManager.Reset();
    recordManager.statuses.assign(statuses.begin(), statuses.end());
    FakeHost& host = scope_->host();
    host.currentDirectory = "WORK";
    host.files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n";
    host.files["\\LOGS\\CUST.LOG"].bytes = log;
    args.insert(args.begin(), {"tamsel", "cust.dat"});
    *status = RunTamsel(static_cast<int>(args.size()), args.data());
    const std::string& out = scope_->Output();
    EXPECT_EQ(out.substr(0, kBanner.size()), kBanner);
    EXPECT_EQ(host.OpenHandles(), 0u);
    return out.substr(kBanner.size());
  }

  std::unique_ptr<HostScope> scope_;
};

// Entries 1 to N are re-issued, then the data file is finished as at the end
// of the log: what a transaction cut by N did is undone by the abort, and said.
TEST_F(EntryRangeTest, RollForwardEndsAtTheEndEntry) {
  // 1 insert, 2 begin, 3-4 inserts, 5 end, 6-7 inserts; then, for the cases
  // that ask, an entry cut short as a crash leaves it.
  const std::vector<int16_t> log = {2, 19, 2, 2, 20, 2, 2};
  std::string cut;
  AppendLogEntry(&cut, EntryToWrite(2, "record", "k"));
  cut.resize(cut.size() / 2);
  const std::string damaged = LogOf(log) + cut;
  const std::string eof = "Unexpected EOF encountered in \\LOGS\\CUST.LOG Tamsel stop!\n\n";
  const struct {
    const char* what;
    std::string log;
    const char* end;
    std::string after;  // after the progress line of entry 1
    std::vector<int16_t> calls;
    int status;
  } cases[] = {
      {"entry 1", LogOf(log), "/e:1", Count(1) + "\n" + kSuccess, {0, 2, 1}, 0},
      {"at the begin",
       LogOf(log),
       "/e:2",
       Count(2) + "\nStopped after entry 2: the transaction begun at entry 2 is undone\n" +
           kSuccess,
       {0, 2, 19, 21, 1},
       0},
      {"inside the transaction",
       LogOf(log),
       "/e:3",
       Count(3) + "\nStopped after entry 3: the transaction begun at entry 2 is undone\n" +
           kSuccess,
       {0, 2, 19, 2, 21, 1},
       0},
      {"at its last entry",
       LogOf(log),
       "/e:4",
       Count(4) + "\nStopped after entry 4: the transaction begun at entry 2 is undone\n" +
           kSuccess,
       {0, 2, 19, 2, 2, 21, 1},
       0},
      {"at its end", LogOf(log), "/e:5", Count(5) + "\n" + kSuccess, {0, 2, 19, 2, 2, 20, 1}, 0},
      {"right after it",
       LogOf(log),
       "/e:6",
       Count(6) + "\n" + kSuccess,
       {0, 2, 19, 2, 2, 20, 2, 1},
       0},
      {"at the last entry",
       LogOf(log),
       "/e:7",
       Count(7) + "\n" + kSuccess,
       {0, 2, 19, 2, 2, 20, 2, 2, 1},
       0},
      {"past the end",
       LogOf(log),
       "/e:8",
       Count(7) + "\nThe log ends after entry 7, before the end entry 8\n" + kSuccess,
       {0, 2, 19, 2, 2, 20, 2, 2, 1},
       0},
      {"far past the end",
       LogOf({}),
       "/e:9223372036854775807",
       "\nThe log ends after entry 0, before the end entry 9223372036854775807\n" + kSuccess,
       {0, 1},
       0},
      {"before damage",
       damaged,
       "/e:7",
       Count(7) + "\n" + kSuccess,
       {0, 2, 19, 2, 2, 20, 2, 2, 1},
       0},
      {"after damage", damaged, "/e:8", Count(7) + "\n" + eof, {0, 2, 19, 2, 2, 20, 2, 2, 1}, 1},
      {"the log left a transaction open",
       LogOf({2, 19, 2}),
       "/e:5",
       Count(3) + "\nThe log ends after entry 3, before the end entry 5\n" + kSuccess,
       {0, 2, 19, 2, 21, 1},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    std::string out = Run(c.log, {c.end}, &status);
    EXPECT_EQ(out, "\n" + kStart + Count(0) + c.after);
    EXPECT_EQ(recordManager.Operations(), c.calls);
    EXPECT_EQ(status, c.status);
  }
}

// The end entry's refusal is an error as at any other entry, and the count
// shows the entries before it.
TEST_F(EntryRangeTest, RefusalAtTheEndEntryIsAnError) {
  int status = 0;
  std::string out = Run(LogOf({2, 19, 2, 2}), {"/e:3"}, &status, {0, 0, 0, 5});
  EXPECT_EQ(out, "\n" + kStart + Count(0) + Count(2) + "\n" +
                     "Korvane error: Operation code:   2 bStatus code:   5\n\n");
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 2, 19, 2, 21, 1}));
  EXPECT_EQ(status, 1);
}

// A cut transaction is said to be undone only once the record manager took its
// abort; a refused abort leaves it in the data file, which must be restored.
TEST_F(EntryRangeTest, CutTransactionIsUndoneOnlyWhenItsAbortIsTaken) {
  const std::string refused = "Korvane error: Operation code:  21 bStatus code:   3\n\n";
  const struct {
    const char* what;
    std::vector<const char*> args;
    std::vector<int16_t> statuses;
    std::string after;
    int status;
  } cases[] = {
      {"abort taken",
       {"/e:3"},
       {},
       "\nStopped after entry 3: the transaction begun at entry 2 is undone\n" + kSuccess,
       0},
      {"abort refused",
       {"/e:3"},
       {0, 0, 0, 0, 3},
       "\nStopped after entry 3: the transaction begun at entry 2 may not be undone; the data "
       "file must be restored\n" +
           refused,
       1},
      {"abort taken, close refused",
       {"/e:3"},
       {0, 0, 0, 0, 0, 3},
       "\nStopped after entry 3: the transaction begun at entry 2 is undone\n"
       "Korvane error: Operation code:   1 bStatus code:   3\n\n",
       1},
      // Not cut by an end entry: the log left it open, and nothing is said of it.
      {"log ends inside it, abort refused", {}, {0, 0, 0, 0, 3}, "\n" + refused, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    std::string out = Run(LogOf({2, 19, 2}), c.args, &status, c.statuses);
    EXPECT_EQ(out, "\n" + kStart + Count(0) + Count(3) + c.after);
    EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 2, 19, 2, 21, 1}));
    EXPECT_EQ(status, c.status);
  }
}

// A listing of entries M to N shows exactly the blocks of the full listing,
// with a page header after each listed entry whose number is a multiple of 18.
TEST_F(EntryRangeTest, ListingSlicesAreCutFromTheFullListing) {
  const std::string log = LogOf(std::vector<int16_t>(40, 2));
  int status = 0;
  const std::string full = Run(log, {"/l"}, &status);
  ASSERT_EQ(status, 0);
  // The full listing taken apart: its header, the block of each entry, the end.
  const size_t firstBlock = full.find("\n     1  2 ") + 1;
  ASSERT_NE(firstBlock, 0u);
  const std::string header = full.substr(1, firstBlock - 1);
  std::vector<std::string> blocks(1);
  size_t pos = firstBlock;
  for (int k = 1; k <= 40; ++k) {
    size_t end = pos;
    for (int line = 0; line < 3; ++line) end = full.find('\n', end) + 1;
    blocks.push_back(full.substr(pos, end - pos));
    pos = end;
    if (k % 18 == 0) {
      ASSERT_EQ(full.compare(pos, header.size(), header), 0) << k;
      pos += header.size();
    }
  }
  ASSERT_EQ(full.substr(pos), Count(40) + "\n" + kSuccess);

  const struct {
    std::vector<const char*> args;
    int begin, end;  // the entries listed
    int64_t count;
    std::string line;  // after the count line
  } cases[] = {
      {{"/l", "/e:18"}, 1, 18, 18, ""},
      {{"/b:17", "/l", "/e:19"}, 17, 19, 19, ""},
      {{"/l", "/b:18", "/e:18"}, 18, 18, 18, ""},
      {{"/l", "/b:19", "/e:36"}, 19, 36, 36, ""},
      {{"/l", "/b:36"}, 36, 40, 40, ""},
      {{"/l", "/b:40"}, 40, 40, 40, ""},
      {{"/l", "/b:20", "/e:45"},
       20,
       40,
       40,
       "The log ends after entry 40, before the end entry 45\n"},
      {{"/l", "/b:41"}, 41, 40, 40, "The log ends after entry 40, before the begin entry 41\n"},
      {{"/l", "/b:50", "/e:60"},
       50,
       40,
       40,
       "The log ends after entry 40, before the begin entry 50\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    std::string expected = "\n" + header;
    for (int k = c.begin; k <= c.end; ++k) {
      expected += blocks[k];
      if (k % 18 == 0) expected += header;
    }
    expected += Count(c.count) + "\n" + c.line + kSuccess;
    EXPECT_EQ(Run(log, c.args, &status), expected);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(recordManager.calls.empty());
  }
}

// No entry after the end entry is read: damage there goes unseen. Damage
// before the begin entry stops the listing as it always does.
TEST_F(EntryRangeTest, ListingReadsNothingAfterTheEndEntry) {
  std::string log = LogOf({2, 2, 2});
  const std::string whole = log;
  log += "\x02\x00\x01";  // the head of a fourth entry, cut short
  int status = 0;
  std::string out = Run(log, {"/l", "/e:3"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, Run(whole, {"/l"}, &status));
  out = Run(log, {"/l", "/b:5"}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(
      out.find(Count(3) + "\nUnexpected EOF encountered in \\LOGS\\CUST.LOG Tamsel stop!\n\n"),
      std::string::npos);
  EXPECT_EQ(out.find("     1  2 "), std::string::npos);
}

}  // namespace
}  // namespace tamsel::testing
