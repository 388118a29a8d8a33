// The races of the stand-in's locking, each made to happen at one chosen moment:
// one side of it runs in a child process that stops at a test point
// (kvn/test_points.h) until the test has done the other side. flock(2) locks
// belong to open file descriptions and SQLite's to processes, so the two sides
// must be two processes. Every wait has a deadline: a test fails, never hangs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"
#include "kvn/test_points.h"
#include "kvn/tests/handle.h"
#include "kvn/tests/test_files.h"

namespace kvn {
namespace {

using test::Handle;
using test::kExclusive;
using test::kShared;
using test::MakeFile;
using test::TempDir;
using Records = test::Handle::Records;

// Far longer than any step of these tests takes, even under the sanitizers.
constexpr int kDeadlineMs = 5000;

// Exit codes of a child beside the statuses: the test left it waiting past the
// deadline; a step of its own after the call under test failed.
constexpr int kLost = 200;
constexpr int kStepFailed = 201;

// Whether `fd` has something to read (or its end) within the deadline.
bool Readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, kDeadlineMs);
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

// One byte to the other end of `fd`, without a SIGPIPE when that end is gone.
bool Send(int fd, char c) { return send(fd, &c, 1, MSG_NOSIGNAL) == 1; }

// In a child: its end of the socket pair where it says that it has stopped and
// hears that it may go on.
int childEnd = -1;

// Stops the child, saying `what`, until the test lets it go on; ends it when
// the test does not.
void StopHere(char what) {
  char c;
  if (!Send(childEnd, what) || !Readable(childEnd) || read(childEnd, &c, 1) != 1) _exit(kLost);
}

// What a child stopped at a test point says.
constexpr char kAtPoint = 'p';

// Stops at `point` the first `times` times the child reaches it; later ones
// pass.
struct Stop {
  TestPoint point;
  int times;
};

void OnPoint(void* context) {
  int* left = static_cast<int*>(context);
  if (*left <= 0) return;
  --*left;
  StopHere(kAtPoint);
}

// A call of the library run in a child process, with its stops. The child is
// killed if it is still there when this goes.
class Child {
 public:
  // `work` returns the child's exit code: a status, or kStepFailed. It may
  // call StopHere to report and wait.
  Child(std::vector<Stop> stops, const std::function<int()>& work) : stops_(std::move(stops)) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[0]);
      childEnd = ends[1];
      for (Stop& s : stops_) SetTestPoint(s.point, OnPoint, &s.times);
      _exit(work());
    }
    // Only the child holds its end: the child's end is the end of the stream.
    close(ends[1]);
    fd_ = ends[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Waits until the child stops: what it says, or -1 when it ended or did not
  // stop in time.
  int Stopped() {
    char c;
    if (pid_ <= 0 || !Readable(fd_) || read(fd_, &c, 1) != 1) return -1;
    return static_cast<unsigned char>(c);
  }

  void GoOn() {
    if (!Send(fd_, 'g')) ADD_FAILURE() << "the child could not be told to go on";
  }

  // Waits until the child ends: its exit code, or -1 when it stopped again, did
  // not end in time or did not end normally.
  int Result() {
    char c;
    if (pid_ <= 0 || !Readable(fd_) || read(fd_, &c, 1) != 0) return -1;
    int code = test::ExitCode(pid_);
    pid_ = -1;
    return code;
  }

 private:
  std::vector<Stop> stops_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

Records Contents(const std::string& path) {
  Handle h;
  if (h.Open(path, kShared) != kOk) return {{0, "not opened"}};
  Records all = h.All();
  return h.Close() == kOk ? all : Records{{0, "not closed"}};
}

int Restore(const std::string& copy, const std::string& file) {
  return RestoreDataFile(copy.c_str(), file.c_str(), nullptr);
}

// Opens `file` in `mode`, inserts `record` and closes it; a failure after the
// open is told apart from a refused open.
int OpenAndInsert(const std::string& file, int16_t mode, const std::string& record) {
  Handle h;
  int16_t status = h.Open(file, mode);
  if (status != kOk) return status;
  return h.Do(kInsert, record) == kOk && h.Close() == kOk ? kOk : kStepFailed;
}

// The same, reporting the open's status through StopHere and then waiting, so
// that the test can do something while the file is open.
int OpenReportAndInsert(const std::string& file, int16_t mode, const std::string& record) {
  Handle h;
  int16_t status = h.Open(file, mode);
  StopHere(static_cast<char>(status));
  if (status != kOk) return status;
  return h.Do(kInsert, record) == kOk && h.Close() == kOk ? kOk : kStepFailed;
}

// A connection to `file` that does not come through this library, with a read
// transaction that it keeps open while it is stopped: SQLite alone, as any
// other program would open the file.
int ReadOutside(const std::string& file) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM kvn_record", nullptr, nullptr, nullptr) ==
                SQLITE_OK;
  StopHere(ok ? 0 : 1);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  return sqlite3_close(db) == SQLITE_OK && ok ? 0 : kStepFailed;
}

struct Files {
  TempDir dir;
  const std::string file = dir / "f.kvn";
  const std::string copy = dir / "f.bak";
};

// A restore holds FILE until its copy is in place; an open that meets that
// hold must wait for it and then open the restored file. The open's first look
// at the flock can come just before the restore ends and its look at the wait
// mark just after: it finds the flock taken and no mark, and must try the flock
// once more instead of taking the unmarked hold for a lasting one.
TEST(KvnRace, AnOpenThatMeetsARestoreJustEndingTriesAgain) {
  Files f;
  MakeFile(f.file, {"aa", "bb"});
  MakeFile(f.copy, {"aa"});
  Child restore({{TestPoint::kRestoreHeld, 1}}, [&] { return Restore(f.copy, f.file); });
  ASSERT_EQ(restore.Stopped(), kAtPoint);
  Child open({{TestPoint::kOpenRefused, 1}},
             [&] { return OpenAndInsert(f.file, kExclusive, "cc"); });
  ASSERT_EQ(open.Stopped(), kAtPoint);
  restore.GoOn();
  EXPECT_EQ(restore.Result(), kOk);
  open.GoOn();
  EXPECT_EQ(open.Result(), kOk);
  EXPECT_EQ(Contents(f.file), (Records{{1, "aa"}, {2, "cc"}}));
}

// A restore that opened FILE and then waited for another restore to put its
// copy in place holds, once it has its flock, a file that the name no longer
// leads to. Held there, it would keep no open out of the new file, and would
// rename its copy over a file that an open holds: it must follow the name to
// the new file, and be refused while that one is open.
TEST(KvnRace, ARestoreHoldsTheFileThatTheNameLeadsTo) {
  Files f;
  const std::string other = f.dir / "other.bak";
  MakeFile(f.file, {"aa", "bb"});
  MakeFile(f.copy, {"aa"});
  MakeFile(other, {"zz"});
  Child late({{TestPoint::kRestoreBeforeLock, 1}}, [&] { return Restore(other, f.file); });
  ASSERT_EQ(late.Stopped(), kAtPoint);
  ASSERT_EQ(Restore(f.copy, f.file), kOk);
  Child open({}, [&] { return OpenReportAndInsert(f.file, kExclusive, "cc"); });
  ASSERT_EQ(open.Stopped(), kOk);
  late.GoOn();
  EXPECT_EQ(late.Result(), kFileBusy);
  open.GoOn();
  EXPECT_EQ(open.Result(), kOk);
  EXPECT_EQ(Contents(f.file), (Records{{1, "aa"}, {2, "cc"}}));
}

// An open that opened FILE just before a restore replaced it gets its flock on
// the replaced file, which holds nothing back: it must notice that the name
// leads elsewhere now and start again on the new file, whose hold then keeps a
// restore out while the open goes on.
TEST(KvnRace, AnOpenStartsAgainOnAFileReplacedBeforeItsLock) {
  Files f;
  const std::string other = f.dir / "other.bak";
  MakeFile(f.file, {"aa", "bb"});
  MakeFile(f.copy, {"aa"});
  MakeFile(other, {"zz"});
  Child open({{TestPoint::kOpenBeforeLock, 1}},
             [&] { return OpenReportAndInsert(f.file, kExclusive, "cc"); });
  ASSERT_EQ(open.Stopped(), kAtPoint);
  ASSERT_EQ(Restore(f.copy, f.file), kOk);
  open.GoOn();
  ASSERT_EQ(open.Stopped(), kOk);
  EXPECT_EQ(Restore(other, f.file), kFileBusy);
  open.GoOn();
  EXPECT_EQ(open.Result(), kOk);
  EXPECT_EQ(Contents(f.file), (Records{{1, "aa"}, {2, "cc"}}));
}

// The last shared close takes the flock exclusively while it looks at what it
// left; an open meanwhile is no conflict, only a moment too early, so the close
// marks the file and the open waits. The open is stopped at its second refusal,
// after one look at the mark, and lets the close end only then: unmarked, it
// would have been refused by then.
TEST(KvnRace, AnOpenWaitsForTheLastCloseToFold) {
  Files f;
  MakeFile(f.file, {"aa"});
  Child closer({{TestPoint::kLastCloseBeforeFold, 1}},
               [&] { return OpenAndInsert(f.file, kShared, "bb"); });
  ASSERT_EQ(closer.Stopped(), kAtPoint);
  Child open({{TestPoint::kOpenRefused, 2}}, [&] { return OpenAndInsert(f.file, kShared, "cc"); });
  ASSERT_EQ(open.Stopped(), kAtPoint);
  open.GoOn();
  ASSERT_EQ(open.Stopped(), kAtPoint);
  closer.GoOn();
  EXPECT_EQ(closer.Result(), kOk);
  open.GoOn();
  EXPECT_EQ(open.Result(), kOk);
  EXPECT_EQ(Contents(f.file), (Records{{1, "aa"}, {2, "bb"}, {3, "cc"}}));
}

// A connection that does not come through this library keeps the last close
// from folding the log in (it reads from the log); that is no failure of the
// close: the log is whole, and that connection's own close folds it in.
TEST(KvnRace, AFoldThatMeetsAnOutsideConnectionIsNoCloseFailure) {
  Files f;
  MakeFile(f.file, {"aa"});
  Child outside({}, [&] { return ReadOutside(f.file); });
  ASSERT_EQ(outside.Stopped(), 0);
  {
    Handle h;
    ASSERT_EQ(h.Open(f.file, kShared), kOk);
    ASSERT_EQ(h.Do(kInsert, "bb"), kOk);
    EXPECT_EQ(h.Close(), kOk);
  }
  // The fold met the outside connection indeed: the log is still there.
  struct stat st;
  ASSERT_EQ(stat((f.file + "-wal").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  outside.GoOn();
  EXPECT_EQ(outside.Result(), 0);
  EXPECT_EQ(Contents(f.file), (Records{{1, "aa"}, {2, "bb"}}));
}

// A restore that finds no FILE has nothing to hold, so a data file can be made
// there while it copies; the restore links its copy in instead of renaming it,
// so that such a file is kept and the restore is refused as for a file in use.
TEST(KvnRace, ARestoreOverNoFileLeavesAFileThatCameMeanwhile) {
  Files f;
  MakeFile(f.copy, {"aa"});
  Child restore({{TestPoint::kRestoreBeforeLink, 1}}, [&] { return Restore(f.copy, f.file); });
  ASSERT_EQ(restore.Stopped(), kAtPoint);
  MakeFile(f.file, {"bb"});
  restore.GoOn();
  EXPECT_EQ(restore.Result(), kFileBusy);
  EXPECT_EQ(Contents(f.file), (Records{{1, "bb"}}));
  for (const std::string& name : f.dir.Entries()) {
    EXPECT_NE(name.rfind(".kvn-", 0), 0u) << "the restore's copy is left: " << name;
  }
}

// The hold keeps out only this library's opens: a connection through SQLite
// alone may come while the restore holds FILE, and shows only in FILE-shm. So
// the restore looks there once it has the hold, and is refused.
TEST(KvnRace, ARestoreIsRefusedWhileAnOutsideConnectionHasTheFile) {
  Files f;
  MakeFile(f.file, {"aa", "bb"});
  MakeFile(f.copy, {"aa"});
  Child restore({{TestPoint::kRestoreHeld, 1}}, [&] { return Restore(f.copy, f.file); });
  ASSERT_EQ(restore.Stopped(), kAtPoint);
  Child outside({}, [&] { return ReadOutside(f.file); });
  ASSERT_EQ(outside.Stopped(), 0);
  restore.GoOn();
  EXPECT_EQ(restore.Result(), kFileBusy);
  outside.GoOn();
  EXPECT_EQ(outside.Result(), 0);
  EXPECT_EQ(Contents(f.file), (Records{{1, "aa"}, {2, "bb"}}));
}

}  // namespace
}  // namespace kvn
