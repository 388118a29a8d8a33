// Whole runs whose standard output fails, and runs that a stop signal cuts
// short: no false success, no lost work on the data files, one line on
// standard error that says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "platform/console.h"
#include "run/driver.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"
#include "tests/unit/run_texts.h"

namespace tamsel::testing {
namespace {

std::string PartlyRolledForward(const std::string& name) {
  return "tamsel: interrupted: " + name +
         " is rolled forward only in part; restore its backup before you roll forward again\n";
}
std::string NotChanged(const std::string& name) {
  return "tamsel: interrupted: " + name + " was not changed\n";
}
std::string Finished(const std::string& name) {
  return "tamsel: interrupted after " + name + " was finished\n";
}
std::string FilesLeft(const std::string& name) {
  return "tamsel: the data files listed after " + name + " were not handled\n";
}
constexpr size_t kOutputBuffer = 1 << 16;

std::string Start(const char* data, const char* log) {
  return std::string(data) + " roll forward in progress\naccording to " + log + "\n\n";
}

// A log: `first` as the first entry when it is not 0, then `n` inserts.
std::string Log(int n, int16_t first = 0) {
  std::string log = LogHeaderBytes();
  if (first != 0) AppendLogEntry(&log, EntryToWrite(first));
  for (int i = 0; i < n; ++i) AppendLogEntry(&log, EntryToWrite(2, "record", "k"));
  return log;
}

std::string OutputFailure(int error) {
  return std::string("tamsel: standard output: ") + strerror(error) + "\n";
}

class OutputAndStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordManager.Reset();
    host().currentDirectory = "WORK";
    host().files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\A.DAT=A.LOG \\WORK\\B.DAT=B.LOG";
    host().files["list"].bytes = "a.dat b.dat";
  }
  void TearDown() override { recordManager.Reset(); }

  FakeHost& host() { return scope_->host(); }
  void Fresh() {
    scope_.reset();
    scope_ = std::make_unique<HostScope>();
    SetUp();
  }

  int Run(std::vector<const char*> args) {
    args.insert(args.begin(), "tamsel");
    return RunTamsel(static_cast<int>(args.size()), args.data());
  }

  std::unique_ptr<HostScope> scope_ = std::make_unique<HostScope>();
};

// ---------------------------------------------------------------------------
// Standard output that fails

TEST_F(OutputAndStopTest, ListingIsWrittenInWritesOfTheBufferSize) {
  host().files["A.LOG"].bytes = Log(5000);
  EXPECT_EQ(Run({"a.dat", "/l"}), 0);
  const std::string& out = scope_->Output();
  ASSERT_GT(out.size(), 5 * kOutputBuffer);
  EXPECT_EQ(static_cast<size_t>(host().writeCount),
            (out.size() + kOutputBuffer - 1) / kOutputBuffer);
  EXPECT_TRUE(host().diagnostics.empty());
}

TEST_F(OutputAndStopTest, ListingStopsAtTheFirstFailedWrite) {
  host().files["A.LOG"].bytes = Log(5000);
  host().files["B.LOG"].bytes = Log(3);
  ASSERT_EQ(Run({"@list", "/l"}), 0);
  const std::string whole = scope_->Output();
  const long wholeReads = host().readCount;
  struct Case {
    size_t room;  // bytes written before the failure
    int error;
  } cases[] = {{0, EBADF}, {100, ENOSPC}, {kOutputBuffer, EPIPE}, {3 * kOutputBuffer + 5, EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    Fresh();
    host().files["A.LOG"].bytes = Log(5000);
    host().files["B.LOG"].bytes = Log(3);
    host().outputRoom = c.room;
    host().outputError = c.error;
    // A reader that went away ends a listing as SIGPIPE ends cat, quietly.
    const bool gone = c.error == EPIPE;
    EXPECT_EQ(Run({"@list", "/l"}), gone ? 141 : 1);
    EXPECT_EQ(scope_->Output(), whole.substr(0, c.room));
    EXPECT_EQ(host().diagnostics, gone ? "" : OutputFailure(c.error));
    // Nothing is written after the failed write, the rest of the log is not
    // read, and the next data file is not started.
    EXPECT_EQ(static_cast<size_t>(host().writeCount), c.room / kOutputBuffer + 1);
    EXPECT_LT(host().readCount, wholeReads);
    EXPECT_EQ(std::count(host().openedNames.begin(), host().openedNames.end(), "B.LOG"), 0);
    EXPECT_EQ(host().OpenHandles(), 0u);
  }
}

// The data files matter more than the console: every listed data file is still
// rolled forward to the end of its log, its transaction aborted, and closed.
TEST_F(OutputAndStopTest, RollForwardGoesOnToTheEndAfterAFailedWrite) {
  host().files["A.LOG"].bytes = Log(30, 19);
  host().files["B.LOG"].bytes = Log(12);
  ASSERT_EQ(Run({"@list"}), 0);
  const std::vector<int16_t> calls = recordManager.Operations();
  ASSERT_EQ(calls.size(), 1 + 31 + 2 + 1 + 12 + 1u);
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    Fresh();
    host().files["A.LOG"].bytes = Log(30, 19);
    host().files["B.LOG"].bytes = Log(12);
    host().terminal = terminal;  // a terminal takes a write at every count line
    host().outputRoom = 40;
    host().outputError = EIO;
    EXPECT_EQ(Run({"@list"}), 1);
    EXPECT_EQ(recordManager.Operations(), calls);
    EXPECT_EQ(scope_->Output(), kBanner.substr(0, 40));
    EXPECT_EQ(host().diagnostics, OutputFailure(EIO));
    EXPECT_EQ(host().writeCount, 1);
    EXPECT_EQ(host().OpenHandles(), 0u);
  }
}

// Help and version are all output: where it fails, so does the run.
TEST_F(OutputAndStopTest, HelpIntoAFailingOutputIsAFailure) {
  for (const char* asked : {"--help", "--version"}) {
    SCOPED_TRACE(asked);
    Fresh();
    host().outputRoom = 10;
    host().outputError = EPIPE;
    EXPECT_EQ(Run({asked}), 1);
    EXPECT_EQ(host().diagnostics, OutputFailure(EPIPE));
  }
}

// ---------------------------------------------------------------------------
// A terminal

// The count moves on a terminal about ten times a second, not at every line: the
// bytes are those of a run into a pipe, in far fewer writes, also where the
// count is handed ahead to be written while the run goes on.
TEST_F(OutputAndStopTest, TerminalGetsTheCountAtMostTenTimesASecond) {
  host().files["A.LOG"].bytes = Log(100000);
  ASSERT_EQ(Run({"a.dat"}), 0);
  const std::string piped = scope_->Output();
  for (bool ahead : {false, true}) {
    // Besides the count: the start lines, a full buffer now and then (where
    // output is handed ahead, every 16 KiB), the end.
    const int others = static_cast<int>(piped.size() / (ahead ? 16384 : kOutputBuffer)) + 3;
    struct Case {
      uint64_t millisPerLook;
      int mostWrites;
    } cases[] = {{0, others + 1}, {1, 10000 / 100 + others}, {100, 10000 + others}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.millisPerLook) + (ahead ? " ms a look, handed ahead" : " ms"));
      Fresh();
      host().files["A.LOG"].bytes = Log(100000);
      host().terminal = true;
      if (ahead) host().aheadTakes = SIZE_MAX;
      host().clockStep = c.millisPerLook;
      EXPECT_EQ(Run({"a.dat"}), 0);
      EXPECT_EQ(scope_->Output(), piped);
      const int writes = host().writeCount + host().aheadCount;
      EXPECT_LE(writes, c.mostWrites);
      EXPECT_GE(writes, c.mostWrites - others);
    }
  }
}

// The start lines are shown before the data file is opened, where the run may
// wait for the record manager or for the owner name.
TEST_F(OutputAndStopTest, TerminalShowsTheStartLinesBeforeTheOpen) {
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "handed ahead" : "written");
    Fresh();
    host().files["A.LOG"].bytes = Log(3);
    host().terminal = true;
    if (ahead) host().aheadTakes = SIZE_MAX;
    std::string shownAtTheOpen = "no call";
    recordManager.afterCall = [this, &shownAtTheOpen] {
      if (recordManager.calls.size() == 1) shownAtTheOpen = host().output;
    };
    EXPECT_EQ(Run({"a.dat"}), 0);
    EXPECT_EQ(shownAtTheOpen, kBanner + "\n" + Start("a.dat", "A.LOG"));
  }
}

// What is pending goes out before the owner prompt and with every message.
TEST_F(OutputAndStopTest, TerminalShowsPendingCountsBeforeThePromptAndMessagesAtOnce) {
  host().files["A.LOG"].bytes = Log(25);
  host().files["B.LOG"].bytes = Log(3);
  host().terminal = true;  // the clock stands still: counts alone never flush
  host().input = "typed\n";
  recordManager.statuses.assign(27, 0);  // a.dat: open, 25 inserts, close
  recordManager.statuses.insert(recordManager.statuses.end(), {51, 0, 0, 0, 33});  // b.dat
  std::vector<std::string> seen;  // what the terminal showed at each call
  recordManager.afterCall = [this, &seen] { seen.push_back(host().output); };
  EXPECT_EQ(Run({"@list"}), 1);
  const std::string promptShown =
      kBanner + "\n" + Start("a.dat", "A.LOG") + Count(0) + Count(10) + Count(20) + Count(25) +
      "\n" + kSuccess + "\n" + Start("b.dat", "B.LOG") + "*** Invalid owner, enter correct owner: ";
  ASSERT_EQ(recordManager.Operations(),
            (std::vector<int16_t>{0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 2, 2, 2, 1}));
  EXPECT_EQ(seen[28], promptShown);  // the open after the prompt
  // b.dat's third insert was refused: the message shows before the close.
  EXPECT_EQ(seen[32], promptShown + Count(0) + Count(2) + "\n" +
                          "Korvane error: Operation code:   2 bStatus code:  33\n\n");
}

// A terminal whose host writes output ahead, while the run goes on, takes what
// it has room for. Whatever it takes at a time, the bytes and their order are
// those of a pipe, and what is pending still goes out before the prompt.
TEST_F(OutputAndStopTest, OutputHandedAheadComesOutAsIntoAPipe) {
  auto prepare = [this] {
    host().files["A.LOG"].bytes = Log(5000);
    host().files["B.LOG"].bytes = Log(3);
    host().input = "typed\n";
    recordManager.Reset();
    recordManager.statuses.assign(5002, 0);  // a.dat: open, 5,000 inserts, close
    recordManager.statuses.insert(recordManager.statuses.end(), {51, 0, 0, 0, 33});  // b.dat
  };
  prepare();
  ASSERT_EQ(Run({"@list", "/l"}), 0);
  const std::string listing = scope_->Output();
  Fresh();
  prepare();
  ASSERT_EQ(Run({"@list"}), 1);
  const std::string rollForward = scope_->Output();
  const std::string prompt = "*** Invalid owner, enter correct owner: ";
  ASSERT_NE(rollForward.find(prompt), std::string::npos);
  const std::string beforePrompt = rollForward.substr(0, rollForward.find(prompt) + prompt.size());
  for (size_t takes : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, SIZE_MAX}) {
    SCOPED_TRACE(takes);
    Fresh();
    prepare();
    host().terminal = true;
    host().aheadTakes = takes;
    EXPECT_EQ(Run({"@list", "/l"}), 0);
    // Compared as a whole; a difference is shown by size only, not 400 KB of text.
    EXPECT_TRUE(scope_->Output() == listing) << scope_->Output().size() << " " << listing.size();
    EXPECT_GT(host().aheadCount, 0);
    Fresh();
    prepare();
    host().terminal = true;
    host().aheadTakes = takes;
    std::string shownAtTheOpen;  // the call after the prompt
    recordManager.afterCall = [this, &shownAtTheOpen] {
      if (recordManager.calls.size() == 5004) shownAtTheOpen = host().output;
    };
    EXPECT_EQ(Run({"@list"}), 1);
    EXPECT_TRUE(scope_->Output() == rollForward);
    EXPECT_TRUE(shownAtTheOpen == beforePrompt)
        << shownAtTheOpen.size() << " " << beforePrompt.size();
    // The roll forward's one error, which standard error names too.
    EXPECT_EQ(host().diagnostics,
              "tamsel: b.dat: the record manager refused insert (operation 2) at entry 3 with "
              "status 33\n");
  }
}

// A flush waits also for output that was handed ahead with nothing printed since.
TEST_F(OutputAndStopTest, FlushWaitsForWhatWasHandedAhead) {
  host().terminal = true;
  host().aheadTakes = SIZE_MAX;
  Print("0 entries have been processed \r");
  FlushProgress();  // the first count is handed ahead at once
  EXPECT_EQ(host().aheadCount, 1);
  EXPECT_EQ(host().output, "");
  FlushOutput();
  EXPECT_EQ(host().output, "0 entries have been processed \r");
}

// A write handed ahead that fails is reported once, and nothing is written after it.
TEST_F(OutputAndStopTest, FailedWriteAheadIsReportedOnce) {
  host().files["A.LOG"].bytes = Log(5000);
  ASSERT_EQ(Run({"a.dat", "/l"}), 0);
  const std::string whole = scope_->Output();
  for (size_t room : {size_t{0}, size_t{5000}, 3 * kOutputBuffer + 5}) {
    SCOPED_TRACE(room);
    Fresh();
    host().files["A.LOG"].bytes = Log(5000);
    host().terminal = true;
    host().aheadTakes = 1000;
    host().outputRoom = room;
    host().outputError = EIO;
    EXPECT_EQ(Run({"a.dat", "/l"}), 1);
    EXPECT_TRUE(scope_->Output() == whole.substr(0, room)) << scope_->Output().size();
    EXPECT_EQ(host().diagnostics, OutputFailure(EIO));
    EXPECT_EQ(host().writeCount, 0);  // nor waited for
    EXPECT_EQ(host().OpenHandles(), 0u);
  }
}

// ---------------------------------------------------------------------------
// Stop signals

TEST_F(OutputAndStopTest, RollForwardStopsAfterTheCallInProgressAndFinishesTheDataFile) {
  host().files["A.LOG"].bytes = Log(20, 19);
  // Calls: the open, the begin, then inserts; the signal comes during the 6th insert.
  recordManager.afterCall = [this] {
    if (recordManager.calls.size() == 8) host().stopSignal = SIGINT;
  };
  EXPECT_EQ(Run({"a.dat"}), 128 + SIGINT);
  EXPECT_EQ(scope_->Output(),
            kBanner + "\n" + Start("a.dat", "A.LOG") + Count(0) + Count(7) + "\n");
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 19, 2, 2, 2, 2, 2, 2, 21, 1}));
  EXPECT_EQ(host().diagnostics, PartlyRolledForward("a.dat"));
  EXPECT_EQ(host().OpenHandles(), 0u);
}

TEST_F(OutputAndStopTest, StopInAListRunStartsNoFurtherDataFile) {
  host().files["A.LOG"].bytes = Log(5);
  host().files["B.LOG"].bytes = Log(5);
  recordManager.afterCall = [this] {
    if (recordManager.calls.size() == 3) host().stopSignal = SIGTERM;
  };
  EXPECT_EQ(Run({"@list"}), 128 + SIGTERM);
  EXPECT_EQ(scope_->Output(),
            kBanner + "\n" + Start("a.dat", "A.LOG") + Count(0) + Count(2) + "\n");
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 2, 2, 1}));
  EXPECT_EQ(std::count(host().openedNames.begin(), host().openedNames.end(), "B.LOG"), 0);
  EXPECT_EQ(host().diagnostics, PartlyRolledForward("a.dat") + FilesLeft("a.dat"));
}

TEST_F(OutputAndStopTest, StopAtTheOwnerPromptOpensNothing) {
  host().files["A.LOG"].bytes = Log(0);  // even with nothing to apply, the file was not done
  host().input = "typed later\n";
  recordManager.statuses = {51};
  recordManager.afterCall = [this] { host().stopSignal = SIGHUP; };
  EXPECT_EQ(Run({"a.dat"}), 128 + SIGHUP);
  EXPECT_EQ(scope_->Output(), kBanner + "\n" + Start("a.dat", "A.LOG") +
                                  "*** Invalid owner, enter correct owner: " + Count(0) + "\n");
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0}));
  EXPECT_EQ(host().echoChanges, (std::vector<bool>{false, true}));
  EXPECT_EQ(host().diagnostics, NotChanged("a.dat"));
}

// The line on a stop says what became of the data file in hand, named as the
// user wrote it, and whether listed data files were left.
TEST_F(OutputAndStopTest, StopLineTellsHowFarTheRunHadCome) {
  const struct {
    const char* what;
    std::vector<const char*> args;
    std::string list;
    int stopAtCall;  // the stop comes during record manager call N (from 1)
    std::vector<int16_t> statuses;
    std::vector<int16_t> operations;
    std::string diagnostics;  // empty: the stop changed nothing, status 0 or 1
  } cases[] = {
      {"during the open", {"a.dat"}, "", 1, {}, {0, 1}, NotChanged("a.dat")},
      {"during a refused open",
       {"@list"},
       "a.dat b.dat",
       1,
       {12},
       {0},
       "tamsel: a.dat: the record manager refused open (operation 0) at the open with status 12\n" +
           Finished("a.dat") + FilesLeft("a.dat")},
      {"during the first entry",
       {"@list"},
       "a.dat b.dat",
       2,
       {},
       {0, 2, 1},
       PartlyRolledForward("a.dat") + FilesLeft("a.dat")},
      {"during the last entry of the first file",
       {"@list"},
       "a.dat b.dat",
       4,
       {},
       {0, 2, 2, 2, 1},
       Finished("a.dat") + FilesLeft("a.dat")},
      {"during the close of the first file",
       {"@list"},
       "A.DAT nope.dat",
       5,
       {},
       {0, 2, 2, 2, 1},
       Finished("A.DAT") + FilesLeft("A.DAT")},
      {"with only unconfigured names left",
       {"@list"},
       "a.dat nope.dat",
       3,
       {},
       {0, 2, 2, 1},
       PartlyRolledForward("a.dat") + FilesLeft("a.dat")},
      {"with nothing left in the list",
       {"@list"},
       "nope.dat a.dat",
       3,
       {},
       {0, 2, 2, 1},
       "tamsel: nope.dat is \\WORK\\NOPE.DAT on the drive, which the configuration file "
       "\\KLOG\\KLOG.CFG does not name\n" +
           PartlyRolledForward("a.dat")},
      {"during the last entry of the last file",
       {"@list"},
       "a.dat b.dat",
       9,
       {},
       {0, 2, 2, 2, 1, 0, 2, 2, 2, 1},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    host().files["A.LOG"].bytes = Log(3);
    host().files["B.LOG"].bytes = Log(3);
    host().files["list"].bytes = c.list;
    recordManager.statuses.assign(c.statuses.begin(), c.statuses.end());
    recordManager.afterCall = [this, &c] {
      if (static_cast<int>(recordManager.calls.size()) == c.stopAtCall) host().stopSignal = SIGINT;
    };
    int status = Run(c.args);
    EXPECT_EQ(recordManager.Operations(), c.operations);
    EXPECT_EQ(host().diagnostics, c.diagnostics);
    EXPECT_EQ(status, c.diagnostics.empty() ? 0 : 128 + SIGINT);
    EXPECT_EQ(host().OpenHandles(), 0u);
  }
}

// A stop that comes before the first data file of a list leaves it unchanged,
// and the others unhandled.
TEST_F(OutputAndStopTest, StopBeforeTheFirstDataFile) {
  host().files["A.LOG"].bytes = Log(3);
  host().afterRead = [this](long) { host().stopSignal = SIGTERM; };
  EXPECT_EQ(Run({"@list"}), 128 + SIGTERM);
  EXPECT_EQ(scope_->Output(), kBanner);
  EXPECT_TRUE(recordManager.calls.empty());
  EXPECT_EQ(host().diagnostics, NotChanged("a.dat") + FilesLeft("a.dat"));
  EXPECT_EQ(host().OpenHandles(), 0u);
}

TEST_F(OutputAndStopTest, ListingSimplyStops) {
  // Several read-ahead blocks long; the signal comes with the second block.
  host().files["A.LOG"].bytes = Log(5000);
  ASSERT_EQ(Run({"a.dat", "/l"}), 0);
  const std::string whole = scope_->Output();
  const long reads = host().readCount;
  Fresh();
  host().files["A.LOG"].bytes = Log(5000);
  host().afterRead = [this, reads](long n) {
    if (n == reads - 3) host().stopSignal = SIGINT;
  };
  EXPECT_EQ(Run({"a.dat", "/l"}), 128 + SIGINT);
  const std::string& out = scope_->Output();
  EXPECT_EQ(whole.substr(0, out.size()), out);
  EXPECT_LT(out.size(), whole.size());
  EXPECT_EQ(out.find("entries have been processed"), std::string::npos);
  EXPECT_EQ(host().diagnostics, "tamsel: interrupted\n");
  EXPECT_EQ(host().OpenHandles(), 0u);
}

// JSON lines that a stop cuts short end with the line that says so: the lines
// before it are those of the whole run, and it counts the entries handled.
TEST_F(OutputAndStopTest, JsonLinesThatAStopCutsShortSaySo) {
  // Many read-ahead blocks long; the signal comes with one of the last.
  host().files["A.LOG"].bytes = Log(20000);
  ASSERT_EQ(Run({"a.dat", "--json"}), 0);
  const std::string whole = scope_->Output();
  const long reads = host().readCount;
  Fresh();
  host().files["A.LOG"].bytes = Log(20000);
  host().afterRead = [this, reads](long n) {
    if (n == reads - 3) host().stopSignal = SIGINT;
  };
  EXPECT_EQ(Run({"a.dat", "--json"}), 128 + SIGINT);
  const std::string& out = scope_->Output();
  ASSERT_FALSE(out.empty());
  const size_t last = out.rfind('\n', out.size() - 2) + 1;
  EXPECT_EQ(whole.substr(0, last), out.substr(0, last));
  // The header line and one line for each entry handled.
  const size_t entries = static_cast<size_t>(std::count(out.begin(), out.begin() + last, '\n')) - 1;
  EXPECT_GT(entries, 0u);
  EXPECT_LT(entries, 20000u);
  EXPECT_EQ(out.substr(last), "{\"end\": \"stopped\", \"entries\": " + std::to_string(entries) +
                                  ", \"error\": null, \"message\": null, \"offset\": null}\n");
  EXPECT_EQ(host().diagnostics, "tamsel: interrupted\n");
  EXPECT_EQ(host().OpenHandles(), 0u);
}

// A signal that comes when no work is left and cuts the wait for the last
// output short is reported: that output never arrived.
TEST_F(OutputAndStopTest, StopThatCutsTheLastOutputShortIsReported) {
  host().files["A.LOG"].bytes = Log(3);
  // Into a pipe, all of it goes out in the last flush.
  host().outputRoom = 100;
  host().outputError = kStoppedWaiting;
  recordManager.afterCall = [this] {
    if (recordManager.calls.back().operation == 1) host().stopSignal = SIGINT;
  };
  EXPECT_EQ(Run({"a.dat"}), 128 + SIGINT);
  EXPECT_EQ(host().writeCount, 1);
  EXPECT_EQ(host().diagnostics, Finished("a.dat"));
}

// A signal that comes when no work is left cuts nothing short: the run ends as
// it would have.
TEST_F(OutputAndStopTest, StopDuringTheLastCloseChangesNothing) {
  host().files["A.LOG"].bytes = Log(3);
  recordManager.afterCall = [this] {
    if (recordManager.calls.back().operation == 1) host().stopSignal = SIGINT;
  };
  EXPECT_EQ(Run({"a.dat"}), 0);
  EXPECT_EQ(scope_->Output(),
            kBanner + "\n" + Start("a.dat", "A.LOG") + Count(0) + Count(3) + "\n" + kSuccess);
  EXPECT_TRUE(host().diagnostics.empty());
}

}  // namespace
}  // namespace tamsel::testing
