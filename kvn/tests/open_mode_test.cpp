// Who may have a data file open at once: an exclusive open (key number -4, as
// tamsel opens) against every other open, and restore against all of them, in
// this process and across processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kvn/data_file.h"
#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"
#include "kvn/tests/handle.h"
#include "kvn/tests/test_files.h"

namespace kvn {
namespace {

using test::ExitCode;
using test::Handle;
using test::kExclusive;
using test::kShared;
using test::MakeFile;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Records = test::Handle::Records;

// Runs `work` in a child that starts once the write end of the pipe `go` is
// closed; its status is the child's exit code.
template <typename Work>
pid_t StartChild(const int go[2], Work work) {
  pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 0) _exit(200);
    _exit(work());
  }
  return pid;
}

using Clock = std::chrono::steady_clock;

// Anything refused at once comes back well within the wait for a restore.
constexpr auto kAtOnce = std::chrono::milliseconds(kBusyTimeoutMs / 2);

std::string Dump(const std::string& file) {
  test::ToolRun run = test::RunKvn({"dump", file});
  return run.exitCode == 0 ? run.out : "failed: " + run.err;
}

// Another process that has a data file open in `mode` until it is told to
// insert a record and close it, or killed.
class OpenElsewhere : public test::HeldElsewhere {
 public:
  OpenElsewhere(const std::string& file, int16_t mode)
      : OpenElsewhere(file, mode, std::make_shared<Handle>()) {}

 private:
  OpenElsewhere(const std::string& file, int16_t mode, const std::shared_ptr<Handle>& h)
      : HeldElsewhere([=] { return h->Open(file, mode) == kOk; },
                      [=] { return h->Do(kInsert, "\xee") == kOk && h->Close() == kOk; }) {}
};

TEST(KvnOpenMode, AnExclusiveOpenHasTheFileAlone) {
  enum Holder { kThisProcess, kOtherProcess };
  enum Second { kExclusiveOpen, kSharedOpen, kBackup, kRestore };
  struct Case {
    Holder holder;
    int16_t first;
    Second second;
    int16_t status;
  };
  const Case cases[] = {
      {kThisProcess, kExclusive, kExclusiveOpen, kFileBusy},
      {kThisProcess, kExclusive, kSharedOpen, kFileBusy},
      {kThisProcess, kExclusive, kBackup, kFileBusy},
      {kThisProcess, kExclusive, kRestore, kFileBusy},
      {kThisProcess, kShared, kExclusiveOpen, kFileBusy},
      {kThisProcess, kShared, kSharedOpen, kOk},
      {kThisProcess, kShared, kBackup, kOk},
      {kThisProcess, kShared, kRestore, kFileBusy},
      {kOtherProcess, kExclusive, kExclusiveOpen, kFileBusy},
      {kOtherProcess, kExclusive, kSharedOpen, kFileBusy},
      {kOtherProcess, kExclusive, kBackup, kFileBusy},
      {kOtherProcess, kExclusive, kRestore, kFileBusy},
      {kOtherProcess, kShared, kExclusiveOpen, kFileBusy},
      {kOtherProcess, kShared, kSharedOpen, kOk},
      {kOtherProcess, kShared, kBackup, kOk},
      {kOtherProcess, kShared, kRestore, kFileBusy},
  };
  const char* const seconds[] = {"exclusive open", "shared open", "backup", "restore"};
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.holder == kThisProcess ? "this" : "another") + " process has it open " +
        (c.first == kExclusive ? "exclusively" : "shared") + ", then " + seconds[c.second];
    TempDir dir;
    const std::string file = dir / "f.kvn", copy = dir / "f.bak", second = dir / "second.bak";
    MakeFile(file, {"\xaa"});
    ASSERT_EQ(BackupDataFile(file.c_str(), copy.c_str(), nullptr), kOk);
    Handle first;
    std::optional<OpenElsewhere> elsewhere;
    if (c.holder == kThisProcess) {
      ASSERT_EQ(first.Open(file, c.first), kOk) << what;
    } else {
      elsewhere.emplace(file, c.first);
      ASSERT_TRUE(elsewhere->ok()) << what;
    }

    const Clock::time_point start = Clock::now();
    int16_t status = kOk;
    {
      Handle h;
      switch (c.second) {
        case kExclusiveOpen:
        case kSharedOpen:
          status = h.Open(file, c.second == kExclusiveOpen ? kExclusive : kShared);
          if (status == kOk) status = h.Close();
          break;
        case kBackup:
          status = BackupDataFile(file.c_str(), second.c_str(), nullptr);
          break;
        case kRestore:
          status = RestoreDataFile(copy.c_str(), file.c_str(), nullptr);
          break;
      }
    }
    EXPECT_EQ(status, c.status) << what;
    EXPECT_LT(Clock::now() - start, kAtOnce) << what;
    EXPECT_EQ(test::FileExists(second), c.second == kBackup && c.status == kOk) << what;

    // The first open goes on as if nothing had happened.
    if (c.holder == kThisProcess) {
      EXPECT_EQ(first.Do(kInsert, "\xee"), kOk) << what;
      EXPECT_EQ(first.Close(), kOk) << what;
    } else {
      EXPECT_TRUE(elsewhere->Finish()) << what;
    }
    EXPECT_EQ(Dump(file), "1 aa\n2 ee\n") << what;
  }
}

TEST(KvnOpenMode, KvnIsRefusedWhileARollForwardHasTheFileOpen) {
  TempDir dir;
  const std::string file = dir / "f.kvn", copy = dir / "f.bak", log = dir / "f.log";
  MakeFile(file, {"\xaa"});
  ASSERT_EQ(BackupDataFile(file.c_str(), copy.c_str(), nullptr), kOk);
  const std::string bytes = ReadFile(file);
  OpenElsewhere tamsel(file, kExclusive);
  ASSERT_TRUE(tamsel.ok());
  const std::vector<std::vector<std::string>> commands = {
      {"dump", file},
      {"apply", file, "--log", log},
      {"workload", file, "--log", log, "--ops", "10", "--seed", "1"},
      {"backup", file, dir / "x.bak"},
      {"restore", copy, file},
  };
  for (const auto& args : commands) {
    const Clock::time_point start = Clock::now();
    test::ToolRun run = test::RunKvn(args, "insert bb\n");
    EXPECT_LT(Clock::now() - start, kAtOnce) << args[0];
    EXPECT_EQ(run.exitCode, 1) << args[0];
    EXPECT_EQ(run.err,
              "kvn: " + file + ": the data file is in use by another user or process (status 10)\n")
        << args[0];
  }
  // An exclusive open keeps the log's index in its own memory: no -shm.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"f.bak", "f.kvn", "f.kvn-wal"}));
  EXPECT_TRUE(ReadFile(file) == bytes);

  // A process that dies with the file open holds it no longer.
  tamsel.Kill();
  Handle h;
  EXPECT_EQ(h.Open(file, kExclusive), kOk);
  EXPECT_EQ(h.Close(), kOk);
  EXPECT_EQ(Dump(file), "1 aa\n");
}

// Whether another process sees this one's SQLite read lock on `file` (in WAL
// mode a connection holds it for as long as it is open).
bool ReadLockSeenElsewhere(const std::string& file) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(file.c_str(), O_RDONLY);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000002;  // SQLite's shared lock bytes
    lock.l_len = 510;
    if (fd < 0 || fcntl(fd, F_GETLK, &lock) != 0) _exit(2);
    _exit(lock.l_type == F_RDLCK && lock.l_pid == getppid() ? 0 : 1);
  }
  return ExitCode(pid) == 0;
}

// Closing any descriptor of a file drops every POSIX lock that the process
// holds on it, SQLite's too: what this process does with the file besides
// keeps the locks of its open connection.
TEST(KvnOpenMode, MoreUsesOfAFileInOneProcessLeaveTheLocksOfItsOpenAlone) {
  struct Case {
    const char* what;
    int16_t (*use)(const std::string& file, const std::string& copy);
    int16_t status;
  };
  const Case cases[] = {
      {"a shared open and close",
       [](const std::string& file, const std::string&) {
         Handle h;
         int16_t status = h.Open(file, kShared);
         return status == kOk ? h.Close() : status;
       },
       kOk},
      {"a refused exclusive open",
       [](const std::string& file, const std::string&) {
         Handle h;
         return h.Open(file, kExclusive);
       },
       kFileBusy},
      {"a backup",
       [](const std::string& file, const std::string& copy) {
         return BackupDataFile(file.c_str(), (copy + "2").c_str(), nullptr);
       },
       kOk},
      {"a refused restore",
       [](const std::string& file, const std::string& copy) {
         return RestoreDataFile(copy.c_str(), file.c_str(), nullptr);
       },
       kFileBusy},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir / "f.kvn", copy = dir / "f.bak";
    MakeFile(file, {"\xaa"});
    ASSERT_EQ(BackupDataFile(file.c_str(), copy.c_str(), nullptr), kOk);
    Handle h;
    ASSERT_EQ(h.Open(file, kShared), kOk);
    ASSERT_EQ(h.Do(kInsert, "\xbb"), kOk);
    ASSERT_TRUE(ReadLockSeenElsewhere(file)) << c.what;
    EXPECT_EQ(c.use(file, copy), c.status) << c.what;
    EXPECT_TRUE(ReadLockSeenElsewhere(file)) << c.what;
    EXPECT_EQ(h.Do(kInsert, "\xcc"), kOk) << c.what;
    EXPECT_EQ(h.Close(), kOk) << c.what;
    EXPECT_EQ(Dump(file), "1 aa\n2 bb\n3 cc\n") << c.what;
  }
}

// A restore and an exclusive open that inserts a record, started together with
// random small delays, again and again: either one of them is refused, or the
// open came after the restore and its record is in the restored file. An open
// that lands on the file that restore replaces loses its record with it. The
// open stays open until the restore has ended: one that was over before the
// restore began would lose its record rightly.
TEST(KvnRestoreRace, AnOpenNeverLandsOnTheFileThatRestoreReplaces) {
  TempDir dir;
  const std::string file = dir / "f.kvn", copy = dir / "f.bak", old = dir / "old.kvn";
  MakeFile(copy, {"aa"});
  MakeFile(old, {"aa", "bb"});
  const std::string oldBytes = ReadFile(old);
  const Records restored = {{1, "aa"}};
  const Records restoredAndInserted = {{1, "aa"}, {2, "cc"}};
  const Records insertedIntoOld = {{1, "aa"}, {2, "bb"}, {3, "cc"}};

  std::mt19937 random(20261224);
  std::map<std::string, int> outcomes;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(4);
  int rounds = 0;
  // At least 30 rounds however slow the machine, at most 300 or 4 s beyond.
  for (; rounds < 30 || (rounds < 300 && Clock::now() < deadline); ++rounds) {
    WriteFile(file, oldBytes);
    const useconds_t restoreDelay = random() % 1500, openDelay = random() % 1500;
    int go[2], restoreDone[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(restoreDone), 0);
    pid_t restorer = StartChild(go, [&] {
      close(restoreDone[0]);
      usleep(restoreDelay);
      int16_t status = RestoreDataFile(copy.c_str(), file.c_str(), nullptr);
      return write(restoreDone[1], "", 1) == 1 ? static_cast<int>(status) : 101;
    });
    pid_t opener = StartChild(go, [&] {
      close(restoreDone[1]);
      usleep(openDelay);
      Handle h;
      int16_t status = h.Open(file, kExclusive);
      if (status != kOk) return static_cast<int>(status);
      // A failure after the open is told apart from a refused open.
      status = h.Do(kInsert, "cc");
      char c;
      bool waited = read(restoreDone[0], &c, 1) == 1;
      int16_t closed = h.Close();
      return status != kOk || closed != kOk || !waited ? 100 : 0;
    });
    close(go[0]);
    close(go[1]);
    close(restoreDone[0]);
    close(restoreDone[1]);
    const int restore = ExitCode(restorer), open = ExitCode(opener);
    Handle h;
    ASSERT_EQ(h.Open(file, kShared), kOk);
    const Records after = h.All();
    ASSERT_EQ(h.Close(), kOk);

    std::string what = "round " + std::to_string(rounds) + ": restore " + std::to_string(restore) +
                       ", open " + std::to_string(open);
    if (restore == kOk && open == kOk) {
      ASSERT_EQ(after, restoredAndInserted) << what;
      ++outcomes["both"];
    } else if (restore == kFileBusy && open == kOk) {
      ASSERT_EQ(after, insertedIntoOld) << what;
      ++outcomes["restore refused"];
    } else if (restore == kOk && open == kFileBusy) {
      ASSERT_EQ(after, restored) << what;
      ++outcomes["open refused"];
    } else {
      FAIL() << what;
    }
  }
  std::string seen;
  for (const auto& [outcome, count] : outcomes)
    seen += outcome + ": " + std::to_string(count) + " ";
  RecordProperty("outcomes", seen);
}

}  // namespace
}  // namespace kvn
