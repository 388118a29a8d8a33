// The banner, the error messages and the operation messages, as whole strings.
#include "run/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/run_texts.h"

namespace tamsel::testing {
namespace {

// Checks the text that PrintBanner, PErrMsg and POpMsg produce, character by character. Output
// cases open a HostScope, set any runState fields the message draws on, make the call and then
// read the text back through Output(). PErrMsg takes the errno, operation code and status from
// runState, so those fields must be set before the call, while POpMsg gets its names and count as
// arguments. Codes with no message must end the process, so the death tests check those in a child
// process.
TEST(BannerTest, VersionLineMakerLineAndBlankLine) {
  HostScope scope;
  PrintBanner();
  const std::string out = scope.Output();
  const std::string first = kBanner.substr(0, kBanner.find('\n') + 1);
  ASSERT_EQ(out.substr(0, first.size()), first);
  // Then exactly one non-empty line and an empty one.
  const std::string rest = out.substr(first.size());
  // Both size()-2 expressions below would wrap around on a shorter string, so the test stops here.
  // The shortest passing text is one character and two line ends: size 3, first '\n' at index 1,
  // which is 3 - 2.
  ASSERT_GE(rest.size(), 3u);
  EXPECT_EQ(rest.substr(rest.size() - 2), "\n\n");
  EXPECT_EQ(rest.find('\n'), rest.size() - 2);
}

// One PErrMsg call and its full output. The name is passed as a C string, so it must not contain a
// NUL character.
struct ErrorCase {
  int16_t code;
  std::string name;
  std::string expected;
};

void ExpectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    // Only 20 characters of the name go into the trace, which keeps a failure readable when the
    // name is 70000 characters long.
    SCOPED_TRACE("code " + std::to_string(c.code) + ", name " + c.name.substr(0, 20));
    HostScope scope;
    // These three values are set for every row, though only the open error and record manager rows
    // expect to see them. Operation 3 and status 4 appear there padded to three columns.
    runState.openError = ENOENT;
    runState.entry.operation = 3;
    runState.lastStatus = 4;
    // The previous row left this flag true, so the check also shows that each new HostScope starts
    // from a cleared runState.
    EXPECT_FALSE(runState.errorReported);
    PErrMsg(c.code, c.name.c_str());
    EXPECT_EQ(scope.Output(), c.expected);
    EXPECT_TRUE(runState.errorReported);
  }
}

TEST(ErrorMessageTest, EveryCode) {
  ExpectErrors({
      {kErrUsage, "CUST.DAT", kUsageLine},
      {kErrOpen, "CUST.LOG", "Unable to open CUST.LOG " + std::string(strerror(ENOENT)) + "\n\n\n"},
      {kErrUnexpectedEof, "CUST.LOG", "Unexpected EOF encountered in CUST.LOG Tamsel stop!\n\n"},
      {kErrIo, "CUST.LOG", "Error occures during the IO operation of CUST.LOG\n\n"},
      {kErrNoHeader, "CUST.LOG", "No Header in CUST.LOG\n\n"},
      {kErrBadHeader, "CUST.LOG", "Incorrect header syntax in CUST.LOG\n\n"},
      {kErrRecordManager, "CUST.DAT", "Korvane error: Operation code:   3 bStatus code:   4\n\n"},
      {kErrNotConfigured, "cust.dat", "\nNo Korvane file cust.dat in the KLOG.CFG file\n\n"},
      {kErrDataTooLong, "CUST.LOG", "Record(s) length over 32k bytes in CUST.LOG\n\n"},
  });
}

// An empty name leaves its surrounding spaces in place, hence the double space after "open". The
// long name has 610 characters, and the huge one exceeds what a 16-bit length can hold.
TEST(ErrorMessageTest, EmptyAndLongNames) {
  const std::string longName = std::string(1, '\\').append(600, 'N').append("\\CUST.LOG");
  const std::string hugeName(70000, 'H');
  ExpectErrors({
      {kErrOpen, "", "Unable to open  " + std::string(strerror(ENOENT)) + "\n\n\n"},
      {kErrNoHeader, "", "No Header in \n\n"},
      {kErrUnexpectedEof, longName,
       "Unexpected EOF encountered in " + longName + " Tamsel stop!\n\n"},
      {kErrNotConfigured, hugeName, "\nNo Korvane file " + hugeName + " in the KLOG.CFG file\n\n"},
  });
}

// Messages of 511, 512, 513 and 4000 bytes: "No Header in ", the name and two
// line ends. Each row's name has its own letter.
TEST(ErrorMessageTest, MessagesAroundHalfAKilobyteComeOutWhole) {
  const std::string a(496, 'a'), b(497, 'b'), c(498, 'c'), d(3985, 'd');
  ExpectErrors({
      {kErrNoHeader, a, "No Header in " + a + "\n\n"},
      {kErrNoHeader, b, "No Header in " + b + "\n\n"},
      {kErrNoHeader, c, "No Header in " + c + "\n\n"},
      {kErrNoHeader, d, "No Header in " + d + "\n\n"},
  });
}

// Several errno values are tried so that a fixed text, or one taken from the live errno instead of
// runState.openError, would fail.
TEST(ErrorMessageTest, OpenErrorShowsTheTextOfTheSavedErrno) {
  for (int error : {ENOENT, EWOULDBLOCK, EACCES, EISDIR}) {
    SCOPED_TRACE(error);
    HostScope scope;
    runState.openError = error;
    PErrMsg(kErrOpen, "L.LOG");
    EXPECT_EQ(scope.Output(), "Unable to open L.LOG " + std::string(strerror(error)) + "\n\n\n");
  }
}

TEST(ErrorMessageTest, RecordManagerErrorShowsOperationAndStatus) {
  struct Case {
    int16_t operation;
    int16_t status;
    std::string expected;
  };
  // Numbers are right-aligned in at least three columns: 29 gets one extra space, 999 none, and
  // 1000 widens the field rather than being cut. The last row uses both int16_t limits.
  const std::vector<Case> cases = {
      {0, 0, "Korvane error: Operation code:   0 bStatus code:   0\n\n"},
      {29, 12, "Korvane error: Operation code:  29 bStatus code:  12\n\n"},
      {999, 100, "Korvane error: Operation code: 999 bStatus code: 100\n\n"},
      {1000, 12345, "Korvane error: Operation code: 1000 bStatus code: 12345\n\n"},
      {-1, -5, "Korvane error: Operation code:  -1 bStatus code:  -5\n\n"},
      {-32768, 32767, "Korvane error: Operation code: -32768 bStatus code: 32767\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    HostScope scope;
    runState.entry.operation = c.operation;
    runState.lastStatus = c.status;
    PErrMsg(kErrRecordManager, "CUST.DAT");
    EXPECT_EQ(scope.Output(), c.expected);
  }
}

TEST(ErrorMessageDeathTest, CodesOutsideOneToNineStopTheProgram) {
  for (int16_t code : {0, 10, -1, 32767}) {
    SCOPED_TRACE(code);
    // The statement runs in a child process, so the exit does not end the test run. HostScope is
    // created inside it and belongs to that child.
    EXPECT_EXIT(
        {
          HostScope scope;
          PErrMsg(code, "CUST.DAT");
        },
        ::testing::ExitedWithCode(255), "");
  }
}

struct OpCase {
  int16_t code;
  int64_t count;
  std::string expected;
};

TEST(OperationMessageTest, EveryCode) {
  const std::string pageHeader =
      "\f\nKorvane file: CUST.DAT \n    Log file: CUST.LOG\n\n"
      " ENTRY KVN KEY CURRENT   DATA  DATA     1    1    2    2    3    3    4\n"
      "  NUM  OP  NUM   POS    LENGTH     5    0    5    0    5    0    5    0\n" +
      std::string(76, '-') + "\n";
  // The counts 32768 and 5000000000 lie just past the 16-bit range and beyond the 32-bit range, so
  // a narrowed count would show. Count messages end in '\r', which lets the next one overwrite the
  // line on a terminal. The other codes get 7, which must not appear in their text.
  const std::vector<OpCase> cases = {
      {kMsgCount, 0, "0 entries have been processed \r"},
      {kMsgCount, 1, "1 entries have been processed \r"},
      {kMsgCount, 32767, "32767 entries have been processed \r"},
      {kMsgCount, 32768, "32768 entries have been processed \r"},
      {kMsgCount, 5000000000, "5000000000 entries have been processed \r"},
      {kMsgPageHeader, 7, pageHeader},
      {kMsgSuccess, 7, "Operation successful \n\n"},
      {kMsgStart, 7, "CUST.DAT roll forward in progress\naccording to CUST.LOG\n\n"},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + ", count " + std::to_string(c.count));
    HostScope scope;
    POpMsg(c.code, "CUST.DAT", "CUST.LOG", c.count);
    EXPECT_EQ(scope.Output(), c.expected);
  }
}

// Each name has 410 characters, so the whole message comes to 861 although neither name alone
// reaches 512.
TEST(OperationMessageTest, StartMessageWithLongNames) {
  HostScope scope;
  const std::string data = std::string(1, '\\').append(400, 'D').append("\\CUST.DAT");
  const std::string log = std::string(1, '\\').append(400, 'L').append("\\CUST.LOG");
  POpMsg(kMsgStart, data.c_str(), log.c_str(), 0);
  EXPECT_EQ(scope.Output(), data + " roll forward in progress\naccording to " + log + "\n\n");
}

TEST(OperationMessageDeathTest, CodesOutsideZeroToThreeStopTheProgram) {
  for (int16_t code : {4, -1, 100}) {
    SCOPED_TRACE(code);
    EXPECT_EXIT(
        {
          HostScope scope;
          POpMsg(code, "CUST.DAT", "CUST.LOG", 1);
        },
        ::testing::ExitedWithCode(255), "");
  }
}

}  // namespace
}  // namespace tamsel::testing
