// Stops that come between the steps of a run: while /b: passes the entries
// before its begin entry, after /e:N once its data file is finished, and while
// a list run reads its next name.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "run/driver.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"

namespace tamsel::testing {
namespace {

std::string LogOfInserts(int n) {
  std::string log = LogHeaderBytes();
  for (int i = 0; i < n; ++i) AppendLogEntry(&log, EntryToWrite(2, "record", "key"));
  return log;
}

class StopInASliceTest : public ::testing::Test {
 protected:
  void SetUp() override { recordManager.Reset(); }
  void TearDown() override { recordManager.Reset(); }

  // A fresh host with cust.dat's log `log`; one scope at a time, since the
  // one that goes takes the host with it.
  FakeHost& Fresh(const std::string& log) {
    scope_.reset();
    scope_ = std::make_unique<HostScope>();
    recordManager.Reset();
    FakeHost& host = scope_->host();
    host.currentDirectory = "WORK";
    host.files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n";
    host.files["\\LOGS\\CUST.LOG"].bytes = log;
    return host;
  }

  int Run(std::vector<const char*> args) {
    args.insert(args.begin(), "tamsel");
    return RunTamsel(static_cast<int>(args.size()), args.data());
  }

  std::unique_ptr<HostScope> scope_;
};

// A stop while /b: passes the entries before it ends the listing at once: the
// rest of a big log is not read, and nothing of it is listed.
TEST_F(StopInASliceTest, StopEndsThePassToTheBeginEntry) {
  const std::string log = LogOfInserts(200000);
  FakeHost* host = &Fresh(log);
  ASSERT_EQ(Run({"cust.dat", "/l", "/b:200000"}), 0);
  const long wholeReads = host->readCount;
  ASSERT_GT(wholeReads, 20);
  host = &Fresh(log);
  host->afterRead = [host](long reads) {
    if (reads == 5) host->stopSignal = SIGINT;
  };
  EXPECT_EQ(Run({"cust.dat", "/l", "/b:200000"}), 128 + SIGINT);
  EXPECT_LT(host->readCount, 10);
  EXPECT_EQ(scope_->Output().find("200000  2 "), std::string::npos);
  EXPECT_EQ(host->diagnostics, "tamsel: interrupted\n");
}

// Once /e:N has been reached and the data file closed, it is finished: a stop
// that comes then, while only output waits for its reader, needs no restore.
TEST_F(StopInASliceTest, DataFileIsFinishedAfterTheEndEntry) {
  FakeHost& host = Fresh(LogOfInserts(5));
  // Calls: the open, entries 1 to 3, the close; the stop comes during the
  // close, and the output still to be written waits for it.
  recordManager.afterCall = [&host] {
    if (recordManager.calls.size() != 5) return;
    host.stopSignal = SIGTERM;
    host.outputRoom = host.output.size();
    host.outputError = kStoppedWaiting;
  };
  EXPECT_EQ(Run({"cust.dat", "/e:3"}), 128 + SIGTERM);
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 2, 2, 2, 1}));
  EXPECT_EQ(host.diagnostics, "tamsel: interrupted after cust.dat was finished\n");
}

// A stop that comes while the next listed name is read, after a data file was
// finished, leaves that listed file unhandled, and the line says so.
TEST_F(StopInASliceTest, StopWhileTheNextNameIsReadSaysFilesWereLeft) {
  const std::string config = "\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n\\WORK\\B.DAT=\\LOGS\\B.LOG\r\n";
  auto prepare = [&] {
    FakeHost& host = Fresh("");
    host.files["\\KLOG\\KLOG.CFG"].bytes = config;
    host.files["\\LOGS\\A.LOG"].bytes = LogOfInserts(2);
    host.files["\\LOGS\\B.LOG"].bytes = LogOfInserts(2);
    host.files["list"].bytes = "a.dat\r\nb.dat\r\n";
    return &host;
  };
  // The reads made by the time a.dat is closed: the next one reads the list.
  FakeHost* host = prepare();
  long readsAtTheClose = -1;
  recordManager.afterCall = [&] {
    if (recordManager.calls.size() == 4) readsAtTheClose = host->readCount;
  };
  ASSERT_EQ(Run({"@list"}), 0);
  ASSERT_GT(readsAtTheClose, 0);
  host = prepare();
  recordManager.afterCall = nullptr;
  host->afterRead = [host, readsAtTheClose](long reads) {
    if (reads == readsAtTheClose + 1) host->stopSignal = SIGINT;
  };
  EXPECT_EQ(Run({"@list"}), 128 + SIGINT);
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{0, 2, 2, 1}));
  EXPECT_EQ(host->diagnostics,
            "tamsel: interrupted after a.dat was finished\n"
            "tamsel: the data files listed after a.dat were not handled\n");
}

}  // namespace
}  // namespace tamsel::testing
