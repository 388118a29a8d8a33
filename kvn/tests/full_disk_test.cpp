// A data file on a disk that fills up: the statuses of the calls that run out
// of room, and what is left for later.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"
#include "kvn/tests/handle.h"
#include "kvn/tests/test_files.h"

namespace kvn {
namespace {

using test::Handle;
using test::kExclusive;
using test::kShared;
using test::TempDir;

constexpr size_t kDiskSize = 4 << 20;
constexpr size_t kPage = 4096;

std::string Failed(const std::string& what, int16_t status) {
  return what + ": status " + std::to_string(status);
}

// The size of the file at `path`, -1 when there is none.
off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// One transaction of inserts takes a bit over half of the room left: it fits
// in the -wal, but the -wal and the pages it adds to the data file do not fit
// together, so the close cannot fold it in.
std::string FailToFoldAtTheClose(const std::string& disk, int16_t mode) {
  constexpr int kRecords = 150;
  const std::string file = disk + "/f.kvn", ballast = disk + "/ballast";
  if (int16_t status = CreateDataFile(file.c_str()); status != kOk) return Failed("create", status);
  Handle h;
  if (int16_t status = h.Open(file, mode); status != kOk) return Failed("open", status);
  const size_t room = kRecords * kPage * 3 / 2;
  if (!test::FillFile(ballast, test::FreeBytes(disk) - room)) return "the ballast did not fit";
  if (int16_t status = h.Do(kBeginTransaction); status != kOk) return Failed("begin", status);
  for (int i = 0; i < kRecords; ++i) {
    if (int16_t status = h.Do(kInsert, std::string(3000, 'r')); status != kOk) {
      return Failed("insert " + std::to_string(i), status);
    }
  }
  if (int16_t status = h.Do(kEndTransaction); status != kOk) return Failed("end", status);

  if (int16_t status = h.Close(); status != kDiskFull) return Failed("close", status);
  if (SizeOf(file + "-wal") <= 0) return "the -wal did not stay";
  // The close let go of the position block and of the file all the same.
  if (int16_t status = h.Do(kInsert, "x"); status != kFileNotOpen) {
    return Failed("insert after the close", status);
  }
  Handle again;
  if (int16_t status = again.Open(file, kExclusive); status != kOk) {
    return Failed("exclusive open after the close", status);
  }
  if (int16_t status = again.Close(); status != kDiskFull) {
    return Failed("close, still without room", status);
  }

  // Once there is room, any open and close folds the log in.
  if (unlink(ballast.c_str()) != 0) return "the ballast could not go";
  if (int16_t status = again.Open(file, mode); status != kOk) return Failed("reopen", status);
  size_t records = again.All().size();
  if (records != kRecords) return "reopened with " + std::to_string(records) + " records";
  if (int16_t status = again.Close(); status != kOk) return Failed("close with room", status);
  if (SizeOf(file + "-wal") >= 0) return "the -wal is still there";
  return {};
}

TEST(KvnFullDisk, ACloseThatCannotFoldTheLogInSaysSo) {
  struct Case {
    const char* what;
    int16_t mode;
  };
  const Case cases[] = {{"an exclusive open", kExclusive}, {"the last shared open", kShared}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string disk = dir / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    std::string result, whyNot;
    if (!test::OnSmallDisk(
            disk, kDiskSize, [&] { return FailToFoldAtTheClose(disk, c.mode); }, &result,
            &whyNot)) {
      GTEST_SKIP() << "no small disk can be made here: " << whyNot;
    }
    EXPECT_EQ(result, "") << c.what;
  }
}

// Inserts in a transaction until one fails; SQLite may roll the transaction
// back by itself then, and the abort that follows has nothing left to do.
std::string AbortAfterAFailedWrite(const std::string& file) {
  Handle h;
  if (int16_t status = h.Open(file, kExclusive); status != kOk) return Failed("open", status);
  if (int16_t status = h.Do(kBeginTransaction); status != kOk) return Failed("begin", status);
  int16_t failed = kOk;
  for (int i = 0; i < 5000 && failed == kOk; ++i) failed = h.Do(kInsert, std::string(4000, 'f'));
  if (failed != kDiskFull && failed != kIoError) return Failed("the failed insert", failed);
  if (int16_t status = h.Do(kAbortTransaction); status != kOk) return Failed("abort", status);
  if (int16_t status = h.Do(kAbortTransaction); status != kNoTransaction) {
    return Failed("a second abort", status);
  }
  if (!h.All().empty()) return "the inserts were not rolled back";
  if (int16_t status = h.Do(kBeginTransaction); status != kOk) return Failed("begin again", status);
  if (int16_t status = h.Do(kAbortTransaction); status != kOk) return Failed("abort again", status);
  if (int16_t status = h.Close(); status != kOk) return Failed("close", status);
  return {};
}

TEST(KvnFullDisk, AnAbortAfterSQLiteRolledTheTransactionBackSucceeds) {
  {
    TempDir dir;
    const std::string disk = dir / "disk", file = disk + "/f.kvn";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    auto work = [&] {
      int16_t status = CreateDataFile(file.c_str());
      return status == kOk ? AbortAfterAFailedWrite(file) : Failed("create", status);
    };
    std::string result, whyNot;
    if (!test::OnSmallDisk(disk, kDiskSize, work, &result, &whyNot)) {
      GTEST_SKIP() << "no small disk can be made here: " << whyNot;
    }
    EXPECT_EQ(result, "") << "a full disk";
  }
  // A file that may not grow: the write fails with an I/O error instead.
  TempDir dir;
  const std::string file = dir / "f.kvn";
  ASSERT_EQ(CreateDataFile(file.c_str()), kOk);
  const std::string report = dir / "report";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string result = AbortAfterAFailedWrite(file);
    limit.rlim_cur = unlimited;
    setrlimit(RLIMIT_FSIZE, &limit);
    test::WriteFile(report, result);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::ReadFile(report), "") << "a file size limit";
}

// Restore writes the copy into the data file's folder: when the disk there is
// full, the failure is the data file's, and the file is left as it was. The
// check of the copy takes no room of its own.
TEST(KvnFullDisk, RestoreOntoAFullDiskNamesTheDataFile) {
  TempDir dir;
  const std::string copy = dir / "f.bak", old = dir / "old.kvn";
  ASSERT_EQ(CreateDataFile(copy.c_str()), kOk);
  {
    Handle h;
    ASSERT_EQ(h.Open(copy, kShared), kOk);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(h.Do(kInsert, std::string(3000, 'c')), kOk);
    ASSERT_EQ(h.Close(), kOk);
  }
  ASSERT_EQ(CreateDataFile(old.c_str()), kOk);
  const std::string copyBytes = test::ReadFile(copy), oldBytes = test::ReadFile(old);
  struct Case {
    const char* what;
    size_t room;
    bool fits;
  };
  const Case cases[] = {
      {"room for the copy, none for a -shm beside it", copyBytes.size() + 2 * kPage, true},
      {"no room for the copy", copyBytes.size() / 2, false},
  };
  for (const Case& c : cases) {
    const std::string disk = dir / "disk", file = disk + "/f.kvn", ballast = disk + "/ballast";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    auto work = [&]() -> std::string {
      test::WriteFile(file, oldBytes);
      if (!test::FillFile(ballast, test::FreeBytes(disk) - c.room))
        return "the ballast did not fit";
      test::ToolRun run = test::RunKvn({"restore", copy, file});
      const std::string expected =
          c.fits ? "" : "kvn: " + file + ": the disk is full (status 16)\n";
      if (run.err != expected) return "restore said " + run.err;
      if (test::ReadFile(file) != (c.fits ? copyBytes : oldBytes)) return "the data file is wrong";
      std::vector<std::string> entries;
      for (const auto& e : std::filesystem::directory_iterator(disk)) {
        entries.push_back(e.path().filename());
      }
      std::sort(entries.begin(), entries.end());
      if (entries != std::vector<std::string>{"ballast", "f.kvn"}) return "more files were left";
      return {};
    };
    std::string result, whyNot;
    if (!test::OnSmallDisk(disk, kDiskSize, work, &result, &whyNot)) {
      GTEST_SKIP() << "no small disk can be made here: " << whyNot;
    }
    EXPECT_EQ(result, "") << c.what;
    ASSERT_EQ(rmdir(disk.c_str()), 0);
  }
}

}  // namespace
}  // namespace kvn
