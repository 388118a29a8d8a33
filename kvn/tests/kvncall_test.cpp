// The record manager through KVNCALL, as tamsel calls it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"
#include "kvn/position_block.h"
#include "kvn/tests/handle.h"
#include "kvn/tests/test_files.h"

namespace kvn {
namespace {

using test::Handle;
using test::kShared;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Records = Handle::Records;

// The length is passed in because building a string from a bare literal stops at the first NUL.
// Bytes("Big Boss\0junk", 13) keeps the 8 letters, the NUL and the 4 bytes after it.
std::string Bytes(const char* text, size_t n) { return std::string(text, n); }

// Gives each test its own directory holding one new, empty data file, so positions start at 1 and
// tests share no state. A failed ASSERT in SetUp keeps the test body from running.
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateDataFile(path_.c_str()), kOk); }

  TempDir dir_;
  // Must stay below dir_: members are initialised in the order they are declared, and this one is
  // computed from dir_.
  std::string path_ = dir_ / "data.kvn";
};

// Uses no fixture, because a ready data file would show up in the directory listing compared at
// the end.
TEST(KvncallOpen, RefusesWhatIsNoDataFile) {
  struct Case {
    const char* what;
    std::string name;
    int16_t status;
  };
  TempDir dir;
  WriteFile(dir / "empty", "");
  // Longer than the 100-byte header of an SQLite file, so the refusal comes from the content and
  // not from the file being too short.
  WriteFile(dir / "text", std::string(5000, 't'));
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  const Case cases[] = {
      {"missing file", dir / "missing.kvn", kFileNotFound},
      {"missing folder", dir / "nowhere/data.kvn", kFileNotFound},
      {"empty name", "", kFileNotFound},
      {"empty file", dir / "empty", kBadDataFile},
      {"text file", dir / "text", kBadDataFile},
      {"folder", dir / "folder", kBadDataFile},
  };
  for (const Case& c : cases) {
    Handle h;
    EXPECT_EQ(h.Open(c.name), c.status) << c.what;
    // A refused open must leave the block naming no file, so the insert gets kFileNotOpen whatever
    // status the open gave.
    EXPECT_EQ(h.Do(kInsert, "x"), kFileNotOpen) << c.what;
  }
  // What was there is left as it was, with nothing beside it.
  EXPECT_EQ(ReadFile(dir / "empty"), "");
  EXPECT_EQ(ReadFile(dir / "text"), std::string(5000, 't'));
  // The missing names must be absent here too: an open that created the file it could not find
  // would add "missing.kvn" to the list.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"empty", "folder", "text"}));
}

TEST_F(DataFileTest, OpenMapsDosNamesAsTamselDoes) {
  // Combines a drive letter, backslashes and upper case. A file at /tmp/d/data.kvn is asked for as
  // C:\tmp\d\DATA.KVN and must be found.
  std::string dosName = "C:" + dir_.path() + "/DATA.KVN";
  std::replace(dosName.begin(), dosName.end(), '/', '\\');
  Handle h;
  ASSERT_EQ(h.Open(dosName), kOk);
  EXPECT_EQ(h.Insert("abc"), 1u);
  EXPECT_EQ(h.Close(), kOk);
  // The name differs from data.kvn in case alone. Creating must find the existing file as open
  // does, or two files would answer to one DOS name.
  EXPECT_EQ(CreateDataFile((dir_ / "DATA.kvn").c_str()), kFileExists);
}

TEST_F(DataFileTest, OwnerNameGuardsTheFile) {
  Handle h;
  ASSERT_EQ(h.Open(path_), kOk);
  // The 9 bytes are the 8 letters and their closing NUL. The 3 is the mode, read back from
  // owner_mode further down.
  ASSERT_EQ(h.Do(kSetOwner, Bytes("Big Boss\0", 9), 3), kOk);
  ASSERT_EQ(h.Insert("kept"), 1u);
  ASSERT_EQ(h.Close(), kOk);

  // An owner name counts up to its first NUL, or to its end if it has none, and must then match
  // exactly, including case. So "Big Boss" passes bare, with a NUL and with junk after the NUL,
  // while "Big Bos" and "big boss" fail.
  struct Case {
    std::string owner;
    int16_t status;
  };
  const Case cases[] = {
      {"", kBadOwner},
      {Bytes("\0", 1), kBadOwner},
      {Bytes("wrong\0", 6), kBadOwner},
      {"Big Bos", kBadOwner},
      {Bytes("big boss\0", 9), kBadOwner},
      {"Big Boss", kOk},
      {Bytes("Big Boss\0", 9), kOk},
      {Bytes("Big Boss\0junk", 13), kOk},
  };
  for (const Case& c : cases) {
    Handle o;
    EXPECT_EQ(o.Open(path_, c.owner), c.status) << "owner \"" << c.owner << "\"";
    if (c.status == kOk) {
      EXPECT_EQ(o.All(), (Records{{1, "kept"}}));
      EXPECT_EQ(o.Close(), kOk);
    }
  }

  // The mode is kept beside the hash; an empty name takes the owner away.
  sqlite3* db = nullptr;
  // Reads the table straight through SQLite, since the mode is not visible through the calls used
  // here. The handle is closed by now, so the file itself holds the value.
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT owner_mode FROM kvn_file", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 3);
  // Comes before the close because sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(s);
  sqlite3_close(db);

  ASSERT_EQ(h.Open(path_, "Big Boss"), kOk);
  // A lone NUL is the empty name. With the owner gone, the next open succeeds whatever name it
  // brings.
  ASSERT_EQ(h.Do(kSetOwner, Bytes("\0", 1), 0), kOk);
  ASSERT_EQ(h.Close(), kOk);
  EXPECT_EQ(h.Open(path_, "anything"), kOk);
  EXPECT_EQ(h.Close(), kOk);
}

TEST_F(DataFileTest, OwnerNameIsNeverStoredInClear) {
  const std::string owner = "Plain-Owner-Name-77";
  Handle h;
  ASSERT_EQ(h.Open(path_), kOk);
  ASSERT_EQ(h.Do(kSetOwner, owner + '\0', 0), kOk);
  ASSERT_EQ(h.Insert("record"), 1u);
  // Read before the close, while recent commits may still sit in the -wal and not in the data
  // file. A clean close removes the -wal, and with it the chance to look inside.
  std::string whileOpen = ReadFile(path_) + ReadFile(path_ + "-wal");
  ASSERT_EQ(h.Close(), kOk);
  // Opening with the name does not leave it behind either.
  ASSERT_EQ(h.Open(path_, owner), kOk);
  ASSERT_EQ(h.Insert("another"), 2u);
  ASSERT_EQ(h.Close(), kOk);
  std::string closed = ReadFile(path_);

  for (const std::string* bytes : {&whileOpen, &closed}) {
    EXPECT_EQ(bytes->find(owner), std::string::npos);
    // Gives the check above its weight: finding the hash shows that the bytes searched do include
    // the place where the owner is kept.
    EXPECT_NE(bytes->find("$argon2id$"), std::string::npos);
  }
}

TEST_F(DataFileTest, InsertPositionsFollowTheHighestEverGiven) {
  Handle h;
  ASSERT_EQ(h.Open(path_), kOk);
  EXPECT_EQ(h.Insert("a"), 1u);
  EXPECT_EQ(h.Insert(""), 2u);
  EXPECT_EQ(h.Insert("c"), 3u);
  ASSERT_EQ(h.Get(3), kOk);
  ASSERT_EQ(h.Do(kDelete), kOk);
  EXPECT_EQ(h.Insert("d"), 4u);
  // An insert makes its record current, so this deletes position 4 without a get.
  ASSERT_EQ(h.Do(kDelete), kOk);
  ASSERT_EQ(h.Close(), kOk);

  ASSERT_EQ(h.Open(path_), kOk);
  // The highest record left is 2, yet the next position is 5, because 4 was given out earlier. The
  // count is kept in the file and so outlasts both the delete and the close.
  EXPECT_EQ(h.Insert("e"), 5u);
  EXPECT_EQ(h.All(), (Records{{1, "a"}, {2, ""}, {5, "e"}}));
  EXPECT_EQ(h.Close(), kOk);
}

// Positions are 4 bytes: once the highest has been given, an insert is refused
// and changes nothing, in either open mode.
TEST_F(DataFileTest, InsertStopsAtTheHighestPosition) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // One below the largest 4-byte value, which leaves exactly one position, 4294967295, to give
  // out.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE kvn_file SET highest_position = 4294967294", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
  const std::string copy = dir_ / "copy.kvn";
  WriteFile(copy, ReadFile(path_));
  for (int16_t mode : {test::kExclusive, kShared}) {
    // The first pass uses up the last position, so each mode starts again from the saved bytes.
    WriteFile(path_, ReadFile(copy));
    Handle h;
    ASSERT_EQ(h.Open(path_, mode), kOk);
    EXPECT_EQ(h.Insert("last"), 4294967295u) << mode;
    EXPECT_EQ(h.Do(kInsert, "none"), kFileFull) << mode;
    uint32_t position = 0;
    // The refused insert must leave the current record alone: it is still the one inserted just
    // before.
    EXPECT_EQ(h.Position(&position), kOk) << mode;
    EXPECT_EQ(position, 4294967295u) << mode;
    EXPECT_EQ(h.All(), (Records{{4294967295u, "last"}})) << mode;
    EXPECT_EQ(h.Close(), kOk);
  }
}

// A process that dies with a data file open exclusively leaves what it
// committed in the -wal alone (the index of the log was in its memory), and the
// next open, of either mode, reads it from there.
TEST_F(DataFileTest, ExclusiveOpenThatDiesLeavesWhatItCommitted) {
  const std::string copy = dir_ / "copy.kvn";
  WriteFile(copy, ReadFile(path_));
  for (int16_t mode : {test::kExclusive, kShared}) {
    WriteFile(path_, ReadFile(copy));
    // Nothing is open in the parent at this point. An SQLite connection must not be carried across
    // a fork.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Handle h;
      // The chain stops at the first step that fails. It commits "one" and "two", then changes
      // record 1 to "ONE" outside a transaction, and ends inside a transaction holding "lost". The
      // child opens exclusively in both passes; mode applies to the parent's open afterwards.
      bool done = h.Open(path_) == kOk && h.Insert("one") == 1 && h.Do(kBeginTransaction) == kOk &&
                  h.Insert("two") == 2 && h.Do(kEndTransaction) == kOk && h.Get(1) == kOk &&
                  h.Do(kUpdate, "ONE") == kOk && h.Do(kBeginTransaction) == kOk &&
                  h.Insert("lost") == 3;
      // _exit runs no destructors, so the handle is not closed and the open transaction is neither
      // ended nor aborted, as in a sudden death.
      _exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"copy.kvn", "data.kvn", "data.kvn-wal"}));

    Handle h;
    ASSERT_EQ(h.Open(path_, mode), kOk) << mode;
    EXPECT_EQ(h.All(), (Records{{1, "ONE"}, {2, "two"}})) << mode;
    // Position 3 went to "lost", which was not committed, so it is free to be given again.
    EXPECT_EQ(h.Insert("three"), 3u) << mode;
    EXPECT_EQ(h.Close(), kOk) << mode;
    // Closing moves the log into the data file and removes it, which the dead child could not do.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"copy.kvn", "data.kvn"})) << mode;
  }
}

TEST_F(DataFileTest, RecordLengthsUpTo32768) {
  Handle h;
  ASSERT_EQ(h.Open(path_), kOk);
  std::string longest(kMaxRecordLength, 'L');
  EXPECT_EQ(h.Insert(longest), 1u);
  EXPECT_EQ(h.Do(kInsert, longest + 'x'), kInvalidDataLength);
  // A refused update keeps the record current, which the empty update on the next line relies on.
  // Zero length is a valid record and not a delete.
  EXPECT_EQ(h.Do(kUpdate, longest + 'x'), kInvalidDataLength);
  EXPECT_EQ(h.Do(kUpdate, ""), kOk);
  EXPECT_EQ(h.Insert(longest), 2u);
  EXPECT_EQ(h.All(), (Records{{1, ""}, {2, longest}}));
  EXPECT_EQ(h.Close(), kOk);
}

TEST_F(DataFileTest, UpdateAndDeleteNeedACurrentRecord) {
  struct Case {
    const char* what;
    // Takes the handle as an argument because a lambda that captures nothing can convert to a
    // plain function pointer. A failed ASSERT inside one leaves the lambda but not the test.
    void (*before)(Handle*);
  };
  const Case cases[] = {
      {"just opened", [](Handle*) {}},
      {"after a delete",
       [](Handle* h) {
         ASSERT_EQ(h->Get(1), kOk);
         // Deletes a record of its own, position 2, so that record 1 is still there for the check
         // shared by all the cases.
         ASSERT_EQ(h->Insert("gone"), 2u);
         ASSERT_EQ(h->Do(kDelete), kOk);
       }},
      {"after a get of a missing position",
       [](Handle* h) {
         ASSERT_EQ(h->Get(1), kOk);
         // The get before it made record 1 current. A get that finds nothing must clear that, or
         // the update would silently hit record 1.
         ASSERT_EQ(h->Get(77), kRecordNotFound);
       }},
      {"after a get of position 0", [](Handle* h) { ASSERT_EQ(h->Get(0), kRecordNotFound); }},
  };
  Handle setup;
  ASSERT_EQ(setup.Open(path_), kOk);
  ASSERT_EQ(setup.Insert("one"), 1u);
  ASSERT_EQ(setup.Close(), kOk);
  for (const Case& c : cases) {
    Handle h;
    ASSERT_EQ(h.Open(path_), kOk);
    c.before(&h);
    uint32_t position = 0;
    EXPECT_EQ(h.Do(kUpdate, "new"), kNoCurrentRecord) << c.what;
    EXPECT_EQ(h.Do(kDelete), kNoCurrentRecord) << c.what;
    EXPECT_EQ(h.Position(&position), kNoCurrentRecord) << c.what;
    EXPECT_EQ(h.All(), (Records{{1, "one"}})) << c.what;
    EXPECT_EQ(h.Close(), kOk);
  }
}

TEST_F(DataFileTest, CurrentRecordDeletedElsewhereIsNotFound) {
  Handle a, b;
  ASSERT_EQ(a.Open(path_, "", kShared), kOk);
  ASSERT_EQ(b.Open(path_, "", kShared), kOk);
  ASSERT_EQ(a.Insert("shared"), 1u);
  ASSERT_EQ(b.Get(1), kOk);
  ASSERT_EQ(a.Do(kDelete), kOk);
  EXPECT_EQ(b.Do(kUpdate, "late"), kRecordNotFound);
  // The status differs from the line above because the failed update also cleared b's current
  // record.
  EXPECT_EQ(b.Do(kDelete), kNoCurrentRecord);
  EXPECT_EQ(a.Close(), kOk);
  EXPECT_EQ(b.Close(), kOk);
}

// Get by position and get position write into the data buffer: never past the
// length offered, which the guard bytes after it show.
TEST_F(DataFileTest, DataBufferIsNeverWrittenPastTheOfferedLength) {
  struct Case {
    size_t recordLength;
    uint16_t offered;
    int16_t status;
    // What the length holds after the call: the bytes copied, or the offered length unchanged when
    // the call is refused.
    uint16_t copied;
  };
  // The buffer carries the position in and the record out, so fewer than 4 bytes offered is
  // kInvalidDataLength whatever the record's size. From 4 up, a record that does not fit is cut:
  // 10 bytes with 4 offered gives 4 bytes and kDataBufferTooShort.
  const Case cases[] = {
      {10, 4, kDataBufferTooShort, 4},
      {10, 9, kDataBufferTooShort, 9},
      {10, 10, kOk, 10},
      {10, 64, kOk, 10},
      {0, 4, kOk, 0},
      {3, 4, kOk, 3},
      {32768, 32768, kOk, 32768},
      {32768, 100, kDataBufferTooShort, 100},
      {10, 3, kInvalidDataLength, 3},
      {10, 0, kInvalidDataLength, 0},
  };
  constexpr size_t kGuard = 32;
  constexpr uint8_t kGuardByte = 0xA5;
  Handle h;
  ASSERT_EQ(h.Open(path_), kOk);
  for (const Case& c : cases) {
    std::string record(c.recordLength, '\0');
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>('a' + i % 26);
    uint32_t position = h.Insert(record);
    ASSERT_NE(position, 0u);
    // The insert made its record current. Clearing that first means a current record found later
    // was set by the call under test.
    ASSERT_EQ(h.Get(999), kRecordNotFound);  // no current record now

    std::vector<uint8_t> buffer(c.offered + kGuard, kGuardByte);
    // The position goes in low byte first. The {10, 3} case is the ninth insert, position 9, so
    // its three offered bytes are 9, 0, 0 and the guard bytes stay whole.
    for (size_t i = 0; i < std::min<size_t>(4, c.offered); ++i) {
      buffer[i] = static_cast<uint8_t>(position >> (8 * i));
    }
    std::vector<uint8_t> before = buffer;
    uint16_t length = c.offered;
    char key[kKeyBufferSize] = "unused";
    // Called directly, so that the test owns the buffer and the length and can inspect both
    // afterwards.
    int16_t status = KVNCALL(kGetByPosition, h.block, buffer.data(), &length, key, 255, 0);
    std::string what =
        std::to_string(c.recordLength) + " bytes, " + std::to_string(c.offered) + " offered";
    EXPECT_EQ(status, c.status) << what;
    EXPECT_EQ(length, c.copied) << what;
    EXPECT_TRUE(std::all_of(buffer.begin() + c.offered, buffer.end(), [](uint8_t b) {
      return b == kGuardByte;
    })) << what;
    EXPECT_STREQ(key, "unused");
    uint32_t current = 0;
    if (c.status == kInvalidDataLength) {
      EXPECT_EQ(buffer, before) << what;
      EXPECT_EQ(h.Position(&current), kNoCurrentRecord) << what;
      continue;
    }
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.copied), record.substr(0, c.copied))
        << what;
    // The record is current even when it did not fit.
    EXPECT_EQ(h.Position(&current), kOk) << what;
    EXPECT_EQ(current, position) << what;
  }

  // Get position needs its 4 bytes.
  ASSERT_EQ(h.Get(1), kOk);
  // Here nothing at all may be written, not even the part of the position that would fit, so the
  // whole buffer is checked and not just the guard.
  for (uint16_t offered : {0, 3}) {
    std::vector<uint8_t> buffer(offered + kGuard, kGuardByte);
    uint16_t length = offered;
    EXPECT_EQ(KVNCALL(kGetPosition, h.block, buffer.data(), &length, nullptr, 255, 0),
              kDataBufferTooShort);
    EXPECT_EQ(length, offered);
    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kGuardByte; }));
  }
  EXPECT_EQ(h.Close(), kOk);
}

TEST_F(DataFileTest, TransactionsCommitOrRollBack) {
  Handle h, observer;
  ASSERT_EQ(h.Open(path_, "", kShared), kOk);
  ASSERT_EQ(observer.Open(path_, "", kShared), kOk);

  // Outside a transaction each operation stands on its own at once.
  ASSERT_EQ(h.Insert("a"), 1u);
  EXPECT_EQ(observer.Get(1), kOk);

  ASSERT_EQ(h.Do(kBeginTransaction), kOk);
  // The refused begin leaves the first transaction running, which the successful end below shows.
  EXPECT_EQ(h.Do(kBeginTransaction), kTransactionActive);
  ASSERT_EQ(h.Insert("b"), 2u);
  ASSERT_EQ(h.Do(kUpdate, "b2"), kOk);
  // The observer has its own open of the file and must not see what is not yet committed.
  EXPECT_EQ(observer.Get(2), kRecordNotFound);
  ASSERT_EQ(h.Do(kEndTransaction), kOk);
  EXPECT_EQ(observer.All(), (Records{{1, "a"}, {2, "b2"}}));

  ASSERT_EQ(h.Do(kBeginTransaction), kOk);
  ASSERT_EQ(h.Insert("c"), 3u);
  ASSERT_EQ(h.Get(1), kOk);
  // Deletes a record committed earlier, so the abort has to bring one back as well as drop the new
  // one.
  ASSERT_EQ(h.Do(kDelete), kOk);
  ASSERT_EQ(h.Do(kAbortTransaction), kOk);
  EXPECT_EQ(h.All(), (Records{{1, "a"}, {2, "b2"}}));
  // The rolled-back insert gave its position back.
  EXPECT_EQ(h.Insert("c again"), 3u);

  EXPECT_EQ(h.Do(kEndTransaction), kNoTransaction);
  EXPECT_EQ(h.Do(kAbortTransaction), kNoTransaction);

  // Close rolls back what is left open.
  ASSERT_EQ(h.Do(kBeginTransaction), kOk);
  ASSERT_EQ(h.Insert("lost"), 4u);
  ASSERT_EQ(h.Close(), kOk);
  EXPECT_EQ(observer.All(), (Records{{1, "a"}, {2, "b2"}, {3, "c again"}}));
  ASSERT_EQ(observer.Close(), kOk);
}

TEST_F(DataFileTest, TwoFilesOpenAtOnce) {
  std::string other = dir_ / "other.kvn";
  ASSERT_EQ(CreateDataFile(other.c_str()), kOk);
  Handle a, b;
  ASSERT_EQ(a.Open(path_), kOk);
  ASSERT_EQ(b.Open(other), kOk);
  ASSERT_EQ(a.Do(kBeginTransaction), kOk);
  EXPECT_EQ(a.Insert("in a"), 1u);
  EXPECT_EQ(b.Insert("in b"), 1u);
  EXPECT_EQ(b.Insert("in b too"), 2u);
  // A transaction belongs to one open file: a's is still running here, and b has none to end.
  EXPECT_EQ(b.Do(kEndTransaction), kNoTransaction);
  ASSERT_EQ(a.Do(kEndTransaction), kOk);
  EXPECT_EQ(a.All(), (Records{{1, "in a"}}));
  EXPECT_EQ(b.All(), (Records{{1, "in b"}, {2, "in b too"}}));

  // A copy of a's block names nothing once a is closed, even when the slot is
  // taken again.
  Handle stale;
  memcpy(stale.block, a.block, sizeof a.block);
  ASSERT_EQ(a.Close(), kOk);
  EXPECT_EQ(a.Do(kInsert, "x"), kFileNotOpen);
  ASSERT_EQ(a.Open(path_), kOk);
  // The file and its path are the same as before, so the block must hold something that differs
  // from one open to the next, or the old copy would work again.
  EXPECT_EQ(stale.Do(kInsert, "x"), kFileNotOpen);
  EXPECT_EQ(b.Insert("still open"), 3u);
  EXPECT_EQ(a.Close(), kOk);
  EXPECT_EQ(b.Close(), kOk);
}

TEST(KvncallBlock, BlocksThatNameNothingOpenAreRefused) {
  std::vector<std::vector<uint8_t>> blocks;
  blocks.emplace_back(kPositionBlockSize, 0);
  blocks.emplace_back(kPositionBlockSize, 0xFF);
  std::vector<uint8_t> random(kPositionBlockSize);
  // Looks random but is computed from the index, so a failure repeats on every run.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 151 + 7);
  blocks.push_back(random);
  std::vector<uint8_t> block(kPositionBlockSize);
  // Written by WriteBlock, so these have the form of a real block and only their values are wrong.
  // The first field is tried at 0, at the limit kMaxOpenFiles and at the 32-bit maximum, and last
  // at a small value with a second field of all ones.
  for (BlockContents c : {BlockContents{0, 0}, BlockContents{kMaxOpenFiles, 1},
                          BlockContents{0xFFFFFFFF, 1}, BlockContents{3, ~0ULL}}) {
    WriteBlock(block.data(), c);
    blocks.push_back(block);
  }
  // kOpen is left out, since it is the operation that takes a block naming nothing yet.
  const int16_t operations[] = {
      kClose,          kInsert,           kUpdate,      kDelete,        kBeginTransaction,
      kEndTransaction, kAbortTransaction, kGetPosition, kGetByPosition, kSetOwner};
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (int16_t op : operations) {
      std::vector<uint8_t> data(16, 0);
      // Set anew for each call, as KVNCALL can change it. Eight bytes are enough for a position,
      // so a short buffer cannot be the cause of a refusal.
      uint16_t length = 8;
      EXPECT_EQ(KVNCALL(op, blocks[b].data(), data.data(), &length, nullptr, 255, 0), kFileNotOpen)
          << "block " << b << ", operation " << op;
    }
    uint32_t position = 0;
    std::string record;
    EXPECT_EQ(ReadNextRecord(blocks[b].data(), 0, &position, &record), kFileNotOpen);
  }
  uint16_t length = 0;
  // With no block at all the status is kBadArgument, not kFileNotOpen, and open is refused the
  // same way.
  EXPECT_EQ(KVNCALL(kInsert, nullptr, nullptr, &length, nullptr, 255, 0), kBadArgument);
  EXPECT_EQ(KVNCALL(kOpen, nullptr, nullptr, &length, nullptr, 255, -4), kBadArgument);
}

TEST_F(DataFileTest, UnknownOperationsAreRefused) {
  Handle h;
  ASSERT_EQ(h.Open(path_), kOk);
  // The file is open and data is supplied, so the operation number is the one thing left to
  // refuse. The empty record list afterwards shows that none of them acted as an insert.
  for (int16_t op : {-1, 5, 6, 12, 18, 24, 28, 30, 32, 99, 1000}) {
    EXPECT_EQ(h.Do(op, "data"), kInvalidOperation) << op;
  }
  EXPECT_EQ(h.All(), Records{});
  EXPECT_EQ(h.Close(), kOk);
}

TEST_F(DataFileTest, CleanCloseLeavesOneFile) {
  Handle h;
  ASSERT_EQ(h.Open(path_), kOk);
  for (int i = 0; i < 50; ++i) ASSERT_NE(h.Insert(std::string(500, static_cast<char>(i))), 0u);
  // Left open on purpose: the close has to roll it back and still tidy up the log. The count of 50
  // in the copy shows that the extra record is gone.
  ASSERT_EQ(h.Do(kBeginTransaction), kOk);
  ASSERT_NE(h.Insert("rolled back"), 0u);
  // Shows that the log existed before the close, so its absence afterwards is the work of the
  // close.
  EXPECT_TRUE(test::FileExists(path_ + "-wal"));
  ASSERT_EQ(h.Close(), kOk);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"data.kvn"});

  // So a plain copy of the file is a backup of it.
  std::string copy = dir_ / "copy.kvn";
  WriteFile(copy, ReadFile(path_));
  Handle c;
  ASSERT_EQ(c.Open(copy), kOk);
  EXPECT_EQ(c.All().size(), 50u);
  EXPECT_EQ(c.Close(), kOk);
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"copy.kvn", "data.kvn"}));
}

TEST_F(DataFileTest, DamagedFileGivesAStatus) {
  Handle h;
  ASSERT_EQ(h.Open(path_), kOk);
  for (int i = 0; i < 40; ++i) ASSERT_NE(h.Insert(std::string(1000, 'r')), 0u);
  ASSERT_EQ(h.Close(), kOk);
  std::string bytes = ReadFile(path_);
  ASSERT_GT(bytes.size(), 4u * 4096);
  // Page 3 is the root of the records' table: garbage there.
  for (size_t i = 2 * 4096; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(i * 37);
  WriteFile(path_, bytes);

  // Open succeeds because it does not run into the damaged page; the damage comes to light when a
  // record is first read or written.
  ASSERT_EQ(h.Open(path_), kOk);
  EXPECT_EQ(h.Get(1), kBadDataFile);
  EXPECT_EQ(h.Do(kInsert, "more"), kBadDataFile);
  EXPECT_EQ(h.Close(), kOk);

  // With page 1 alone left, the pages that its schema points to are gone, and this time open
  // itself must refuse.
  WriteFile(path_, bytes.substr(0, 4096));
  EXPECT_EQ(h.Open(path_), kBadDataFile);
}

TEST_F(DataFileTest, WriteFailureGivesAStatus) {
  Handle h;
  ASSERT_EQ(h.Open(path_), kOk);
  ASSERT_EQ(h.Insert("before"), 1u);
  // Closed before the fork, so the child does not inherit an open SQLite connection.
  ASSERT_EQ(h.Close(), kOk);

  // In a child whose files may not grow past 256 KiB, as on a full disk.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal kills a process that writes past the limit. Ignored, it lets the
    // write fail with an error, which is what the test needs.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    Handle c;
    if (c.Open(path_) != kOk) _exit(100);
    int16_t status = kOk;
    // At 4000 bytes each, about 65 records reach 262144 bytes, so 1000 tries are far more than
    // enough to hit the limit.
    for (int i = 0; i < 1000 && status == kOk; ++i) status = c.Do(kInsert, std::string(4000, 'f'));
    // Called by hand because _exit skips the destructor. Its result is dropped so that the status
    // of the failed insert is the one reported.
    c.Close();
    // An exit code carries 8 bits, so the statuses compared in the parent have to fit in them.
    _exit(status);
  }
  int wait = 0;
  ASSERT_EQ(waitpid(pid, &wait, 0), pid);
  ASSERT_TRUE(WIFEXITED(wait));
  EXPECT_TRUE(WEXITSTATUS(wait) == kIoError || WEXITSTATUS(wait) == kDiskFull) << WEXITSTATUS(wait);

  ASSERT_EQ(h.Open(path_), kOk);
  // Looks at record 1 alone, since the inserts the child completed before the limit may be in the
  // file too.
  EXPECT_EQ(h.All().at(1), "before");
  EXPECT_EQ(h.Close(), kOk);
}

}  // namespace
}  // namespace kvn
