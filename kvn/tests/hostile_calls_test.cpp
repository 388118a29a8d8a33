// KVNCALL under hostile calls: unknown operations, lengths past the record or
// the limit, positions that do not exist, position blocks that name nothing,
// files that are no data file or a damaged one. Each call gets a status, no
// byte is written past the lengths offered, and the data file afterwards opens
// and dumps as it did before (or as the one change the call made).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"
#include "kvn/position_block.h"
#include "kvn/tests/test_files.h"
#include "kvn/tool/hex.h"

namespace kvn {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Records = std::map<uint32_t, std::string>;
using namespace std::string_view_literals;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr int16_t kKeyLength = kKeyBufferSize - 1;
constexpr uint32_t kNone = 0;  // no current record

// `offered` bytes that start with `contents` (the rest guard bytes), and after
// them kGuard guard bytes that no call may write.
class Guarded {
 public:
  Guarded(std::string_view contents, size_t offered)
      : bytes_(offered + kGuard, kGuardByte), offered_(offered) {
    std::copy_n(contents.begin(), std::min(contents.size(), offered), bytes_.begin());
    initial_ = bytes_;
  }
  uint8_t* data() { return bytes_.data(); }
  size_t offered() const { return offered_; }
  std::string Head(size_t n) const { return std::string(bytes_.begin(), bytes_.begin() + n); }
  // Every byte from `n` on, guard bytes included, is as it was.
  bool UntouchedFrom(size_t n) const {
    return std::equal(bytes_.begin() + n, bytes_.end(), initial_.begin() + n);
  }
  bool Untouched() const { return UntouchedFrom(0); }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> initial_;
  size_t offered_;
};

std::string PositionBytes(uint32_t position) {
  std::string bytes(kPositionLength, '\0');
  EncodePosition(position, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

std::string Pattern(size_t n, char first) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(first + i % 23);
  return bytes;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Shared: a data file that is open while another process dumps it.
constexpr int16_t kShared = 0;

// A data file opened as tamsel opens one (exclusively, key number -4) unless
// told otherwise, through a guarded position block; closed when it goes.
struct Opened {
  explicit Opened(const std::string& name, std::string_view ownerName = {},
                  int16_t mode = kOpenKeyNumber)
      : key(name + '\0', kKeyLength) {
    Guarded owner(ownerName, ownerName.size());
    auto length = static_cast<uint16_t>(ownerName.size());
    status = KVNCALL(kOpen, block.data(), owner.data(), &length, key.data(), kKeyLength, mode);
  }
  ~Opened() { Call(kClose); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  int16_t Call(int16_t operation, std::string_view bytes = {}) {
    std::string data(bytes);
    auto length = static_cast<uint16_t>(data.size());
    return KVNCALL(operation, block.data(), data.data(), &length, key.data(), kKeyLength, 0);
  }
  int16_t Get(uint32_t position) {
    std::string data = PositionBytes(position) + std::string(kMaxRecordLength, '\0');
    auto length = static_cast<uint16_t>(data.size());
    return KVNCALL(kGetByPosition, block.data(), data.data(), &length, key.data(), kKeyLength, 0);
  }
  // The current record's position, kNone when there is none.
  uint32_t Current() {
    uint8_t bytes[kPositionLength] = {};
    uint16_t length = kPositionLength;
    if (KVNCALL(kGetPosition, block.data(), bytes, &length, key.data(), kKeyLength, 0) != kOk) {
      return kNone;
    }
    return DecodePosition(bytes);
  }
  BlockContents Contents() {
    BlockContents c;
    EXPECT_TRUE(ReadBlock(block.data(), &c));
    return c;
  }

  Guarded block{"", kPositionBlockSize};
  Guarded key;
  int16_t status = -1;
};

std::string DumpOf(const Records& records) {
  std::string out;
  for (const auto& [position, data] : records) {
    out += std::to_string(position) + " " + tool::ToHex(data) + "\n";
  }
  return out;
}

// A data file of five positions: 1 short, 2 deleted, 3 ten bytes, 4 empty,
// 5 the longest record there may be.
class HostileCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateDataFile(path_.c_str()), kOk);
    {
      Opened file(path_);
      ASSERT_EQ(file.status, kOk);
      for (const std::string& record :
           {std::string("alpha"), std::string("gone"), records_[3], records_[4], records_[5]}) {
        ASSERT_EQ(file.Call(kInsert, record), kOk);
      }
      ASSERT_EQ(file.Get(2), kOk);
      ASSERT_EQ(file.Call(kDelete), kOk);
      ASSERT_EQ(file.Call(kClose), kOk);
    }
    pristine_ = ReadFile(path_);
    ExpectDump(records_, "as made");
  }

  // The data file opens in another process and lists `expected`.
  void ExpectDump(const Records& expected, const std::string& what) {
    test::ToolRun run = test::RunKvn({"dump", path_});
    EXPECT_EQ(run.exitCode, 0) << what << ": " << run.err;
    EXPECT_EQ(run.out, DumpOf(expected)) << what;
  }

  // One call with guarded buffers, all of `data` offered.
  static int16_t Call(int16_t operation, Guarded& block, Guarded& data, uint16_t* length,
                      Guarded& key, int16_t keyNumber = 0) {
    *length = static_cast<uint16_t>(data.offered());
    return KVNCALL(operation, block.data(), data.data(), length, key.data(),
                   static_cast<int16_t>(key.offered()), keyNumber);
  }

  TempDir dir_;
  std::string path_ = dir_ / "data.kvn";
  Records records_ = {
      {1, "alpha"}, {3, Pattern(10, 'a')}, {4, ""}, {5, Pattern(kMaxRecordLength, 'A')}};
  std::string pristine_;  // the closed data file's bytes
};

TEST_F(HostileCalls, UnknownOperationsChangeNothing) {
  Opened file(path_, {}, kShared);
  ASSERT_EQ(file.status, kOk);
  ASSERT_EQ(file.Get(3), kOk);
  Guarded zeroed(std::string(kPositionBlockSize, '\0'), kPositionBlockSize);
  struct Block {
    const char* what;
    Guarded* block;
  };
  const Block blocks[] = {{"the open file's block", &file.block}, {"a zeroed block", &zeroed}};
  for (int16_t operation : {-32768, -1, 5, 18, 24, 99, 123, 32767}) {
    for (const Block& b : blocks) {
      std::string what = "operation " + std::to_string(operation) + ", " + b.what;
      Guarded before = *b.block;
      Guarded data(PositionBytes(3) + "payload", 64);
      Guarded key("key\0", kKeyLength);
      uint16_t length = 0;
      EXPECT_EQ(Call(operation, *b.block, data, &length, key), kInvalidOperation) << what;
      EXPECT_EQ(length, 64) << what;
      EXPECT_TRUE(data.Untouched()) << what;
      EXPECT_TRUE(key.Untouched()) << what;
      EXPECT_EQ(b.block->Head(kPositionBlockSize + kGuard),
                before.Head(kPositionBlockSize + kGuard))
          << what;
      EXPECT_EQ(file.Current(), 3u) << what;
      ExpectDump(records_, what);
    }
  }
}

// Get by position copies no more than the record and no more than offered;
// a position that holds no record writes nothing and leaves no current record.
TEST_F(HostileCalls, GetByPositionOfWhatIsNotThere) {
  struct Case {
    const char* what;
    uint32_t position;
    uint16_t offered;
    int16_t status;
    uint16_t length;   // *dataLength afterwards
    uint32_t current;  // the current record afterwards
  };
  const Case cases[] = {
      {"position 0", 0, 64, kRecordNotFound, 64, kNone},
      {"a deleted record's position", 2, 64, kRecordNotFound, 64, kNone},
      {"one past the highest", 6, 64, kRecordNotFound, 64, kNone},
      {"position 0xFFFFFFFF", 0xFFFFFFFF, 64, kRecordNotFound, 64, kNone},
      {"position 0xFFFFFFFF, 65535 offered", 0xFFFFFFFF, 65535, kRecordNotFound, 65535, kNone},
      {"nothing offered", 3, 0, kInvalidDataLength, 0, 1},
      {"1 byte offered", 3, 1, kInvalidDataLength, 1, 1},
      {"3 bytes offered", 3, 3, kInvalidDataLength, 3, 1},
      {"4 of 10 bytes offered", 3, 4, kDataBufferTooShort, 4, 3},
      {"9 of 10 bytes offered", 3, 9, kDataBufferTooShort, 9, 3},
      {"10 of 10 bytes offered", 3, 10, kOk, 10, 3},
      {"65535 offered for 10 bytes", 3, 65535, kOk, 10, 3},
      {"65535 offered for an empty record", 4, 65535, kOk, 0, 4},
      {"32767 offered for 32768 bytes", 5, 32767, kDataBufferTooShort, 32767, 5},
      {"65535 offered for 32768 bytes", 5, 65535, kOk, 32768, 5},
  };
  Opened file(path_, {}, kShared);
  ASSERT_EQ(file.status, kOk);
  for (const Case& c : cases) {
    ASSERT_EQ(file.Get(1), kOk);
    Guarded data(PositionBytes(c.position), c.offered);
    Guarded key("key\0", kKeyLength);
    uint16_t length = 0;
    EXPECT_EQ(Call(kGetByPosition, file.block, data, &length, key), c.status) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    size_t copied = c.status == kOk || c.status == kDataBufferTooShort ? c.length : 0;
    auto record = records_.find(c.position);
    if (copied != 0) {
      ASSERT_NE(record, records_.end()) << c.what;
      EXPECT_EQ(data.Head(copied), record->second.substr(0, copied)) << c.what;
    }
    // Past the bytes copied, position bytes and guard bytes alike are as they were.
    EXPECT_TRUE(data.UntouchedFrom(copied)) << c.what;
    EXPECT_TRUE(key.Untouched()) << c.what;
    EXPECT_EQ(file.Current(), c.current) << c.what;
    ExpectDump(records_, c.what);
  }
}

// Each case starts from the data file as made, with record 3 current.
TEST_F(HostileCalls, ChangesAtTheLengthLimits) {
  struct Case {
    int16_t operation;
    uint16_t length;
    int16_t status;
  };
  const Case cases[] = {
      {kInsert, 0, kOk},
      {kInsert, kMaxRecordLength, kOk},
      {kInsert, kMaxRecordLength + 1, kInvalidDataLength},
      {kInsert, 65535, kInvalidDataLength},
      {kUpdate, 0, kOk},
      {kUpdate, kMaxRecordLength, kOk},
      {kUpdate, kMaxRecordLength + 1, kInvalidDataLength},
      {kUpdate, 65535, kInvalidDataLength},
      {kDelete, 0, kOk},
      {kDelete, kMaxRecordLength, kOk},
      {kDelete, 65535, kOk},
  };
  for (const Case& c : cases) {
    std::string what =
        "operation " + std::to_string(c.operation) + ", length " + std::to_string(c.length);
    WriteFile(path_, pristine_);
    Records expected = records_;
    uint32_t current = 3;
    std::string bytes = Pattern(c.length, 'k');
    if (c.status == kOk) {
      if (c.operation == kInsert) current = 6;
      if (c.operation == kDelete) {
        expected.erase(3);
        current = kNone;
      } else {
        expected[current] = bytes;
      }
    }
    {
      Opened file(path_);
      ASSERT_EQ(file.status, kOk);
      ASSERT_EQ(file.Get(3), kOk);
      Guarded data(bytes, c.length);
      Guarded key("key\0", kKeyLength);
      uint16_t length = 0;
      EXPECT_EQ(Call(c.operation, file.block, data, &length, key), c.status) << what;
      EXPECT_EQ(length, c.length) << what;
      EXPECT_TRUE(data.Untouched()) << what;
      EXPECT_TRUE(key.Untouched()) << what;
      EXPECT_EQ(file.Current(), current) << what;
      EXPECT_EQ(file.Call(kClose), kOk) << what;
    }
    ExpectDump(expected, what);
  }
}

// Blocks that name no open file, each offered to every operation that takes a
// block while the data file is open through a good one.
TEST_F(HostileCalls, DamagedPositionBlocksNameNothing) {
  std::string closedBlock;
  {
    Opened closed(path_);
    ASSERT_EQ(closed.status, kOk);
    closedBlock = closed.block.Head(kPositionBlockSize);
  }
  // Takes the slot that the closed file left, with a new generation.
  Opened file(path_, {}, kShared);
  ASSERT_EQ(file.status, kOk);
  ASSERT_EQ(file.Get(3), kOk);
  const BlockContents open = file.Contents();
  auto block = [](BlockContents c, std::string_view tail = {}) {
    std::string bytes(kPositionBlockSize, '\0');
    WriteBlock(bytes.data(), c);
    std::copy(tail.begin(), tail.end(), bytes.begin() + kBlockUsedSize);
    return bytes;
  };
  std::string magicThenRandom = RandomBytes(kPositionBlockSize, 2);
  std::copy_n(kBlockMagic, sizeof kBlockMagic, magicThenRandom.begin());
  struct Case {
    const char* what;
    std::string block;
  };
  const Case cases[] = {
      {"random bytes", RandomBytes(kPositionBlockSize, 1)},
      {"the magic, then random bytes", magicThenRandom},
      {"a zeroed block", std::string(kPositionBlockSize, '\0')},
      {"the magic, slot 0, generation 0", block({0, 0})},
      {"the open slot, the next generation", block({open.slot, open.generation + 1})},
      {"the open slot, generation 0", block({open.slot, 0})},
      {"the open slot, generation ~0", block({open.slot, ~0ULL})},
      {"a free slot, the open generation", block({open.slot + 1, open.generation})},
      {"slot 64, the open generation", block({kMaxOpenFiles, open.generation})},
      {"slot 0xFFFFFFFF, the open generation", block({0xFFFFFFFF, open.generation})},
      {"the block of a closed file", closedBlock},
      {"the open slot, the open generation byte-swapped",
       block({open.slot, __builtin_bswap64(open.generation)})},
  };
  const int16_t operations[] = {
      kClose,          kInsert,           kUpdate,      kDelete,        kBeginTransaction,
      kEndTransaction, kAbortTransaction, kGetPosition, kGetByPosition, kSetOwner};
  for (const Case& c : cases) {
    ASSERT_NE(c.block, file.block.Head(kPositionBlockSize)) << c.what;
    for (int16_t operation : operations) {
      std::string what = std::string(c.what) + ", operation " + std::to_string(operation);
      Guarded hostile(c.block, kPositionBlockSize);
      Guarded data(PositionBytes(1) + std::string(1, '\0') + "new", 64);
      Guarded key("key\0", kKeyLength);
      uint16_t length = 0;
      EXPECT_EQ(Call(operation, hostile, data, &length, key, 1), kFileNotOpen) << what;
      EXPECT_EQ(length, 64) << what;
      EXPECT_TRUE(hostile.Untouched()) << what;
      EXPECT_TRUE(data.Untouched()) << what;
      EXPECT_TRUE(key.Untouched()) << what;
      // The open file is as it was: still open, the same current record, no
      // transaction begun, no owner given.
      EXPECT_EQ(file.Current(), 3u) << what;
      EXPECT_EQ(file.Call(kEndTransaction), kNoTransaction) << what;
      ExpectDump(records_, what);
    }
    Guarded hostile(c.block, kPositionBlockSize);
    uint32_t position = 0;
    std::string record;
    EXPECT_EQ(ReadNextRecord(hostile.data(), 0, &position, &record), kFileNotOpen) << c.what;
    EXPECT_TRUE(hostile.Untouched()) << c.what;

    // Open takes whatever block it is given and fills no more than the block.
    Guarded owner("", 0);
    uint16_t length = 0;
    EXPECT_EQ(Call(kOpen, hostile, owner, &length, file.key, kShared), kOk) << c.what;
    EXPECT_TRUE(hostile.UntouchedFrom(kPositionBlockSize)) << c.what;
    EXPECT_EQ(Call(kClose, hostile, owner, &length, file.key), kOk) << c.what;
    EXPECT_EQ(hostile.Head(kPositionBlockSize), std::string(kPositionBlockSize, '\0')) << c.what;
    EXPECT_EQ(file.Current(), 3u) << c.what;
  }
  ExpectDump(records_, "after the opens");
}

// The bytes of an SQLite database made from `start` (empty: a new one) by `sql`.
std::string SqliteFile(const TempDir& dir, const std::string& start, const char* sql) {
  std::string path = dir / "scratch.db";
  WriteFile(path, start);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
  std::string bytes = ReadFile(path);
  std::remove(path.c_str());
  return bytes;
}

// `bytes` with `n` bytes at `at` replaced by `with` (repeated as needed).
std::string Damaged(std::string bytes, size_t at, size_t n, std::string_view with) {
  for (size_t i = 0; i < n && at + i < bytes.size(); ++i) bytes[at + i] = with[i % with.size()];
  return bytes;
}

// Open refuses what is no data file, or a damaged one, and leaves it exactly
// as it was, with nothing beside it.
TEST_F(HostileCalls, OpenOfWhatIsNoDataFile) {
  enum Kind { kFile, kFolder, kFifo, kMissing };
  struct Case {
    const char* what;
    Kind kind;
    std::string bytes;
    int16_t status;
  };
  TempDir scratch;
  constexpr size_t kPage = 4096;
  ASSERT_GT(pristine_.size(), 4 * kPage);
  const std::string sqliteMagic("SQLite format 3\0", 16);
  const Case cases[] = {
      {"text", kFile, std::string(300, 'x') + "\nnot a database\n", kBadDataFile},
      {"zero bytes", kFile, "", kBadDataFile},
      {"random bytes", kFile, RandomBytes(3 * kPage, 3), kBadDataFile},
      {"the SQLite magic, then random bytes", kFile, sqliteMagic + RandomBytes(3 * kPage, 4),
       kBadDataFile},
      {"another program's SQLite database", kFile,
       SqliteFile(scratch, "", "CREATE TABLE t(x); INSERT INTO t VALUES (1);"), kBadDataFile},
      {"a database with the data file's ids and other tables", kFile,
       SqliteFile(scratch, "",
                  "PRAGMA application_id = 1263947313; PRAGMA user_version = 1;"
                  "CREATE TABLE t(x); INSERT INTO t VALUES (1);"),
       kBadDataFile},
      {"a data file without its file row", kFile,
       SqliteFile(scratch, pristine_, "DELETE FROM kvn_file;"), kBadDataFile},
      {"a data file without its records' table", kFile,
       SqliteFile(scratch, pristine_, "DROP TRIGGER kvn_record_highest; DROP TABLE kvn_record;"),
       kBadDataFile},
      {"a data file of another layout version", kFile, Damaged(pristine_, 60, 4, "\0\0\0\2"sv),
       kBadDataFile},
      {"a damaged SQLite magic", kFile, Damaged(pristine_, 0, 6, "sqlite"), kBadDataFile},
      {"a page size that is no power of two", kFile, Damaged(pristine_, 16, 2, "\x0b\xb8"),
       kBadDataFile},
      {"a wrong payload fraction", kFile, Damaged(pristine_, 21, 1, "\x10"), kBadDataFile},
      {"an unknown read version", kFile, Damaged(pristine_, 19, 1, "\x07"), kBadDataFile},
      {"a damaged schema page", kFile, Damaged(pristine_, 100, kPage - 100, "\xde\xad\xbe\xef"),
       kBadDataFile},
      {"a damaged file-row page", kFile, Damaged(pristine_, kPage, kPage, "\x0d\x00\xff\xff"sv),
       kBadDataFile},
      {"the SQLite header alone", kFile, pristine_.substr(0, 100), kBadDataFile},
      {"cut in the middle of page 2", kFile, pristine_.substr(0, kPage + 100), kBadDataFile},
      {"cut to half", kFile, pristine_.substr(0, pristine_.size() / 2), kBadDataFile},
      {"the last page missing", kFile, pristine_.substr(0, pristine_.size() - kPage), kBadDataFile},
      {"a folder", kFolder, "", kBadDataFile},
      {"a named pipe", kFifo, "", kBadDataFile},
      {"a missing file", kMissing, "", kFileNotFound},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir_ / ("hostile" + std::to_string(++n));
    if (c.kind == kFile) WriteFile(path, c.bytes);
    if (c.kind == kFolder) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    if (c.kind == kFifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    }
    std::vector<std::string> entries = dir_.Entries();

    Guarded block("", kPositionBlockSize);
    Guarded owner("", 16);
    Guarded key(path + '\0', kKeyLength);
    uint16_t length = 0;
    EXPECT_EQ(Call(kOpen, block, owner, &length, key, -4), c.status) << c.what;
    EXPECT_TRUE(block.Untouched()) << c.what;
    EXPECT_TRUE(owner.Untouched()) << c.what;
    EXPECT_TRUE(key.Untouched()) << c.what;
    Guarded data("x", 1);
    EXPECT_EQ(Call(kInsert, block, data, &length, key), kFileNotOpen) << c.what;

    if (c.kind == kFile) {
      EXPECT_TRUE(ReadFile(path) == c.bytes) << c.what;
    }
    EXPECT_EQ(dir_.Entries(), entries) << c.what;
    ExpectDump(records_, c.what);
  }
}

// A data file out of WAL mode (a copy that another tool turned back) is still
// one: open puts it in WAL mode, but not before its owner name has passed.
TEST_F(HostileCalls, RefusedOwnerLeavesAFileOutOfWalModeAsItWas) {
  {
    Opened file(path_);
    ASSERT_EQ(file.status, kOk);
    ASSERT_EQ(file.Call(kSetOwner, "Owner\0"sv), kOk);
  }
  TempDir scratch;
  const std::string rollback =
      SqliteFile(scratch, ReadFile(path_), "PRAGMA journal_mode = DELETE;");
  constexpr size_t kWriteVersion = 18;  // 1 rollback journal, 2 WAL
  ASSERT_EQ(rollback.at(kWriteVersion), 1);
  struct Case {
    const char* what;
    std::string owner;
    int16_t status;
  };
  const Case cases[] = {
      {"no owner name", "", kBadOwner},
      {"a wrong owner name", "Other", kBadOwner},
      {"the owner name", "Owner", kOk},
  };
  for (const Case& c : cases) {
    WriteFile(path_, rollback);
    {
      Opened file(path_, c.owner);
      ASSERT_EQ(file.status, c.status) << c.what;
      if (c.status == kOk) {
        Records all;
        uint32_t position = 0;
        std::string data;
        while (ReadNextRecord(file.block.data(), position, &position, &data) == kOk) {
          all[position] = data;
        }
        EXPECT_EQ(all, records_) << c.what;
      }
    }
    std::string after = ReadFile(path_);
    if (c.status == kOk) {
      EXPECT_EQ(after.at(kWriteVersion), 2) << c.what;
    } else {
      EXPECT_TRUE(after == rollback) << c.what;
    }
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"data.kvn"}) << c.what;
  }
}

// A data file whose records' page is garbage opens (nothing reads that page
// until a record is wanted); every call that needs the page gets a status, and
// the file is left byte for byte as it was.
TEST_F(HostileCalls, DamagedRecordPageChangesNothing) {
  constexpr size_t kPage = 4096;
  const std::string damaged = Damaged(pristine_, 2 * kPage, kPage, RandomBytes(kPage, 5));
  WriteFile(path_, damaged);
  struct Case {
    const char* what;
    int16_t operation;
    std::string data;
    int16_t status;
  };
  const Case cases[] = {
      {"get record 1", kGetByPosition, PositionBytes(1) + std::string(60, '\0'), kBadDataFile},
      {"get record 5", kGetByPosition, PositionBytes(5) + std::string(60, '\0'), kBadDataFile},
      {"insert", kInsert, "new", kBadDataFile},
      {"update with no current record", kUpdate, "new", kNoCurrentRecord},
      {"delete with no current record", kDelete, "", kNoCurrentRecord},
  };
  {
    Opened file(path_);
    ASSERT_EQ(file.status, kOk);
    for (const Case& c : cases) {
      Guarded data(c.data, c.data.size());
      uint16_t length = 0;
      EXPECT_EQ(Call(c.operation, file.block, data, &length, file.key), c.status) << c.what;
      EXPECT_TRUE(data.Untouched()) << c.what;
      EXPECT_EQ(file.Current(), kNone) << c.what;
    }
    uint32_t position = 0;
    std::string record;
    EXPECT_EQ(ReadNextRecord(file.block.data(), 0, &position, &record), kBadDataFile);
    EXPECT_EQ(file.Call(kClose), kOk);
  }
  EXPECT_TRUE(ReadFile(path_) == damaged);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"data.kvn"});
}

// Records at positions that 4 bytes cannot name (from a damaged page, or
// written by another program): reading in position order gets every record
// below them, then a status instead of a position cut to 32 bits, and the file
// stays as it was.
TEST_F(HostileCalls, RecordsPastTheHighestPositionEndAReadingWithAStatus) {
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"position 2^32", "INSERT INTO kvn_record VALUES (4294967296, x'01');"},
      {"position 2^32 + 3, record 3's when cut",
       "INSERT INTO kvn_record VALUES (4294967299, x'02');"},
      {"the highest integer", "INSERT INTO kvn_record VALUES (9223372036854775807, x'03');"},
  };
  TempDir scratch;
  for (const Case& c : cases) {
    const std::string damaged = SqliteFile(scratch, pristine_, c.sql);
    WriteFile(path_, damaged);
    {
      Opened file(path_);
      ASSERT_EQ(file.status, kOk) << c.what;
      Records read;
      uint32_t position = 0;
      std::string data;
      int16_t status = kOk;
      // A bounded reading: one that goes round would never end.
      for (int i = 0; i < 10; ++i) {
        status = ReadNextRecord(file.block.data(), position, &position, &data);
        if (status != kOk) break;
        read[position] = data;
      }
      ASSERT_EQ(status, kBadDataFile) << c.what;
      EXPECT_EQ(read, records_) << c.what;
    }
    test::ToolRun run = test::RunKvn({"dump", path_});
    EXPECT_EQ(run.exitCode, 1) << c.what;
    EXPECT_TRUE(ReadFile(path_) == damaged) << c.what;
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"data.kvn"}) << c.what;
  }
}

}  // namespace
}  // namespace kvn
