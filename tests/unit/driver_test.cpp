// Whole runs of the program on a fake host and a recording record manager: the
// order of what is printed and of the record manager calls.
#include "run/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_writer.h"
#include "run/run_state.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"
#include "tests/unit/run_texts.h"

namespace tamsel::testing {
namespace {

// A log of `n` inserts, with `extra` appended after them.
std::string LogOfInserts(int n, const std::string& extra = "") {
  std::string log = LogHeaderBytes();
  for (int i = 0; i < n; ++i) AppendLogEntry(&log, EntryToWrite(2, "record"));
  return log + extra;
}

std::string Entry(int16_t op) {
  std::string bytes;
  AppendLogEntry(&bytes, EntryToWrite(op));
  return bytes;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordManager.Reset();
    scope.host().currentDirectory = "WORK";
    scope.host().files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n";
  }
  void TearDown() override { recordManager.Reset(); }

  void SetLog(const std::string& bytes) { scope.host().files["\\LOGS\\CUST.LOG"].bytes = bytes; }

  int Run(std::vector<const char*> args) {
    args.insert(args.begin(), "tamsel");
    return RunTamsel(static_cast<int>(args.size()), args.data());
  }

  HostScope scope;
};

TEST_F(DriverTest, RollForwardPrintsProgressBeforeEntries1And11AndTheFinalCount) {
  struct Case {
    int entries;
    std::string progress;
  } cases[] = {
      {0, Count(0)},
      {1, Count(0) + Count(1)},
      {10, Count(0) + Count(10)},
      {11, Count(0) + Count(10) + Count(11)},
      {21, Count(0) + Count(10) + Count(20) + Count(21)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    HostScope run;
    recordManager.Reset();
    run.host().currentDirectory = "WORK";
    run.host().files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG";
    run.host().files["\\LOGS\\CUST.LOG"].bytes = LogOfInserts(c.entries);
    EXPECT_EQ(Run({"cust.dat"}), 0);
    EXPECT_EQ(run.Output(), kBanner + "\n" + kStart + c.progress + "\n" + kSuccess);
    std::vector<int16_t> ops{0};
    ops.insert(ops.end(), static_cast<size_t>(c.entries), 2);
    ops.push_back(1);
    EXPECT_EQ(recordManager.Operations(), ops);
    EXPECT_EQ(run.host().OpenHandles(), 0u);
  }
}

TEST_F(DriverTest, RefusalAtEntry7AbortsTheTransactionAndCloses) {
  SetLog(LogOfInserts(0, Entry(19) + LogOfInserts(10).substr(40)));
  recordManager.statuses = {0, 0, 0, 0, 0, 0, 0, 33};  // open, 19, five inserts, then refused
  EXPECT_EQ(Run({"cust.dat"}), 1);
  EXPECT_EQ(scope.Output(), kBanner + "\n" + kStart + Count(0) + Count(6) + "\n" +
                                "Korvane error: Operation code:   2 bStatus code:  33\n\n");
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 19, 2, 2, 2, 2, 2, 2, 21, 1}));
}

TEST_F(DriverTest, ReadFailureAfterFourEntriesStillAbortsAndCloses) {
  std::string log = LogOfInserts(0, Entry(19) + LogOfInserts(3).substr(40));
  log += Entry(2).substr(0, 10);
  SetLog(log);
  EXPECT_EQ(Run({"cust.dat"}), 1);
  EXPECT_EQ(scope.Output(), kBanner + "\n" + kStart + Count(0) + Count(4) + "\n" +
                                "Unexpected EOF encountered in \\LOGS\\CUST.LOG Tamsel stop!\n\n");
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 19, 2, 2, 2, 21, 1}));
  EXPECT_EQ(scope.host().OpenHandles(), 0u);
}

TEST_F(DriverTest, FailedAbortAndCloseArePrintedAfterTheCountAndNoSuccessFollows) {
  SetLog(LogOfInserts(0, Entry(19)));
  recordManager.statuses = {0, 0, 4, 6};
  EXPECT_EQ(Run({"cust.dat"}), 1);
  EXPECT_EQ(scope.Output(), kBanner + "\n" + kStart + Count(0) + Count(1) + "\n" +
                                "Korvane error: Operation code:  21 bStatus code:   4\n\n"
                                "Korvane error: Operation code:   1 bStatus code:   6\n\n");
}

TEST_F(DriverTest, DataFileThatCannotBeOpenedReadsNoEntryAndIsNotClosed) {
  SetLog(LogOfInserts(3));
  recordManager.statuses = {12};
  EXPECT_EQ(Run({"cust.dat", "/o:pw"}), 1);
  EXPECT_EQ(scope.Output(), kBanner + "\n" + kStart + Count(0) + "\n" +
                                "Korvane error: Operation code:   0 bStatus code:  12\n\n");
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0}));
}

TEST_F(DriverTest, WrongOwnerAtThePromptEndsTheDataFile) {
  SetLog(LogOfInserts(3));
  scope.host().input = "guess\n";
  recordManager.statuses = {51, 51};
  EXPECT_EQ(Run({"cust.dat"}), 1);
  EXPECT_EQ(scope.Output(), kBanner + "\n" + kStart +
                                "*** Invalid owner, enter correct owner: " + Count(0) + "\n" +
                                "Korvane error: Operation code:   0 bStatus code:  51\n\n");
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 0}));
}

TEST_F(DriverTest, ListingRunNeverCallsTheRecordManager) {
  SetLog(LogOfInserts(2));
  EXPECT_EQ(Run({"cust.dat", "/l"}), 0);
  EXPECT_TRUE(recordManager.calls.empty());
  EXPECT_NE(scope.Output().find(Count(2) + "\n" + kSuccess), std::string::npos);
}

TEST_F(DriverTest, LogOpenFailurePrintsCountZeroAndTheMessage) {
  struct Case {
    std::string log;  // empty: no log file
    bool locked;
    std::string message;
  } cases[] = {
      {"", false, "Unable to open \\LOGS\\CUST.LOG No such file or directory\n\n\n"},
      {LogOfInserts(1), true,
       "Unable to open \\LOGS\\CUST.LOG Resource temporarily unavailable\n\n\n"},
      {"KLO", false, "No Header in \\LOGS\\CUST.LOG\n\n"},
      {std::string("klog\5\0\12\0", 8), false, "Incorrect header syntax in \\LOGS\\CUST.LOG\n\n"},
  };
  for (const Case& c : cases) {
    HostScope run;
    recordManager.Reset();
    run.host().currentDirectory = "WORK";
    run.host().files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG";
    if (!c.log.empty()) {
      run.host().files["\\LOGS\\CUST.LOG"].bytes = c.log;
      run.host().files["\\LOGS\\CUST.LOG"].locked = c.locked;
    }
    EXPECT_EQ(Run({"cust.dat"}), 1);
    EXPECT_EQ(run.Output(), kBanner + "\n" + Count(0) + "\n" + c.message);
    EXPECT_TRUE(recordManager.calls.empty());
    EXPECT_EQ(run.host().OpenHandles(), 0u);
  }
}

TEST_F(DriverTest, ListRunGoesOnAfterAnErrorWithTheSameOwnerName) {
  scope.host().files["\\KLOG\\KLOG.CFG"].bytes =
      "\\WORK\\A.DAT=A.LOG \\WORK\\C.DAT=C.LOG \\WORK\\D.DAT=D.LOG";
  scope.host().files["list"].bytes = "a.dat b.dat\r\nc.dat d.dat";
  scope.host().files["A.LOG"].bytes = LogOfInserts(1);
  scope.host().files["D.LOG"].bytes = LogOfInserts(1);
  scope.host().input = "typed\n";
  // a.dat opens after the prompt; c.dat has no log; d.dat opens with /o: again.
  recordManager.statuses = {51, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Run({"@list", "/o:pw"}), 1);
  EXPECT_EQ(scope.Output(),
            kBanner + "\n" + "a.dat roll forward in progress\naccording to A.LOG\n\n" +
                "*** Invalid owner, enter correct owner: " + Count(0) + Count(1) + "\n" + kSuccess +
                "\nNo Korvane file b.dat in the KLOG.CFG file\n\n" + "\n" + Count(0) + "\n" +
                "Unable to open C.LOG No such file or directory\n\n\n" + "\n" +
                "d.dat roll forward in progress\naccording to D.LOG\n\n" + Count(0) + Count(1) +
                "\n" + kSuccess);
  ASSERT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 0, 2, 1, 0, 2, 1}));
  EXPECT_EQ(recordManager.calls[0].data, std::string("pw\0", 3));
  EXPECT_EQ(recordManager.calls[1].data, "typed");
  EXPECT_EQ(recordManager.calls[4].data, std::string("pw\0", 3));
  EXPECT_EQ(recordManager.calls[4].key, "d.dat");
  // One position block serves the whole run, and the program never clears it,
  // not even between one data file and the next.
  for (size_t i = 1; i < recordManager.calls.size(); ++i) {
    EXPECT_EQ(recordManager.calls[i].positionBlock, recordManager.calls[0].positionBlock) << i;
    EXPECT_EQ(recordManager.calls[i].blockStamp, i - 1) << i;
  }
}

// Two data files rolled forward one after the other: a.dat from A.LOG, then
// b.dat from one insert in B.LOG.
class TwoFileListTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    scope.host().files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\A.DAT=A.LOG \\WORK\\B.DAT=B.LOG";
    scope.host().files["list"].bytes = "a.dat b.dat";
    scope.host().files["B.LOG"].bytes = LogOfInserts(1);
  }

  // The whole output of the run when both data files succeed and A.LOG has
  // `entries` entries.
  static std::string BothSucceed(int entries) {
    return kBanner + "\na.dat roll forward in progress\naccording to A.LOG\n\n" + Count(0) +
           Count(entries) + "\n" + kSuccess +
           "\nb.dat roll forward in progress\naccording to B.LOG\n\n" + Count(0) + Count(1) + "\n" +
           kSuccess;
  }
};

// The transaction that A.LOG leaves open is aborted once, at the end of a.dat;
// b.dat starts with no transaction open.
TEST_F(TwoFileListTest, TransactionLeftOpenIsAbortedOnlyForItsOwnDataFile) {
  scope.host().files["A.LOG"].bytes = LogOfInserts(0, Entry(19) + Entry(2));
  EXPECT_EQ(Run({"@list"}), 0);
  EXPECT_EQ(scope.Output(), BothSucceed(2));
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 19, 2, 21, 1, 0, 2, 1}));
}

// The open of b.dat has exactly its name as key, although the last entry of
// A.LOG left a longer key in the key buffer.
TEST_F(TwoFileListTest, NextOpenHasOnlyItsOwnNameAsKey) {
  const std::string key(200, 'k');
  std::string log = LogHeaderBytes();
  AppendLogEntry(&log, EntryToWrite(2, "record", key));
  scope.host().files["A.LOG"].bytes = log;
  EXPECT_EQ(Run({"@list"}), 0);
  EXPECT_EQ(scope.Output(), BothSucceed(1));
  ASSERT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 2, 1, 0, 2, 1}));
  EXPECT_EQ(recordManager.calls[1].key, key);
  EXPECT_EQ(recordManager.calls[3].key, "b.dat");
}

TEST_F(DriverTest, EmptyListPrintsNothingAfterTheBanner) {
  scope.host().files["list"].bytes = " \r\n\t";
  EXPECT_EQ(Run({"@list"}), 0);
  EXPECT_EQ(scope.Output(), kBanner);
  EXPECT_EQ(scope.host().OpenHandles(), 0u);
}

TEST_F(DriverTest, MissingListFileEndsTheRun) {
  EXPECT_EQ(Run({"@"}), 1);
  EXPECT_EQ(scope.Output(), kBanner + "Unable to open  No such file or directory\n\n\n");
}

TEST_F(DriverTest, AllFilesRunReadsTheConfigurationFileAndDerivesMissingLogNames) {
  scope.host().files["\\KLOG\\KLOG.CFG"].bytes = "\\DATA\\STOCK.DAT \\DATA\\A.DAT=A.LOG";
  scope.host().files["\\DATA\\STOCK.log"].bytes = LogOfInserts(0);
  scope.host().files["A.LOG"].bytes = LogOfInserts(0);
  EXPECT_EQ(Run({"/a", "/l"}), 0);
  const std::string& out = scope.Output();
  EXPECT_NE(out.find("Korvane file: \\DATA\\STOCK.DAT \n    Log file: \\DATA\\STOCK.log\n"),
            std::string::npos);
  EXPECT_NE(out.find("Korvane file: \\DATA\\A.DAT \n    Log file: A.LOG\n"), std::string::npos);
  // The list is the configuration file, reached under its own name.
  EXPECT_EQ(scope.host().openedNames.front(), "\\KLOG\\KLOG.CFG");
}

// A run of name bytes too long to be a name is skipped whole, however long
// (here longer than a read of the list file), and reported as an error: no part
// of it is opened, nor paired with another file's log.
TEST_F(DriverTest, RunsTooLongToBeNamesAreNeverOpened) {
  // Cut at 255 bytes, this entry would pair A.DAT with CUST.DAT's log.
  const std::string longEntry = "\\WORK\\" + std::string(228, 'D') + "\\A.DAT=\\LOGS\\CUST.LOG2";
  ASSERT_EQ(longEntry.size(), 256u);
  const std::string huge(100000, 'h');
  auto tooLong = [](const std::string& list, const std::string& run) {
    return "\nName longer than 255 characters in " + list + ": " + run.substr(0, 40) + "...\n\n";
  };
  auto rolledForward = [](const std::string& name) {
    return "\n" + name + " roll forward in progress\naccording to \\LOGS\\CUST.LOG\n\n" + Count(0) +
           Count(1) + "\n" + kSuccess;
  };
  const struct {
    const char* what;
    const char* arg;
    std::string list;  // the list file, or the configuration file for /a
    std::string out;   // after the banner
    std::vector<std::string> opened;
  } cases[] = {
      {"/a",
       "/a",
       longEntry + "\r\n" + huge + " \\WORK\\CUST.DAT=\\LOGS\\CUST.LOG",
       tooLong("/klog/klog.cfg", longEntry) + tooLong("/klog/klog.cfg", huge) +
           rolledForward("\\WORK\\CUST.DAT"),
       {"\\WORK\\CUST.DAT"}},
      {"ended by Ctrl-Z", "@list", huge + "\x1a" + "cust.dat", tooLong("list", huge), {}},
      {"first and last",
       "@list",
       longEntry + "\ncust.dat\n" + huge,
       tooLong("list", longEntry) + rolledForward("cust.dat") + tooLong("list", huge),
       {"cust.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostScope run;
    recordManager.Reset();
    run.host().currentDirectory = "WORK";
    run.host().files["\\LOGS\\CUST.LOG"].bytes = LogOfInserts(1);
    run.host().files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n";
    run.host().files[c.arg[0] == '@' ? "list" : "\\KLOG\\KLOG.CFG"].bytes = c.list;
    EXPECT_EQ(Run({c.arg}), 1);
    EXPECT_EQ(run.Output(), kBanner + c.out);
    std::vector<std::string> opened;
    for (const RecordedCall& call : recordManager.calls) {
      if (call.operation == 0) opened.push_back(call.key);
    }
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(run.host().OpenHandles(), 0u);
  }
}

}  // namespace
}  // namespace tamsel::testing
