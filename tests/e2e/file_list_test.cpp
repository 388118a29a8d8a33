// Runs over several data files: @list file and /a (the configuration file itself).
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

constexpr const char* kNoEntry = "No such file or directory";

class FileListTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    sandbox_.MakeDirectory("work");
    sandbox_.WriteFile("logs/a.log", LogBytes({Entry(2, "Ann")}));
    sandbox_.WriteFile("logs/b.log", LogBytes({Entry(3, "Bo"), Entry(4, "")}));
  }

  static std::string ListingA(std::string_view dataFileName, std::string_view logFileName) {
    return ListedFile(dataFileName, logFileName, kAnnListed, 1);
  }

  static std::string ListingB(std::string_view dataFileName, std::string_view logFileName) {
    return ListedFile(dataFileName, logFileName,
                      "     1  3   0  00000000     2  Bo\n"
                      "                               46\n"
                      "                               2f\n"
                      "     2  4   0  00000000     0  \n"
                      "\n"
                      "\n",
                      2);
  }
};

// A name in the list that is not configured is reported and skipped; the files
// after it are still listed.
TEST_F(FileListTest, ListFileWithUnconfiguredNameBetweenTwo) {
  WriteConfig("\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n\\WORK\\B.DAT=\\LOGS\\B.LOG\r\n");
  sandbox_.WriteFile("work/lists/files.lst", "a.dat\r\n\tnope.dat  \\WORK\\B.DAT\r\n");

  EXPECT_RUN(Run({"@Lists\\Files.lst", "/l"}, "/work"),
             std::string(kBanner) + ListingA("a.dat", "\\LOGS\\A.LOG") + NotConfigured("nope.dat") +
                 ListingB("\\WORK\\B.DAT", "\\LOGS\\B.LOG"),
             1);
}

// Control characters and blanks separate names; so do bytes from 128 up where
// they stand alone between them.
TEST_F(FileListTest, ListFileSeparators) {
  WriteConfig("\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n\\WORK\\B.DAT=\\LOGS\\B.LOG\r\n");
  sandbox_.WriteFile("work/files.lst",
                     "\x01"
                     "a.dat \xff\x80\t\xc3\xa9\r\n"
                     "b.dat\x1f\xff");

  EXPECT_RUN(Run({"@files.lst", "/l"}, "/work"),
             std::string(kBanner) + ListingA("a.dat", "\\LOGS\\A.LOG") +
                 ListingB("b.dat", "\\LOGS\\B.LOG"),
             0);
}

// A log that cannot be opened or read ends only its own data file.
TEST_F(FileListTest, FailedLogDoesNotStopTheList) {
  WriteConfig(
      "\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n\\WORK\\GONE.DAT=\\LOGS\\GONE.LOG\r\n"
      "\\WORK\\BAD.DAT=\\LOGS\\BAD.LOG\r\n\\WORK\\B.DAT=\\LOGS\\B.LOG\r\n");
  sandbox_.WriteFile("logs/bad.log", "KLOG");
  sandbox_.WriteFile("work/files.lst", "gone.dat a.dat bad.dat b.dat\n");

  EXPECT_RUN(Run({"@files.lst", "/l"}, "/work"),
             std::string(kBanner) + FailedLogOpen(UnableToOpen("\\LOGS\\GONE.LOG", kNoEntry)) +
                 ListingA("a.dat", "\\LOGS\\A.LOG") + FailedLogOpen(NoHeader("\\LOGS\\BAD.LOG")) +
                 ListingB("b.dat", "\\LOGS\\B.LOG"),
             1);
}

TEST_F(FileListTest, ListWithoutConfiguredNames) {
  WriteConfig("\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n");
  const struct {
    const char* list;
    std::string expected;
    int status;
  } cases[] = {
      {"", std::string(kBanner), 0},
      {" \r\n\t\r\n", std::string(kBanner), 0},
      {"x.dat\r\ny.dat", std::string(kBanner) + NotConfigured("x.dat") + NotConfigured("y.dat"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    sandbox_.WriteFile("work/files.lst", c.list);
    EXPECT_RUN(Run({"@files.lst", "/l"}, "/work"), c.expected, c.status);
  }
}

// A name in a list holds at most 255 characters. A longer run is never cut
// into names: it is reported with its first 40 characters and skipped whole,
// and the run goes on with the next name.
std::string TooLong(std::string_view listFileName, std::string_view run) {
  return "\nName longer than 255 characters in " + std::string(listFileName) + ": " +
         std::string(run.substr(0, 40)) + "...\n\n";
}

TEST_F(FileListTest, LongRunsOfNameCharacters) {
  WriteConfig("\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n");
  // Each character shows its place in the run.
  std::string run;
  for (int i = 0; i < 600; ++i) run += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
  const struct {
    size_t length;
    bool tooLong;
  } cases[] = {{254, false}, {255, false}, {256, true}, {257, true}, {300, true}, {600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string name = run.substr(0, c.length);
    std::string expected(kBanner);
    expected += c.tooLong ? TooLong("lists/files.lst", name) : NotConfigured(name);
    expected += ListingA("a.dat", "\\LOGS\\A.LOG");
    // At the start, in the middle and at the very end of the list.
    sandbox_.WriteFile("work/lists/files.lst", name + " a.dat\r\n");
    EXPECT_RUN(Run({"@lists/files.lst", "/l"}, "/work"), expected, 1);
    sandbox_.WriteFile("work/lists/files.lst", "a.dat\t" + name);
    std::string last(kBanner);
    last += ListingA("a.dat", "\\LOGS\\A.LOG");
    last += c.tooLong ? TooLong("lists/files.lst", name) : NotConfigured(name);
    EXPECT_RUN(Run({"@lists/files.lst", "/l"}, "/work"), last, 1);
  }
}

// A run between blanks that holds a byte above 127 beside name bytes is one
// name, refused whole: no part of it is looked up, derived or listed, so a
// name with a letter outside ASCII is never cut into a file nobody listed.
std::string WithHighByte(std::string_view listFileName, std::string_view run) {
  return "\nName with a byte above 127 in " + std::string(listFileName) + ": " +
         std::string(run.substr(0, 40)) + (run.size() > 40 ? "..." : "") + "\n\n";
}

TEST_F(FileListTest, RunsWithBytesAbove127AreRefusedWhole) {
  std::string ascii;
  for (int i = 0; i < 600; ++i) ascii += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
  const std::string e = "\xc3\xa9";  // é in UTF-8
  const std::string kunden = "kund" + e + "n.dat";
  const std::string b = "b.dat";
  // n.dat and b.dat are configured: a cut run would list them.
  WriteConfig(
      "\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n\\WORK\\N.DAT=\\LOGS\\B.LOG\r\n"
      "\\WORK\\B.DAT=\\LOGS\\B.LOG\r\n");
  const struct {
    const char* what;
    std::string run;
    bool tooLong;
  } cases[] = {
      {"a letter inside", kunden, false},
      {"names joined by such bytes", "a.dat\xff\x80" + b, false},
      {"at the start", e + b, false},
      {"at the end", b + "\xff", false},
      {"40 bytes, shown whole", ascii.substr(0, 39) + "\x80", false},
      {"41 bytes, shown cut", ascii.substr(0, 40) + "\x80", false},
      {"600 bytes, no 255 name bytes in a row",
       [&] {
         std::string r;
         for (int i = 0; i < 3; ++i) r += ascii.substr(0, 199) + "\xff";
         return r;
       }(),
       false},
      {"255 name bytes in a row", ascii.substr(0, 255) + e, false},
      {"256 name bytes in a row", e + ascii.substr(0, 256), true},
      {"300 name bytes after 100", ascii.substr(0, 100) + e + ascii.substr(0, 300), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string refused =
        c.tooLong ? TooLong("lists/files.lst", c.run) : WithHighByte("lists/files.lst", c.run);
    // At the start, in the middle and at the very end of the list, before a
    // Ctrl-Z, and after one, where nothing is read.
    sandbox_.WriteFile("work/lists/files.lst", c.run + " a.dat\r\n");
    EXPECT_RUN(Run({"@lists/files.lst", "/l"}, "/work"),
               std::string(kBanner) + refused + ListingA("a.dat", "\\LOGS\\A.LOG"), 1);
    sandbox_.WriteFile("work/lists/files.lst", "a.dat\t" + c.run + "\r\na.dat");
    EXPECT_RUN(Run({"@lists/files.lst", "/l"}, "/work"),
               std::string(kBanner) + ListingA("a.dat", "\\LOGS\\A.LOG") + refused +
                   ListingA("a.dat", "\\LOGS\\A.LOG"),
               1);
    sandbox_.WriteFile("work/lists/files.lst", "a.dat\t" + c.run + "\x1a" + b);
    EXPECT_RUN(Run({"@lists/files.lst", "/l"}, "/work"),
               std::string(kBanner) + ListingA("a.dat", "\\LOGS\\A.LOG") + refused, 1);
    sandbox_.WriteFile("work/lists/files.lst", "a.dat\x1a" + c.run);
    EXPECT_RUN(Run({"@lists/files.lst", "/l"}, "/work"),
               std::string(kBanner) + ListingA("a.dat", "\\LOGS\\A.LOG"), 0);
  }
}

// The same with /a: an entry with a letter outside ASCII, with its log named
// or derived, is refused whole, for a listing as for a roll forward; the one
// after it is handled.
TEST_F(FileListTest, ConfigurationEntriesWithBytesAbove127AreRefusedWhole) {
  const std::string e = "\xc3\x89";  // É in UTF-8
  const struct {
    std::string entry;
  } cases[] = {
      {"\\WORK\\KUND" + e + "N.DAT=\\LOGS\\B.LOG"},
      {"\\WORK\\KUND" + e + "N.DAT"},
      {"\\WORK\\B.DAT=\\LOGS\\B" + e + ".LOG"},
      {"\\WORK\\B.DAT=\\LOGS\\B.LOG" + e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    WriteConfig(c.entry + "\r\n\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n");
    const std::string refused = WithHighByte("/klog/klog.cfg", c.entry);
    EXPECT_RUN(Run({"/a", "/l"}, "/work"),
               std::string(kBanner) + refused + ListingA("\\WORK\\A.DAT", "\\LOGS\\A.LOG"), 1);
    // Alone, for a roll forward: nothing is opened, nothing said to roll forward.
    WriteConfig(c.entry + "\r\n");
    EXPECT_RUN(Run({"/a"}, "/work"), std::string(kBanner) + refused, 1);
  }
}

// With /a a whole entry, DATA=LOG, is one run: one too long is skipped whole,
// never cut into a data file paired with another file's log, nor into a tail
// that names a data file of its own.
TEST_F(FileListTest, LongEntriesOfTheConfigurationAreNeverCut) {
  sandbox_.WriteFile("logs/a.log2", LogBytes({Entry(3, "Bo"), Entry(4, "")}));
  const std::string dir = "\\WORK\\" + std::string(230, 'D') + "\\";
  // Cut at 255 characters, the first entry would pair A.DAT with \LOGS\A.LOG,
  // and its tail would be the entry \WORK\A.DAT.
  const std::string cut = "\\WORK\\" + std::string(231, 'D') + "\\A.DAT=\\LOGS\\A.LOG";
  ASSERT_EQ(cut.size(), 255u);
  const std::string longEntry = cut + "2\\WORK\\A.DAT";
  // The longest entry that is whole.
  const std::string longest = dir + "B.DAT=\\LOGS\\A.LOG2";
  ASSERT_EQ(longest.size(), 255u);
  WriteConfig(longEntry + "\r\n\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n" + longest);
  EXPECT_RUN(Run({"/a", "/l"}, "/work"),
             std::string(kBanner) + TooLong("/klog/klog.cfg", longEntry) +
                 ListingA("\\WORK\\A.DAT", "\\LOGS\\A.LOG") +
                 ListingB(dir + "B.DAT", "\\LOGS\\A.LOG2"),
             1);
}

// Only logs are locked when they are read: a configuration file and a list file
// that another process holds locked are read all the same.
TEST_F(FileListTest, LockedConfigurationAndListFileAreRead) {
  WriteConfig("\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n");
  sandbox_.WriteFile("work/files.lst", "a.dat\r\n");
  std::vector<int> held;
  for (const char* file : {"KLOG/KLOG.CFG", "work/files.lst"}) {
    int fd = open(sandbox_.HostPath(file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file;
    held.push_back(fd);
    ASSERT_EQ(flock(fd, LOCK_EX), 0) << file;
  }
  RunResult r = Run({"@files.lst", "/l"}, "/work");
  for (int fd : held) close(fd);  // which also drops the lock

  EXPECT_RUN(r, std::string(kBanner) + ListingA("a.dat", "\\LOGS\\A.LOG"), 0);
}

// With /a the configuration file is the list: an entry with '=' names its log,
// one without has the log name derived from the data file name.
TEST_F(FileListTest, AllFilesOfTheConfiguration) {
  WriteConfig(
      "\\DATA\\CUST.DAT=\\LOGS\\A.LOG\r\n"
      "\\DATA\\GONE.DAT=\\LOGS\\GONE.LOG\r\n"
      "\\DATA\\STOCK.DAT\r\n");
  sandbox_.WriteFile("data/stock.log", LogBytes({Entry(3, "Bo"), Entry(4, "")}));
  const std::string expected = std::string(kBanner) +
                               ListingA("\\DATA\\CUST.DAT", "\\LOGS\\A.LOG") +
                               FailedLogOpen(UnableToOpen("\\LOGS\\GONE.LOG", kNoEntry)) +
                               ListingB("\\DATA\\STOCK.DAT", "\\DATA\\STOCK.log");

  EXPECT_RUN(Run({"/a", "/l"}, "/work"), expected, 1);
  EXPECT_RUN(Run({"/A", "/L"}, "/"), expected, 1);
}

// The log name of an /a entry without '=': the extension, a dot and at most
// three characters after the last backslash, gives way to ".log".
TEST_F(FileListTest, DerivedLogNames) {
  const struct {
    const char* entry;
    const char* log;
  } cases[] = {
      {"\\DATA\\STOCK.DAT", "\\DATA\\STOCK.log"},
      {"\\DATA\\STOCK.D", "\\DATA\\STOCK.log"},
      {"\\DATA\\STOCK.", "\\DATA\\STOCK.log"},
      {"\\DATA\\STOCK", "\\DATA\\STOCK.log"},
      {"\\DATA\\STOCK.DATA", "\\DATA\\STOCK.DATA.log"},
      {"\\DATA\\S.T.U", "\\DATA\\S.T.log"},
      {"\\DATA.V2\\STOCK", "\\DATA.V2\\STOCK.log"},
      {"\\D.X\\S", "\\D.X\\S.log"},
      {"/D.X/S", "/D.X/S.log"},
      {"/DATA/STOCK.DAT", "/DATA/STOCK.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    WriteConfig(std::string(c.entry) + "\r\n");
    EXPECT_RUN(Run({"/a", "/l"}),
               std::string(kBanner) + FailedLogOpen(UnableToOpen(c.log, kNoEntry)), 1);
  }
}

// Names as a Linux user writes them: a slash separates, on the command line, in
// a list file and on an entry's left side alike.
TEST_F(FileListTest, SlashesSeparateDataFileNames) {
  WriteConfig("/WORK/DATA/A.DAT=\\LOGS\\A.LOG \\work\\b.dat=\\LOGS\\B.LOG\r\n");
  sandbox_.WriteFile("work/files.lst", "data/a.dat\r\n../work/B.DAT\r\n");
  EXPECT_RUN(Run({"data/a.dat", "/l"}, "/work"),
             std::string(kBanner) + ListingA("data/a.dat", "\\LOGS\\A.LOG"), 0);
  EXPECT_RUN(Run({"@files.lst", "/l"}, "/work"),
             std::string(kBanner) + ListingA("data/a.dat", "\\LOGS\\A.LOG") +
                 ListingB("../work/B.DAT", "\\LOGS\\B.LOG"),
             0);
}

TEST_F(FileListTest, ListFileThatCannotBeOpened) {
  WriteConfig("\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n");
  sandbox_.MakeDirectory("work/lists");
  sandbox_.WriteFile("work/a.dat", "");
  ASSERT_EQ(mkfifo(sandbox_.HostPath("work/pipe.lst").c_str(), 0644), 0);
  const struct {
    const char* arg;
    const char* name;
    const char* reason;
  } cases[] = {
      {"@missing.lst", "missing.lst", kNoEntry},
      {"@", "", kNoEntry},
      {"@lists", "lists", "Is a directory"},
      {"@\\WORK\\LISTS\\", "\\WORK\\LISTS\\", "Is a directory"},
      {"@a.dat\\files.lst", "a.dat\\files.lst", "Not a directory"},
      {"@pipe.lst", "pipe.lst", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_RUN(Run({c.arg, "/l"}, "/work"), std::string(kBanner) + UnableToOpen(c.name, c.reason),
               1);
  }
}

// A list run that pauses in the open of its first data file, the first call of
// the scripted record manager, while the configuration file and the directory
// of the logs change. Every data file after it is looked up in the changed
// configuration file, the later entry of the same size, and finds its log among
// the entries the directory holds now: a log made during the run, the variant of
// a name that now comes first in byte order, not a log removed. So it goes when
// the run begins long after the files were written, and what it read of them
// is kept, and when it begins at once, in the second of the writes.
class ChangesDuringARunTest : public FileListTest, public ::testing::WithParamInterface<bool> {
 protected:
  // What a data file rolled forward from a log of `entries` entries shows.
  static std::string RolledForward(std::string_view dataFileName, std::string_view logFileName,
                                   int entries) {
    std::string text = "\n";
    text.append(dataFileName);
    text += " roll forward in progress\naccording to ";
    text.append(logFileName);
    text += "\n\n0 entries have been processed \r";
    text += std::to_string(entries) + " entries have been processed \r\n";
    text.append(kSuccess);
    return text;
  }

  // Runs tamsel with the scripted record manager, which pauses in its first
  // call; `meanwhile` runs during the pause.
  RunResult RunPausedInTheFirstCall(const std::vector<std::string>& args, const std::string& cwd,
                                    const std::function<void()>& meanwhile) {
    std::vector<std::string> argv = sandbox_.CommandLine(
        args, cwd, {"LD_LIBRARY_PATH=/opt/tamsel/tests/scripted", "KVN_PAUSE_AT=1"});
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write(), STDERR_FILENO);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    out.CloseWrite();
    err.CloseWrite();
    RunResult r;
    if (spawned != 0) {
      ADD_FAILURE() << "posix_spawn " << argv.front();
      return r;
    }
    struct stat st;
    const std::string paused = sandbox_.HostPath("paused");
    for (int i = 0; i < 3000 && stat(paused.c_str(), &st) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(stat(paused.c_str(), &st), 0) << "the record manager did not pause";
    meanwhile();
    sandbox_.WriteFile("resume", "");
    r.out = out.ReadAll();
    r.err = err.ReadAll();
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return r;
  }
};

TEST_P(ChangesDuringARunTest, AreSeenByTheDataFilesAfterThem) {
  const bool longAfter = GetParam();
  const std::string one = LogBytes({Entry(2, "Ann")});
  const std::string two = LogBytes({Entry(3, "Bo"), Entry(4, "")});
  const std::string config =
      "\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n\\WORK\\B.DAT=\\LOGS\\B.LOG\r\n"
      "\\WORK\\C.DAT=\\LOGS\\C.LOG\r\n\\WORK\\E.DAT=\\LOGS\\E.LOG\r\n"
      "\\WORK\\F.DAT=\\LOGS\\F.LOG\r\n";
  WriteConfig(config);
  for (const char* log : {"logs/c.log", "logs/e.log", "logs/f.Log"}) sandbox_.WriteFile(log, one);
  sandbox_.WriteFile("logs/f.log", two);
  sandbox_.WriteFile("work/files.lst", "a.dat b.dat c.dat e.dat f.dat\r\n");
  if (longAfter) std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  RunResult r = RunPausedInTheFirstCall({"@files.lst"}, "/work", [&] {
    std::string changed = config;
    changed.replace(changed.find("B.LOG"), 5, "D.LOG");
    WriteConfig(changed);
    sandbox_.WriteFile("logs/d.log", two);
    sandbox_.WriteFile("logs/c.Log", two);
    ASSERT_EQ(remove(sandbox_.HostPath("logs/e.log").c_str()), 0);
    ASSERT_EQ(remove(sandbox_.HostPath("logs/f.Log").c_str()), 0);
  });
  // Nothing matches E.LOG any more: its path keeps it as written.
  EXPECT_EQ(r.err, "tamsel: cannot open \\LOGS\\E.LOG (/logs/E.LOG): No such file or directory\n");
  EXPECT_RUN(r,
             std::string(kBanner) + RolledForward("a.dat", "\\LOGS\\A.LOG", 1) +
                 RolledForward("b.dat", "\\LOGS\\D.LOG", 2) +
                 RolledForward("c.dat", "\\LOGS\\C.LOG", 2) +
                 FailedLogOpen(UnableToOpen("\\LOGS\\E.LOG", kNoEntry)) +
                 RolledForward("f.dat", "\\LOGS\\F.LOG", 2),
             1);
}

INSTANTIATE_TEST_SUITE_P(Start, ChangesDuringARunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LongAfterTheWrites"
                                                         : "InTheSecondOfTheWrites");
                         });

// Without a configuration file, /a has no list to read.
}  // namespace
}  // namespace tamsel::e2e
