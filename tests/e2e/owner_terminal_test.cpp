// The owner prompt on a terminal: the typed name is not echoed, and the terminal
// gets its echo back, also when the program is interrupted at the prompt. And
// the count lines of a roll forward, which a terminal shows as they come.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

constexpr const char* kOwner = "s3cret";
constexpr const char* kPrompt = "*** Invalid owner, enter correct owner: ";
const std::vector<std::string> kScriptedRecordManager = {
    "LD_LIBRARY_PATH=/opt/tamsel/tests/scripted"};

// How long a test waits for the program to get somewhere.
constexpr auto kPatience = std::chrono::seconds(10);

// Polls `condition` until it holds or `limit` has passed; whether it holds.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = kPatience) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(5000);
  }
  return true;
}

// `text` as the terminal shows it: each line feed comes as a carriage return and
// a line feed.
std::string OnTheTerminal(std::string_view text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

std::string Progress(int64_t n) { return std::to_string(n) + " entries have been processed \r"; }

// What a terminal shows first of a roll forward of cust.dat.
std::string RollForwardStartShown() {
  return OnTheTerminal(std::string(kBanner) + "\n" +
                       "cust.dat roll forward in progress\n"
                       "according to \\LOGS\\CUST.LOG\n\n");
}

class OwnerTerminalTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    ConfigureCustDat();
    sandbox_.WriteFile("logs/cust.log", LogBytes({Entry(2, "Ann")}));
    std::string create = std::string(TAMSEL_BUILD_DIR) + "/kvn create '" +
                         sandbox_.HostPath("work/cust.dat") + "' --owner " + kOwner;
    ASSERT_EQ(system(create.c_str()), 0) << create;
  }

  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }

  // Starts tamsel on a new terminal; its output is read from master_, the
  // terminal's settings before the run are in initial_. With `asAJob` it runs
  // as a job control shell runs a command: in a process group of its own, the
  // terminal's foreground group, whose parent (child_) waits for it. Only there
  // does SIGTSTP stop it; the kernel drops it in a group without such a parent.
  void Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             bool asAJob = false) {
    std::vector<std::string> argv = sandbox_.CommandLine(args, "/work", env);
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int terminal = -1;
    ASSERT_EQ(openpty(&master_, &terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(master_, &initial_), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(master_);
      // A test run started in the background of a script has SIGINT ignored.
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) signal(sig, SIG_DFL);
      if (login_tty(terminal) != 0) _exit(127);
      if (!asAJob) {
        execv(cargv[0], cargv.data());
        _exit(127);
      }
      pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        // Taking the terminal from the background; SIGTTOU would stop that.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        execv(cargv[0], cargv.data());
        _exit(127);
      }
      int status = 0;
      while (job > 0 && waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(job > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 127);
    }
    close(terminal);
  }

  // Reads the terminal until `text` has appeared or the program has ended.
  bool ReadUntil(const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return screen_.find(text) != std::string::npos;  // EIO: the terminal closed
      screen_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  bool EchoIsOn() {
    termios t;
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return (t.c_lflag & ECHO) != 0;
  }

  // ECHO and ECHONL of the terminal now, and as they were before the run.
  tcflag_t EchoFlags() {
    termios t;
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t.c_lflag & (ECHO | ECHONL);
  }
  tcflag_t InitialEchoFlags() const { return initial_.c_lflag & (ECHO | ECHONL); }

  // Waits for the scripted record manager to pause; the program's process id.
  pid_t WaitForPause() const {
    std::string pid;
    WaitUntil([&] {
      std::ifstream paused(sandbox_.HostPath("paused"));
      return static_cast<bool>(paused >> pid);
    });
    return pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
  }
  void Resume() const { sandbox_.WriteFile("resume", ""); }

  // Starts tamsel on cust.dat and waits for its prompt, with the echo off, as a
  // person would see it before typing.
  void StartAtThePrompt(bool asAJob = false) {
    Start({"cust.dat"}, {}, asAJob);
    ASSERT_TRUE(ReadUntil(kPrompt)) << screen_;
    for (int i = 0; i < 200 && EchoIsOn(); ++i) usleep(10000);
    ASSERT_FALSE(EchoIsOn());
  }

  // Types the owner name and expects the run to succeed without showing it.
  void TypeTheOwnerAndSucceed() {
    std::string typed = std::string(kOwner) + "\r";
    ASSERT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_TRUE(ReadUntil("Operation successful")) << screen_;
    ReadUntil("\x01");  // the rest, up to the end of the output
    EXPECT_EQ(screen_.find(kOwner), std::string::npos) << screen_;
    EXPECT_NE(screen_.find("1 entries have been processed"), std::string::npos) << screen_;
    int status = Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // The program itself: bwrap's child.
  pid_t ProgramPid() {
    // Down from the process the test started (the job's parent, then bwrap)
    // to the first one that runs tamsel itself.
    pid_t pid = child_;
    for (int depth = 0; depth < 3 && pid > 0; ++depth) {
      std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                             "/children");
      pid = 0;
      children >> pid;
      std::error_code ignored;
      std::string exe =
          std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
      if (exe.ends_with("/tamsel")) return pid;
    }
    return 0;
  }

  // The state letter of /proc/PID/stat: 'T' when stopped.
  static char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
  }

  // How often the process has gone to sleep (or to a stop) so far.
  static long Sleeps(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    }
    return -1;
  }

  // Makes cust.dat's log `entries` inserts of 100 bytes; its listing into a pipe.
  std::string ListingIntoAPipe(int entries) {
    const std::string record(100, 'r');
    sandbox_.WriteFile("logs/cust.log",
                       LogBytes(std::vector<LogEntryToWrite>(entries, Entry(2, record, "key"))));
    RunResult piped = Run({"cust.dat", "/l"}, "/work");
    EXPECT_EQ(piped.status, 0);
    return piped.out;
  }

  // The run's end, within kPatience; a run that does not end is killed and
  // fails the test.
  int Wait() {
    int status = 0;
    if (!WaitUntil([&] { return waitpid(child_, &status, WNOHANG) == child_; })) {
      ADD_FAILURE() << "the run did not end: " << screen_;
      kill(child_, SIGKILL);
      waitpid(child_, &status, 0);
    }
    child_ = -1;
    return status;
  }

  int master_ = -1;
  pid_t child_ = -1;
  termios initial_ = {};
  std::string screen_;
};

TEST_F(OwnerTerminalTest, TypedOwnerNameIsNotEchoed) {
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt());
  TypeTheOwnerAndSucceed();
}

TEST_F(OwnerTerminalTest, InterruptionAtThePromptGivesTheEchoBack) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    screen_.clear();
    ASSERT_NO_FATAL_FAILURE(StartAtThePrompt());
    pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    kill(program, sig);
    Wait();
    EXPECT_TRUE(EchoIsOn());
    close(master_);
    master_ = -1;
  }
}

// In a list run on workers the coordinating process asks, reading the line
// while it waits for the workers too: the name is not echoed, and a stop at
// the prompt gives the echo back and ends the run as stopped.
TEST_F(OwnerTerminalTest, PromptOfAListRunOnWorkers) {
  sandbox_.WriteFile("work/one.lst", "cust.dat\r\n");
  auto startAtThePrompt = [this] {
    screen_.clear();
    Start({"@one.lst", "--jobs=2"});
    ASSERT_TRUE(ReadUntil(kPrompt)) << screen_;
    for (int i = 0; i < 200 && EchoIsOn(); ++i) usleep(10000);
    ASSERT_FALSE(EchoIsOn());
  };
  ASSERT_NO_FATAL_FAILURE(startAtThePrompt());
  ASSERT_NO_FATAL_FAILURE(TypeTheOwnerAndSucceed());
  close(master_);
  master_ = -1;

  ASSERT_NO_FATAL_FAILURE(startAtThePrompt());
  const pid_t program = ProgramPid();
  ASSERT_GT(program, 0);
  kill(program, SIGINT);
  const int status = Wait();
  EXPECT_TRUE(EchoIsOn());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
}

TEST_F(OwnerTerminalTest, NameTypedAfterAStopIsStillNotEchoed) {
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt(/*asAJob=*/true));
  pid_t program = 0;
  for (int i = 0; i < 500 && program == 0; ++i, usleep(10000)) program = ProgramPid();
  ASSERT_GT(program, 0);
  kill(program, SIGTSTP);
  // While the program is stopped, the shell's terminal has its echo back; a
  // continued program turns it off again.
  for (int i = 0; i < 500 && ProcessState(program) != 'T'; ++i) usleep(10000);
  ASSERT_EQ(ProcessState(program), 'T');
  EXPECT_TRUE(EchoIsOn());
  kill(program, SIGCONT);
  for (int i = 0; i < 200 && EchoIsOn(); ++i) usleep(10000);
  EXPECT_FALSE(EchoIsOn());
  TypeTheOwnerAndSucceed();
}

// A name typed the moment the prompt shows is neither shown nor lost: the
// echo is off before the prompt is printed, and turning it off throws nothing
// away that was typed after. Many times over, since the moment varies.
TEST_F(OwnerTerminalTest, NameTypedAsSoonAsThePromptShowsIsNeitherShownNorLost) {
  std::vector<std::string> env = kScriptedRecordManager;
  env.push_back("KVN_OWNER_REFUSED=1");
  const std::string typed = std::string(kOwner) + "\r";
  // The line end typed after the name is shown, the name is not.
  const std::string expected = RollForwardStartShown() + kPrompt + "\r\n" + Progress(0) +
                               OnTheTerminal(CountLine(1) + std::string(kSuccess));
  for (int run = 0; run < 400; ++run) {
    SCOPED_TRACE(run);
    screen_.clear();
    Start({"cust.dat"}, env);
    ASSERT_TRUE(ReadUntil(kPrompt)) << screen_;
    ASSERT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // A name thrown away leaves the program waiting for another.
    ASSERT_TRUE(ReadUntil(std::string(kSuccess.substr(0, 20)), std::chrono::seconds(5))) << screen_;
    ReadUntil("\x01");  // up to the end of the output
    EXPECT_EQ(screen_, expected);
    int status = Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(master_);
    master_ = -1;
  }
}

TEST_F(OwnerTerminalTest, CountLineReachesTheTerminalAtOnce) {
  std::vector<LogEntryToWrite> inserts(30, Entry(2, "Ann"));
  sandbox_.WriteFile("logs/cust.log", LogBytes(inserts));
  std::vector<std::string> env = kScriptedRecordManager;
  env.push_back("KVN_PAUSE_AT=15");  // entry 14, after the count line before entry 11
  // Calls slow enough that a tenth of a second passes between two count lines,
  // the terminal's pace.
  env.push_back("KVN_SLOW_MS=20");
  Start({"cust.dat"}, env);
  ASSERT_GT(WaitForPause(), 0);
  const std::string shown = RollForwardStartShown() + Progress(0) + Progress(10);
  // Written before the pause; the terminal may pass it on a moment later.
  ReadUntil(shown, kPatience);
  EXPECT_EQ(screen_, shown);
  Resume();
  ReadUntil("\x01");  // up to the end of the output
  EXPECT_EQ(screen_, shown + Progress(20) + OnTheTerminal(CountLine(30) + std::string(kSuccess)));
  int status = Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(OwnerTerminalTest, PromptLeavesTheTerminalAsItWasAlsoAcrossAStop) {
  std::vector<std::string> env = kScriptedRecordManager;
  // Call 4 is the close, after the two opens and the insert.
  env.insert(env.end(), {"KVN_OWNER_REFUSED=1", "KVN_PAUSE_AT=4"});
  Start({"cust.dat"}, env, /*asAJob=*/true);
  ASSERT_EQ(InitialEchoFlags(), static_cast<tcflag_t>(ECHO));
  ASSERT_TRUE(ReadUntil(kPrompt)) << screen_;
  ASSERT_TRUE(WaitUntil([&] { return !EchoIsOn(); }));
  std::string typed = std::string(kOwner) + "\r";
  ASSERT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  pid_t program = WaitForPause();
  ASSERT_GT(program, 0);
  EXPECT_EQ(EchoFlags(), InitialEchoFlags())
      << "once the prompt is over (ECHO is " << ECHO << ", ECHONL " << ECHONL << ")";
  kill(program, SIGTSTP);
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(program) == 'T'; }));
  long sleeps = Sleeps(program);
  kill(program, SIGCONT);
  // Continued, and back in the record manager's wait a few times over: what a
  // handler would do on the way there is done.
  ASSERT_TRUE(
      WaitUntil([&] { return ProcessState(program) != 'T' && Sleeps(program) >= sleeps + 3; }));
  EXPECT_EQ(EchoFlags(), InitialEchoFlags()) << "after a stop and a continue";
  Resume();
  ReadUntil("\x01");  // up to the end of the output
  // The line end typed after the name is shown, the name is not.
  EXPECT_EQ(screen_, RollForwardStartShown() + kPrompt + "\r\n" + Progress(0) +
                         OnTheTerminal(CountLine(1) + std::string(kSuccess)));
  int status = Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A terminal holds a few kilobytes; the program writes on while it shows them.
// What it shows is still, byte for byte, what a pipe gets, also when the
// terminal is slow to take it at first.
TEST_F(OwnerTerminalTest, TerminalShowsWhatAPipeGets) {
  const std::string piped = ListingIntoAPipe(8000);
  ASSERT_GT(piped.size(), 1500000u);
  Start({"cust.dat", "/l"});
  usleep(300000);     // nothing read: the terminal is full and the program waits
  ReadUntil("\x01");  // up to the end of the output
  EXPECT_TRUE(screen_ == OnTheTerminal(piped))
      << screen_.size() << " bytes, not " << OnTheTerminal(piped).size();
  int status = Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const int entries = 20000;
  sandbox_.WriteFile("logs/cust.log",
                     LogBytes(std::vector<LogEntryToWrite>(entries, Entry(2, "Ann"))));
  std::string expected = RollForwardStartShown();
  for (int n = 0; n < entries; n += 10) expected += Progress(n);
  expected += OnTheTerminal(CountLine(entries) + std::string(kSuccess));
  screen_.clear();
  Start({"cust.dat"}, kScriptedRecordManager);
  ReadUntil("\x01");
  EXPECT_TRUE(screen_ == expected) << screen_.size() << " bytes, not " << expected.size();
  status = Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Ctrl-C on a terminal that shows nothing (scrolling held, or a reader that has
// stopped): the program waits a moment for it, then ends as stopped. Nothing of
// the listing comes after what the terminal took, and no more than the stop line.
TEST_F(OwnerTerminalTest, StopEndsTheWaitForATerminalThatTakesNothing) {
  const std::string whole = OnTheTerminal(ListingIntoAPipe(10000));
  Start({"cust.dat", "/l"});
  pid_t program = 0;
  ASSERT_TRUE(WaitUntil([&] { return (program = ProgramPid()) > 0; }));
  // Asleep for a while: waiting for the terminal, not busy listing.
  ASSERT_TRUE(WaitUntil([&] {
    long sleeps = Sleeps(program);
    usleep(200000);
    return ProcessState(program) == 'S' && Sleeps(program) == sleeps;
  }));
  kill(program, SIGINT);
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(child_, &status, WNOHANG) == child_; }));
  child_ = -1;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
  ReadUntil("\x01", std::chrono::seconds(2));
  std::string shown = screen_;
  const std::string stopLine = "tamsel: interrupted\r\n";
  if (shown.ends_with(stopLine)) shown.resize(shown.size() - stopLine.size());
  EXPECT_LT(shown.size(), whole.size());
  EXPECT_TRUE(whole.starts_with(shown)) << shown.size() << " bytes shown";
}

}  // namespace
}  // namespace tamsel::e2e
