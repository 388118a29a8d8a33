// Standard output that fails or fills, and stop signals, with the real program:
// no false success, nothing lost on a slow reader, the data file finished after
// a stop, and one line on standard error that says why.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/child.h"
#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

using std::chrono::milliseconds;

const std::string kStart = "cust.dat roll forward in progress\naccording to \\LOGS\\CUST.LOG\n\n";
const std::string kPartlyRolledForward =
    "tamsel: interrupted: cust.dat is rolled forward only in part; restore its backup before you "
    "roll forward again\n";
const std::vector<std::string> kScriptedRecordManager = {
    "LD_LIBRARY_PATH=/opt/tamsel/tests/scripted", "KVN_JOURNAL=/calls"};

std::string Progress(int64_t n) { return std::to_string(n) + " entries have been processed \r"; }

// The journal of the scripted record manager for `ops`, each answered with 0.
std::string Journal(const std::vector<int>& ops) {
  std::string text;
  for (int op : ops) text += std::to_string(op) + " 0\n";
  return text;
}

std::vector<int> Repeat(int op, int n) { return std::vector<int>(static_cast<size_t>(n), op); }
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class OutputAndStopTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    ConfigureCustDat();
  }

  // A log of a begin and `inserts` inserts: a transaction that never ends.
  void WriteLog(int inserts) {
    std::vector<LogEntryToWrite> entries = {Entry(19, "")};
    for (int i = 0; i < inserts; ++i) entries.push_back(Entry(2, "Ann"));
    sandbox_.WriteFile("logs/cust.log", LogBytes(entries));
  }

  // The journal of a roll forward of the whole log: the open, every entry, the
  // abort of the transaction that the log left open, the close.
  static std::string WholeRollForward(int inserts) {
    return Journal(std::vector<int>{0, 19} + Repeat(2, inserts) + std::vector<int>{21, 1});
  }

  // `tamsel cust.dat`, with /l for a listing, with the scripted record manager;
  // its journal starts empty.
  std::vector<std::string> ListOrRollForward(bool listing) const {
    remove(sandbox_.HostPath("calls").c_str());
    std::vector<std::string> args = {"cust.dat"};
    if (listing) args.push_back("/l");
    return Command(args, kScriptedRecordManager);
  }

  std::vector<std::string> Command(const std::vector<std::string>& args,
                                   const std::vector<std::string>& env = {}) const {
    return sandbox_.CommandLine(args, "/work", env);
  }

  std::string Read(std::string_view relative) const {
    std::ifstream file(sandbox_.HostPath(relative), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // Waits for the scripted record manager to pause; the program's process id.
  pid_t WaitForPause() const {
    for (int i = 0; i < 2000; ++i) {
      std::string pid = Read("paused");
      if (!pid.empty()) return static_cast<pid_t>(std::stol(pid));
      std::this_thread::sleep_for(milliseconds(10));
    }
    return 0;
  }
  void Resume() const { sandbox_.WriteFile("resume", ""); }
};

// ---------------------------------------------------------------------------
// Standard output that fails

TEST_F(OutputAndStopTest, FailedStandardOutputIsAnErrorNamedOnStandardError) {
  WriteLog(30);
  struct Case {
    const char* what;
    const char* target;  // nullptr: closed
    const char* reason;
  } cases[] = {
      {"full disk", "/dev/full", "No space left on device"},
      {"closed descriptor", nullptr, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    for (bool listing : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (listing ? ", listing" : ", roll forward"));
      int out = c.target == nullptr ? -1 : open(c.target, O_WRONLY | O_CLOEXEC);
      Pipe err;
      Child child(ListOrRollForward(listing), -1, out, err.write());
      if (out >= 0) close(out);
      err.CloseWrite();
      EXPECT_EQ(err.ReadAll(), std::string("tamsel: standard output: ") + c.reason + "\n");
      EXPECT_EQ(child.Wait(), 1);
      // The data file is rolled forward all the same.
      EXPECT_EQ(Read("calls"), listing ? "" : WholeRollForward(30));
    }
  }
}

// A listing whose reader goes away ends at once and quietly, as cat(1) does
// when SIGPIPE ends it; a roll forward goes on to its end, and says why its
// report is cut.
TEST_F(OutputAndStopTest, ReaderThatGoesAwayEndsAListingQuietly) {
  WriteLog(20000);
  for (bool listing : {true, false}) {
    SCOPED_TRACE(listing ? "listing" : "roll forward");
    Pipe out, err;
    Child child(ListOrRollForward(listing), &out, &err);
    if (listing) {
      // As `head -1` does: one line, then gone.
      char line[200];
      ASSERT_GT(read(out.read(), line, sizeof line), 0);
    }
    out.CloseRead();
    EXPECT_EQ(err.ReadAll(), listing ? "" : "tamsel: standard output: Broken pipe\n");
    EXPECT_EQ(child.Wait(), listing ? 141 : 1);
    EXPECT_EQ(Read("calls"), listing ? "" : WholeRollForward(20000));
  }
}

TEST_F(OutputAndStopTest, FullNonBlockingPipeGetsEveryByte) {
  WriteLog(20000);
  const RunResult normal = Run({"cust.dat", "/l"}, "/work");
  ASSERT_EQ(normal.status, 0);
  ASSERT_GT(normal.out.size(), 2000000u);
  Pipe out, err;
  fcntl(out.write(), F_SETFL, fcntl(out.write(), F_GETFL) | O_NONBLOCK);
  Child child(Command({"cust.dat", "/l"}), &out, &err);
  // A slow reader: the pipe is full long before it starts.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(out.ReadAll(), normal.out);
  EXPECT_EQ(err.ReadAll(), "");
  EXPECT_EQ(child.Wait(), 0);
}

// ---------------------------------------------------------------------------
// Stop signals

TEST_F(OutputAndStopTest, StopSignalFinishesTheDataFileAfterTheCallInProgress) {
  WriteLog(30);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    for (const char* file : {"calls", "paused", "resume"}) remove(sandbox_.HostPath(file).c_str());
    Pipe out, err;
    std::vector<std::string> env = kScriptedRecordManager;
    env.push_back("KVN_PAUSE_AT=15");  // entry 14: the 13th insert
    Child child(Command({"cust.dat"}, env), &out, &err);
    pid_t program = WaitForPause();
    ASSERT_GT(program, 0);
    kill(program, sig);
    ASSERT_TRUE(Child::Delivered(program, sig));
    Resume();
    EXPECT_EQ(out.ReadAll(), std::string(kBanner) + "\n" + kStart + Progress(0) + Progress(10) +
                                 Progress(14) + "\n");
    EXPECT_EQ(err.ReadAll(), kPartlyRolledForward);
    EXPECT_EQ(child.Wait(), 128 + sig);
    EXPECT_EQ(Read("calls"),
              Journal(std::vector<int>{0, 19} + Repeat(2, 13) + std::vector<int>{21, 1}));
  }
}

TEST_F(OutputAndStopTest, StopSignalAtTheOwnerPromptOpensNothing) {
  WriteLog(3);
  Pipe in, out, err;
  std::vector<std::string> env = kScriptedRecordManager;
  env.push_back("KVN_OWNER_REFUSED=1");
  Child child(Command({"cust.dat"}, env), &out, &err, &in);
  const std::string prompt = "*** Invalid owner, enter correct owner: ";
  std::string seen;
  while (seen.find(prompt) == std::string::npos) {
    std::string more = out.ReadAll(milliseconds(100));
    seen += more;
    ASSERT_LT(seen.size(), 1000u) << seen;
    if (more.empty() && child.ProgramPid() == 0) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_GT(child.ProgramPid(), 0);
  kill(child.ProgramPid(), SIGINT);
  seen += out.ReadAll();
  EXPECT_EQ(seen, std::string(kBanner) + "\n" + kStart + prompt + CountLine(0));
  EXPECT_EQ(err.ReadAll(), "tamsel: interrupted: cust.dat was not changed\n");
  EXPECT_EQ(child.Wait(), 128 + SIGINT);
  EXPECT_EQ(Read("calls"), "0 51\n");
}

// Piped into a pager that is not read on: a stop ends the wait for the reader.
TEST_F(OutputAndStopTest, StopSignalEndsTheWaitOnAPipeThatNobodyReads) {
  WriteLog(100000);
  for (bool listing : {true, false}) {
    SCOPED_TRACE(listing ? "listing" : "roll forward");
    Pipe out, err;
    Child child(ListOrRollForward(listing), &out, &err);
    // Well into the log, where the pipe has long been full. The program must
    // be catching the signal first: on a busy machine it may still be starting.
    auto running = [&] {
      pid_t program = child.ProgramPid();
      return program > 0 && Child::Catches(program, SIGINT) && (listing || !Read("calls").empty());
    };
    for (int i = 0; i < 2000 && !running(); ++i) std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_GT(child.ProgramPid(), 0);
    kill(child.ProgramPid(), SIGINT);
    EXPECT_EQ(child.Wait(milliseconds(10000)), 128 + SIGINT);
    EXPECT_EQ(err.ReadAll(), listing ? "tamsel: interrupted\n" : kPartlyRolledForward);
    if (!listing) {
      // Stopped between two entries, the transaction aborted, the file closed.
      std::string calls = Read("calls");
      EXPECT_LT(calls.size(), Journal(Repeat(2, 100000)).size());
      EXPECT_TRUE(calls.ends_with("\n2 0\n21 0\n1 0\n")) << calls.substr(calls.size() - 40);
    }
  }
}

// Every entry applied and the data file closed, only the last output waits for
// a reader that does not come: a stop then sends nobody to a restore.
TEST_F(OutputAndStopTest, StopWhileOnlyTheOutputWaitsSaysTheDataFileWasFinished) {
  // About 96 KB of progress lines: more than the pipe holds, less than two
  // blocks of the program's output buffer, so only the last write waits.
  constexpr int kInserts = 30000;
  WriteLog(kInserts);
  Pipe out, err;
  ASSERT_GE(fcntl(out.write(), F_SETPIPE_SZ, 1 << 16), 1 << 16);
  Child child(ListOrRollForward(false), &out, &err);
  const std::string whole = WholeRollForward(kInserts);
  for (int i = 0; i < 3000 && Read("calls").size() < whole.size(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(Read("calls"), whole);
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_GT(child.ProgramPid(), 0);
  kill(child.ProgramPid(), SIGINT);
  EXPECT_EQ(child.Wait(milliseconds(10000)), 128 + SIGINT);
  EXPECT_EQ(err.ReadAll(), "tamsel: interrupted after cust.dat was finished\n");
}

}  // namespace
}  // namespace tamsel::e2e
