// How the log file name of a configuration entry leads to a file, and what is
// printed when it leads nowhere.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

// Puts a log name into the configuration, lists the data file and checks either the listing or the
// message with its reason. ListWithLogName rewrites the configuration entry on each call, so one
// sandbox can serve several names in turn. The parameterized tests are split by outcome:
// LogFoundTest takes spellings that reach /logs/cust.log, LogNotOpenedTest takes names that fail
// with an error text. The other tests change the tree, the name or a lock to show which of several
// files is chosen and when an existing log is still refused.
constexpr const char* kNoEntry = "No such file or directory";

class LogOpenTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    sandbox_.MakeDirectory("work");
    // This folder exists so that \DATA\..\LOGS can pass through it; \NOLOGS\..\LOGS, whose first
    // folder is missing, has to fail.
    sandbox_.MakeDirectory("data");
    sandbox_.WriteFile("logs/cust.log", LogBytes({Entry(2, "Ann")}));
  }

  // Lists \WORK\CUST.DAT, whose configuration entry names `logName`.
  RunResult ListWithLogName(const std::string& logName, const std::string& cwd = "/work") {
    // The data file is given by its absolute name, here and on the command line, so cwd can only
    // affect how the log name is resolved.
    WriteConfig("\\WORK\\CUST.DAT=" + logName + "\r\n");
    return Run({"\\WORK\\CUST.DAT", "/l"}, cwd);
  }

  // The header is expected to show the log name as configured, not the path it led to, so drive
  // prefixes and doubled separators reappear in the output.
  static std::string Listing(const std::string& logName, std::string_view entries) {
    return std::string(kBanner) + ListedFile("\\WORK\\CUST.DAT", logName, entries, 1);
  }
};

// ---- Names that reach /logs/cust.log --------------------------------------

struct FoundCase {
  // Ends the name of the generated test, so it must be unique in its list and hold only letters,
  // digits or underscores.
  const char* name;
  const char* cwd;
  const char* logName;
};

class LogFoundTest : public LogOpenTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(LogFoundTest, ListsTheLog) {
  const FoundCase& c = GetParam();
  EXPECT_RUN(ListWithLogName(c.logName, c.cwd), Listing(c.logName, kAnnListed), 0);
}

// The last case, started in /work, goes to /logs, back to the root, to /logs again, stays there
// for the single dot and then finds cust.log. A drive letter selects nothing: C:cust.log in /logs
// is simply cust.log in that folder.
INSTANTIATE_TEST_SUITE_P(
    Names, LogFoundTest,
    ::testing::Values(FoundCase{"UpperCase", "/work", "\\LOGS\\CUST.LOG"},
                      FoundCase{"ExactCase", "/work", "\\logs\\cust.log"},
                      FoundCase{"MixedCase", "/work", "\\Logs\\Cust.Log"},
                      FoundCase{"Slashes", "/work", "/logs/cust.log"},
                      FoundCase{"MixedSeparators", "/work", "\\LOGS/CUST.LOG"},
                      FoundCase{"DrivePrefix", "/work", "C:\\LOGS\\CUST.LOG"},
                      FoundCase{"DoubledSeparators", "/work", "\\\\LOGS\\\\\\CUST.LOG"},
                      FoundCase{"Dot", "/work", "\\LOGS\\.\\CUST.LOG"},
                      FoundCase{"DotDotFromExistingFolder", "/work", "\\DATA\\..\\LOGS\\CUST.LOG"},
                      FoundCase{"RelativeFromWork", "/work", "..\\LOGS\\CUST.LOG"},
                      FoundCase{"RelativeFromRoot", "/", "Logs\\Cust.Log"},
                      FoundCase{"RelativeFromLogs", "/logs", "CUST.LOG"},
                      FoundCase{"DriveRelativeFromLogs", "/logs", "C:cust.log"},
                      FoundCase{"RelativeWithDotDots", "/work", "..\\logs\\..\\LOGS\\.\\cust.log"}),
    [](const ::testing::TestParamInfo<FoundCase>& info) { return std::string(info.param.name); });

TEST_F(LogOpenTest, RelativeLogNameFollowsTheWorkingDirectory) {
  // With this second log in place both runs find a file, so only the data, "Wim" or "Ann", tells
  // which folder the relative name started from.
  sandbox_.WriteFile("work/logs/cust.log", LogBytes({Entry(2, "Wim")}));
  EXPECT_RUN(ListWithLogName("logs\\cust.log", "/work"),
             Listing("logs\\cust.log",
                     "     1  2   0               3  Wim\n"
                     "                               566\n"
                     "                               79d\n"),
             0);
  EXPECT_RUN(ListWithLogName("logs\\cust.log", "/"), Listing("logs\\cust.log", kAnnListed), 0);
}

// Of several files whose names differ only in case, the one of the exact name is
// opened; without one, the first in byte order ("CUST.LOG" < "Cust.Log" < "cust.log").
TEST_F(LogOpenTest, ExactCaseWinsThenFirstInByteOrder) {
  // Each file holds different data, so the listing itself shows which one was opened.
  sandbox_.WriteFile("many/CUST.LOG", LogBytes({Entry(2, "UP")}));
  sandbox_.WriteFile("many/Cust.Log", LogBytes({Entry(2, "Mx")}));
  sandbox_.WriteFile("many/cust.log", LogBytes({Entry(2, "lo")}));
  constexpr const char* kLower =
      "     1  2   0               2  lo\n"
      "                               66\n"
      "                               cf\n";
  constexpr const char* kMixed =
      "     1  2   0               2  Mx\n"
      "                               47\n"
      "                               d8\n";
  constexpr const char* kUpper =
      "     1  2   0               2  UP\n"
      "                               55\n"
      "                               50\n";
  // The last two names match no file exactly. CUST.LOG is then chosen because upper-case letters
  // come before lower-case ones in byte order: "U" is 55, "u" is 75. In the last case the folder,
  // too, is found without regard to case.
  struct {
    const char* logName;
    const char* entries;
  } const cases[] = {
      {"\\many\\cust.log", kLower}, {"\\many\\Cust.Log", kMixed}, {"\\many\\CUST.LOG", kUpper},
      {"\\many\\cust.LOG", kUpper}, {"\\MANY\\cUST.lOG", kUpper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logName);
    EXPECT_RUN(ListWithLogName(c.logName), Listing(c.logName, c.entries), 0);
  }
}

// ---- Names that lead nowhere ----------------------------------------------

struct MissingCase {
  const char* name;
  const char* logName;
  // The system's error text, expected word for word at the end of the message.
  const char* reason;
};

class LogNotOpenedTest : public LogOpenTest, public ::testing::WithParamInterface<MissingCase> {
 protected:
  void SetUp() override {
    LogOpenTest::SetUp();
    if (IsSkipped()) return;
    // The logs folder must already exist here, which the base SetUp sees to. An ordinary open of a
    // pipe for reading waits for a writer, and this pipe has none, so the expected refusal also
    // keeps the run from hanging.
    ASSERT_EQ(mkfifo(sandbox_.HostPath("logs/pipe.log").c_str(), 0644), 0);
  }
};

TEST_P(LogNotOpenedTest, ReportsTheNameAndTheReason) {
  const MissingCase& c = GetParam();
  EXPECT_RUN(ListWithLogName(c.logName),
             std::string(kBanner) + FailedLogOpen(UnableToOpen(c.logName, c.reason)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LogNotOpenedTest,
    ::testing::Values(
        MissingCase{"MissingFile", "\\LOGS\\NONE.LOG", kNoEntry},
        MissingCase{"MissingFolder", "\\NOLOGS\\CUST.LOG", kNoEntry},
        MissingCase{"DotDotThroughMissingFolder", "\\NOLOGS\\..\\LOGS\\CUST.LOG", kNoEntry},
        MissingCase{"RelativeMissing", "CUST.LOG", kNoEntry},
        // An entry ending in '=' gives the empty name: two blanks after "open".
        MissingCase{"EmptyName", "", kNoEntry}, MissingCase{"DriveOnly", "C:", kNoEntry},
        MissingCase{"Folder", "\\LOGS", "Is a directory"},
        MissingCase{"FolderWithSeparator", "\\Logs\\", "Is a directory"},
        MissingCase{"Root", "\\", "Is a directory"},
        MissingCase{"FileInPlaceOfFolder", "\\LOGS\\CUST.LOG\\CUST.LOG", "Not a directory"},
        MissingCase{"FileWithSeparator", "\\LOGS\\CUST.LOG\\", "Not a directory"},
        MissingCase{"Fifo", "\\LOGS\\PIPE.LOG", "Permission denied"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// A NUL byte in the configured log name belongs to the name: the existing log
// that the bytes before it name is not opened. The message shows the name up to
// the NUL.
TEST_F(LogOpenTest, LogNameWithANulByteIsNotCutThere) {
  // The NUL is appended as a single character because a literal converted to std::string would end
  // at it, and "junk" would never reach the configuration.
  EXPECT_RUN(ListWithLogName(std::string("\\LOGS\\CUST.LOG") + '\0' + "junk"),
             std::string(kBanner) + FailedLogOpen(UnableToOpen("\\LOGS\\CUST.LOG", kNoEntry)), 1);
}

// A log that another process holds locked is not read.
TEST_F(LogOpenTest, LockedLogIsNotOpened) {
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of the program that is started next.
  int fd = open(sandbox_.HostPath("logs/cust.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open of the file, so it conflicts with a lock taken through any
  // separate open, even one by the same user.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // The run has to finish while the lock is held; its result is checked only after the release.
  RunResult locked = ListWithLogName("\\LOGS\\CUST.LOG");
  flock(fd, LOCK_UN);
  close(fd);

  // The expected reason is the text for a lock that would block: the run gives up with status 1
  // instead of waiting for the holder.
  EXPECT_RUN(locked,
             std::string(kBanner) + FailedLogOpen(UnableToOpen("\\LOGS\\CUST.LOG",
                                                               "Resource temporarily unavailable")),
             1);
  // Once the lock is gone, the same tree lists fine.
  EXPECT_RUN(ListWithLogName("\\LOGS\\CUST.LOG"), Listing("\\LOGS\\CUST.LOG", kAnnListed), 0);
}

}  // namespace
}  // namespace tamsel::e2e
