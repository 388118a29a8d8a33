// Standard input as the owner prompt reads it: carriage returns folded only
// before a line feed, nothing read past what was asked for, and a stop that
// ends the wait for a person who types nothing.
#include "platform/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "platform/host.h"
#include "tests/host/reader.h"

namespace tamsel::testing {
namespace {

struct InputPipe {
  int fds[2] = {-1, -1};
  InputPipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~InputPipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void Put(std::string_view bytes) const {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWrite() {
    close(fds[1]);
    fds[1] = -1;
  }
};

// The characters read until the end of the input, a failure or a stop.
std::string ReadAll(InputReader& reader) {
  std::string read;
  for (int c = 0; reader.ReadChar(&c) == 0 && c >= 0;) read += static_cast<char>(c);
  return read;
}

TEST(InputReaderTest, CarriageReturnIsDroppedOnlyDirectlyBeforeALineFeed) {
  const struct {
    std::string typed;
    std::string read;
  } cases[] = {
      {"owner\r\nnext\n", "owner\nnext\n"},
      {"ow\rner\r\n", "ow\rner\n"},  // kept inside the name, and the next byte with it
      {"\r\r\n", "\r\n"},
      {"\r\n\r\n", "\n\n"},
      {"end\r", "end\r"},
      {"\rx", "\rx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    StopSignals stops;
    InputPipe in;
    in.Put(c.typed);
    in.CloseWrite();
    InputReader reader(in.fds[0], stops);
    EXPECT_EQ(ReadAll(reader), c.read);
  }
}

// What follows the line of the owner name stays unread, for the next prompt or
// for whatever reads the input after the program.
TEST(InputReaderTest, ReadsNothingPastTheLineEnd) {
  StopSignals stops;
  InputPipe in;
  in.Put("owner\nrest");
  InputReader reader(in.fds[0], stops);
  std::string line;
  for (int c = 0; reader.ReadChar(&c) == 0 && c != '\n';) line += static_cast<char>(c);
  EXPECT_EQ(line, "owner");
  char rest[16];
  EXPECT_EQ(read(in.fds[0], rest, sizeof rest), 4);
  EXPECT_EQ(std::string(rest, 4), "rest");
}

TEST(InputReaderTest, StopEndsTheWaitForInputAtOnce) {
  StopSignals stops;
  ASSERT_EQ(stops.Arm(), 0);
  InputPipe in;
  InputReader reader(in.fds[0], stops);
  std::thread stopper([&stops] {
    std::this_thread::sleep_for(milliseconds(200));
    stops.Note(SIGINT);
  });
  auto start = std::chrono::steady_clock::now();
  int c = 0;
  EXPECT_EQ(reader.ReadChar(&c), kStoppedWaiting);
  EXPECT_LT(MillisSince(start), 900);
  stopper.join();
  // Typed after the stop: not read.
  in.Put("x\n");
  EXPECT_EQ(reader.ReadChar(&c), kStoppedWaiting);
}

}  // namespace
}  // namespace tamsel::testing
