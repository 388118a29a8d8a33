// The stop signals of a real process and its set-up, each in a child process of
// its own: the first signal's number kept, an ignored one left ignored, the
// calls in progress completed, and closed standard descriptors held.
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tests/host/reader.h"

namespace tamsel::testing {
namespace {

// In a child whose stop signals are as a shell leaves them for a command run in
// the foreground: a test started in the background of a script has SIGINT ignored.
void DefaultStopSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessTest, FirstStopSignalIsKept) {
  EXPECT_EXIT(
      {
        DefaultStopSignals();
        PrepareProcess();
        raise(SIGTERM);
        raise(SIGINT);
        raise(SIGHUP);
        _exit(TheStopSignals().Signal());
      },
      ::testing::ExitedWithCode(SIGTERM), "");
}

// As under nohup: an ignored SIGHUP stays ignored, the other stop signals are caught.
TEST_F(ProcessTest, StopSignalIgnoredAtTheStartStaysIgnored) {
  EXPECT_EXIT(
      {
        DefaultStopSignals();
        signal(SIGHUP, SIG_IGN);
        PrepareProcess();
        raise(SIGHUP);
        struct sigaction hup;
        sigaction(SIGHUP, nullptr, &hup);
        if (TheStopSignals().Signal() != 0 || hup.sa_handler != SIG_IGN) _exit(1);
        raise(SIGINT);
        _exit(TheStopSignals().Signal() == SIGINT ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// A stop that comes during a call that waits, as the record manager's calls
// may, does not cut the call short.
TEST_F(ProcessTest, CallInProgressCompletesAcrossAStop) {
  EXPECT_EXIT(
      {
        DefaultStopSignals();
        PrepareProcess();
        int fds[2];
        if (pipe(fds) != 0) _exit(1);
        pid_t parent = getpid();
        if (fork() == 0) {
          usleep(200000);
          kill(parent, SIGINT);
          usleep(200000);
          (void)!write(fds[1], "x", 1);
          _exit(0);
        }
        char c;
        ssize_t n = read(fds[0], &c, 1);
        _exit(n == 1 && TheStopSignals().Signal() == SIGINT ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// No file that the run opens takes the place of a closed standard descriptor,
// and a write to one still fails.
[[noreturn]] void CloseInputAndErrorThenPrepare() {
  close(STDIN_FILENO);
  close(STDERR_FILENO);
  PrepareProcess();
  struct stat null;
  struct stat in;
  struct stat err;
  if (stat("/dev/null", &null) != 0 || fstat(STDIN_FILENO, &in) != 0 ||
      fstat(STDERR_FILENO, &err) != 0) {
    _exit(1);
  }
  if (in.st_rdev != null.st_rdev || err.st_rdev != null.st_rdev) _exit(2);
  if (write(STDERR_FILENO, "x", 1) >= 0) _exit(3);
  _exit(open("/dev/null", O_RDONLY) > STDERR_FILENO ? 0 : 4);
}

TEST_F(ProcessTest, ClosedStandardDescriptorsAreHeldByDevNull) {
  EXPECT_EXIT(CloseInputAndErrorThenPrepare(), ::testing::ExitedWithCode(0), "");
}

// A stop that comes while a wait is in progress ends it, also where no
// descriptor can be had to wake it.
TEST(StopSignalsTest, StopEndsAWaitInProgress) {
  for (bool armed : {true, false}) {
    SCOPED_TRACE(armed ? "woken" : "looking every 50 ms");
    StopSignals stops;
    if (armed) {
      ASSERT_EQ(stops.Arm(), 0);
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread stopper([&stops] {
      std::this_thread::sleep_for(milliseconds(100));
      stops.Note(SIGTERM);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stops.Await(fds[0], POLLIN, AfterStop::kEnd), Waited::kStopped);
    EXPECT_LT(MillisSince(start), 600);
    stopper.join();
    close(fds[0]);
    close(fds[1]);
  }
}

// The coordinator of workers waits on many descriptors: a stop ends its wait
// once, and after it the wait goes on for the descriptors alone.
TEST(StopSignalsTest, AwaitAnyEndsAtAStopThenWatchesTheDescriptorsAlone) {
  StopSignals stops;
  ASSERT_EQ(stops.Arm(), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pollfd watched[] = {{fds[0], POLLIN, 0}};
  std::thread stopper([&stops] {
    std::this_thread::sleep_for(milliseconds(50));
    stops.Note(SIGINT);
  });
  EXPECT_EQ(stops.AwaitAny(watched, 1, true), Waited::kStopped);
  stopper.join();
  // Once a stop has come, the wake descriptor stays readable: a wait that
  // watched it would never wait again.
  std::thread writer([&fds] {
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stops.AwaitAny(watched, 1, false), Waited::kReady);
  EXPECT_GE(MillisSince(start), 50);
  EXPECT_NE(watched[0].revents & POLLIN, 0);
  writer.join();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace tamsel::testing
