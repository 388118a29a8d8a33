// Output to pipes and sockets as the real host writes it: every byte through a
// slow reader without touching the descriptor that others share, and after a
// stop one second in all for what is left, whatever the reader does.
#include "platform/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tests/host/reader.h"

namespace tamsel::testing {
namespace {

// The two ends of what standard output may be, both closed with it.
struct Ends {
  int write = -1;
  int read = -1;
  ~Ends() {
    for (int fd : {write, read}) {
      if (fd >= 0) close(fd);
    }
  }
  void CloseRead() {
    close(read);
    read = -1;
  }
};

struct Kind {
  const char* what;
  std::function<void(Ends*)> make;
  // nullptr: the stream chooses; else the way it is made to take.
  std::unique_ptr<OutputStream::Way> forced;
  OutputStream::Way expected;
};

void MakePipe(Ends* ends) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ends->read = fds[0];
  ends->write = fds[1];
}

std::vector<Kind> Kinds() {
  using Way = OutputStream::Way;
  std::vector<Kind> kinds;
  kinds.push_back({"pipe", MakePipe, nullptr, Way::kOwnDescriptor});
  kinds.push_back({"pipe that its reader made non-blocking",
                   [](Ends* ends) {
                     MakePipe(ends);
                     fcntl(ends->write, F_SETFL, O_NONBLOCK);
                   },
                   nullptr, Way::kOwnDescriptor});
  kinds.push_back({"socket",
                   [](Ends* ends) {
                     int fds[2];
                     ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
                     ends->read = fds[0];
                     ends->write = fds[1];
                   },
                   nullptr, Way::kDontWait});
  // As where /proc cannot give a descriptor of its own.
  kinds.push_back({"blocking pipe in ready chunks", MakePipe,
                   std::make_unique<Way>(Way::kReadyChunks), Way::kReadyChunks});
  kinds.push_back({"non-blocking pipe in ready chunks",
                   [](Ends* ends) {
                     MakePipe(ends);
                     fcntl(ends->write, F_SETFL, O_NONBLOCK);
                   },
                   std::make_unique<Way>(Way::kReadyChunks), Way::kReadyChunks});
  return kinds;
}

// One kind of descriptor with its stream, and stop signals of its own.
struct Trial {
  explicit Trial(const Kind& kind) {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(stops.Arm(), 0);
    kind.make(&ends);
    stream = kind.forced != nullptr ? std::make_unique<OutputStream>(ends.write, *kind.forced)
                                    : std::make_unique<OutputStream>(ends.write);
    EXPECT_EQ(stream->way(), kind.expected);
  }

  // Writes `bytes` on a thread of its own and gives its result, or -1 when it
  // has not returned within `limit`: then the reader's end is closed, so that
  // the write fails instead of waiting on.
  int WriteWithin(const std::string& bytes, Reader* reader,
                  milliseconds limit = milliseconds(3000)) {
    auto result = std::async(std::launch::async,
                             [&] { return stream->WriteAll(bytes.data(), bytes.size(), stops); });
    if (result.wait_for(limit) == std::future_status::ready) return result.get();
    ADD_FAILURE() << "the write did not return within " << limit.count() << " ms";
    if (reader != nullptr) reader->Stop();
    ends.CloseRead();
    result.get();
    return -1;
  }

  // Closes the writing side; all that `reader` got.
  std::string Finish(Reader& reader) {
    stream.reset();
    close(ends.write);
    ends.write = -1;
    return reader.All();
  }

  StopSignals stops;
  Ends ends;
  std::unique_ptr<OutputStream> stream;
};

TEST(OutputStreamTest, SlowReaderGetsEveryByte) {
  const std::string bytes = Pattern(1 << 20);
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    Trial trial(kind);
    const int flags = fcntl(trial.ends.write, F_GETFL);
    // The reader starts once the pipe is long full.
    Reader reader(trial.ends.read, milliseconds(200), 5000, milliseconds(0));
    EXPECT_EQ(trial.WriteWithin(bytes, &reader, milliseconds(20000)), 0);
    // A descriptor of its own leaves the shared one as it was.
    EXPECT_EQ(fcntl(trial.ends.write, F_GETFL), flags);
    EXPECT_TRUE(trial.Finish(reader) == bytes) << reader.Got().size() << " bytes came";
  }
}

// After a stop the reader still takes what is left, if it does within the second.
TEST(OutputStreamTest, AfterAStopAReaderThatComesSoonGetsTheRest) {
  const std::string bytes = Pattern(300000);
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    Trial trial(kind);
    trial.stops.Note(SIGINT);
    Reader reader(trial.ends.read, milliseconds(300), 1 << 16, milliseconds(0));
    EXPECT_EQ(trial.WriteWithin(bytes, &reader), 0);
    EXPECT_TRUE(trial.Finish(reader) == bytes) << reader.Got().size() << " bytes came";
  }
}

// A reader that keeps taking a little gets a second in all after a stop, not a
// second after each piece it takes; a write after that second waits no more.
TEST(OutputStreamTest, AfterAStopWhatIsLeftGetsASecondInAll) {
  const std::string bytes = Pattern(1 << 20);
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    Trial trial(kind);
    trial.stops.Note(SIGTERM);
    Reader reader(trial.ends.read, milliseconds(0), 512, milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(trial.WriteWithin(bytes, &reader), kStoppedWaiting);
    EXPECT_GE(MillisSince(start), 950);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(trial.WriteWithin(bytes, &reader), kStoppedWaiting);
    EXPECT_LT(MillisSince(start), 300);
    EXPECT_GT(reader.Got().size(), 0u);
  }
}

// A stop that comes while the write waits for a reader that takes nothing ends
// the wait a second later.
TEST(OutputStreamTest, StopEndsTheWaitForAReaderThatTakesNothing) {
  const std::string bytes = Pattern(1 << 20);
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    Trial trial(kind);
    std::thread stopper([&trial] {
      std::this_thread::sleep_for(milliseconds(200));
      trial.stops.Note(SIGHUP);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(trial.WriteWithin(bytes, nullptr), kStoppedWaiting);
    EXPECT_GE(MillisSince(start), 1150);
    stopper.join();
  }
}

}  // namespace
}  // namespace tamsel::testing
