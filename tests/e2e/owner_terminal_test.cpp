// The owner prompt on a terminal: the typed name is not echoed, and the terminal
// gets its echo back, also when the program is interrupted at the prompt.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

constexpr const char* kOwner = "s3cret";
constexpr const char* kPrompt = "*** Invalid owner, enter correct owner: ";

class OwnerTerminalTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    WriteConfig("\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n");
    sandbox_.MakeDirectory("work");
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

  // Starts tamsel on a new terminal; its output is read from master_.
  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = sandbox_.CommandLine(args, "/work");
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    child_ = forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      execv(cargv[0], cargv.data());
      _exit(127);
    }
  }

  // Reads the terminal until `text` has appeared or the program has ended.
  bool ReadUntil(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

  // Starts tamsel on cust.dat and waits for its prompt, with the echo off, as a
  // person would see it before typing.
  void StartAtThePrompt() {
    Start({"cust.dat"});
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
    std::ifstream children("/proc/" + std::to_string(child_) + "/task/" +
                           std::to_string(child_) + "/children");
    pid_t pid = 0;
    children >> pid;
    return pid;
  }

  // The state letter of /proc/PID/stat: 'T' when stopped.
  static char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
  }

  int Wait() {
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }

  int master_ = -1;
  pid_t child_ = -1;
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

TEST_F(OwnerTerminalTest, NameTypedAfterAStopIsStillNotEchoed) {
  ASSERT_NO_FATAL_FAILURE(StartAtThePrompt());
  pid_t program = ProgramPid();
  ASSERT_GT(program, 0);
  kill(program, SIGTSTP);
  // Where the stop takes effect, the shell's terminal gets its echo back while
  // the program waits; a continued program turns it off again.
  usleep(100000);
  if (ProcessState(program) == 'T') {
    EXPECT_TRUE(EchoIsOn());
    kill(program, SIGCONT);
  }
  for (int i = 0; i < 200 && EchoIsOn(); ++i) usleep(10000);
  EXPECT_FALSE(EchoIsOn());
  TypeTheOwnerAndSucceed();
}

}  // namespace
}  // namespace tamsel::e2e
