// The terminal writer on a pseudo-terminal: every byte in order while its
// thread writes and the main thread hands on, and a stop or a terminal that
// fails ends the hand-off. Run under ThreadSanitizer too.
#include "platform/terminal_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "platform/host.h"
#include "platform/stop_signals.h"
#include "tests/host/reader.h"

namespace tamsel::testing {
namespace {

class TerminalWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &terminal_, nullptr, nullptr, nullptr), 0);
    // Raw, so that the bytes come out as they went in.
    termios raw;
    ASSERT_EQ(tcgetattr(terminal_, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal_, TCSANOW, &raw), 0);
    ASSERT_EQ(fcntl(terminal_, F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(stops_.Arm(), 0);
    writer_ = std::make_unique<TerminalWriter>(terminal_, stops_);
    ASSERT_EQ(writer_->Start(), 0);
  }
  void TearDown() override {
    writer_.reset();
    for (int fd : {master_, terminal_}) {
      if (fd >= 0) close(fd);
    }
  }

  StopSignals stops_;
  int master_ = -1;
  int terminal_ = -1;
  std::unique_ptr<TerminalWriter> writer_;
};

// Handed on in pieces of every size, as the console does: what there is room
// for, all of a piece, and a wait for all of it, on a terminal that takes
// nothing at first and then little at a time.
TEST_F(TerminalWriterTest, TerminalGetsEveryByteInOrder) {
  const std::string bytes = Pattern(3 << 20);
  Reader reader(master_, milliseconds(200), 3000, milliseconds(0));
  size_t at = 0;
  for (unsigned step = 0; at < bytes.size(); ++step) {
    size_t piece = std::min<size_t>(bytes.size() - at, (step * 7919) % 70000 + 1);
    size_t written = 0;
    bool wait = step % 3 == 0;
    ASSERT_EQ(writer_->Take(bytes.data() + at, piece, wait, &written), 0);
    ASSERT_TRUE(wait ? written == piece : written <= piece);
    at += written;
    if (step % 50 == 0) {
      ASSERT_EQ(writer_->Drain(), 0);
    }
    if (written == 0) std::this_thread::yield();
  }
  ASSERT_EQ(writer_->Drain(), 0);
  // Raw mode: what was written is what the other side reads.
  for (int i = 0; i < 500 && reader.Got().size() < bytes.size(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  reader.Stop();
  EXPECT_TRUE(reader.Got() == bytes) << reader.Got().size() << " of " << bytes.size();
}

// A terminal that shows nothing: a stop ends the wait a second later, and the
// thread writes nothing after that.
TEST_F(TerminalWriterTest, StopEndsTheWaitForATerminalThatTakesNothing) {
  const std::string bytes = Pattern(1 << 20);
  size_t written = 0;
  ASSERT_EQ(writer_->Take(bytes.data(), bytes.size(), false, &written), 0);
  EXPECT_EQ(written, TerminalWriter::kRingSize);
  std::thread stopper([this] {
    std::this_thread::sleep_for(milliseconds(200));
    stops_.Note(SIGINT);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(writer_->Take(bytes.data() + written, bytes.size() - written, true, &written),
            kStoppedWaiting);
  EXPECT_GE(MillisSince(start), 1150);
  EXPECT_LT(MillisSince(start), 5000);
  stopper.join();
  EXPECT_EQ(writer_->Drain(), kStoppedWaiting);
  // What the terminal held when the writer gave up, and nothing after it.
  Reader reader(master_, milliseconds(0), 1 << 16, milliseconds(0));
  std::this_thread::sleep_for(milliseconds(300));
  size_t shown = reader.Got().size();
  EXPECT_LT(shown, bytes.size());
  std::this_thread::sleep_for(milliseconds(300));
  reader.Stop();
  EXPECT_EQ(reader.Got().size(), shown);
  EXPECT_TRUE(bytes.starts_with(reader.Got()));
}

// A terminal whose other side has gone: the write's failure comes back from
// the hand-off, and from every one after it.
TEST_F(TerminalWriterTest, FailedWriteIsReported) {
  close(master_);
  master_ = -1;
  const std::string bytes = Pattern(100000);
  size_t written = 0;
  int error = writer_->Take(bytes.data(), bytes.size(), true, &written);
  if (error == 0) error = writer_->Drain();
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(writer_->Take(bytes.data(), 10, false, &written), EIO);
  EXPECT_EQ(written, 0u);
}

// The real host on a terminal whose reader has paused: a stop ends the wait
// for it, the writer's thread ends, and the process still ends with no thread
// left unjoined (ThreadSanitizer ends one that does with status 66). In a
// child of its own, whose standard output is that terminal from the start.
TEST(RealTerminalOutputTest, ProcessEndsWithTheWriterJoinedAfterAStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int master = -1;
        int terminal = -1;
        if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) _exit(2);
        // What the test framework printed goes where it was going, not into
        // a terminal that is full at exit.
        fflush(stdout);
        if (dup2(terminal, STDOUT_FILENO) < 0) _exit(3);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        PrepareProcess();
        raise(SIGTERM);
        // More than the terminal and the writer's ring hold: nobody reads it.
        const std::string bytes = Pattern(1 << 20);
        if (TheHost().WriteOutput(bytes.data(), bytes.size()) != kStoppedWaiting) _exit(4);
        // The thread is over by now, and only a join is left to it.
        std::this_thread::sleep_for(milliseconds(200));
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamsel::testing
