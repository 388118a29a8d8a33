// One open data file: an SQLite connection to it, the current record and the
// transaction state. Every method returns a status of kvn_codes.h.
//
// The file holds two tables:
//   kvn_file(id = 1, highest_position, owner_hash, owner_mode): one row
//   kvn_record(position INTEGER PRIMARY KEY, data BLOB)
// and a trigger that raises highest_position to each inserted position, so that
// a position is never given twice even when its record was deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kvn/file_lock.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kvn {

// The status for SQLite's result code `rc`: kOk for SQLITE_OK, SQLITE_DONE and
// SQLITE_ROW.
int16_t StatusOf(int rc);
// The status for a failed system call's errno value `error`.
int16_t StatusOfErrno(int error);
// kNameTooLong when the last component of `path` is longer than kMaxNameLength.
int16_t CheckNameLength(const std::string& path);

// kOk when the database open on `db` carries the marks of a data file (its
// application id and layout version), kBadDataFile when it does not; it only
// reads.
int16_t CheckMarks(sqlite3* db);
// kOk when, besides, both tables and the one row of kvn_file are there and
// SQLite finds nothing damaged in it (PRAGMA quick_check, which reads every
// page); kBadDataFile when not.
int16_t CheckWhole(sqlite3* db);

// How long a connection waits for another one's lock before giving up.
constexpr int kBusyTimeoutMs = 2000;

// A prepared statement, finalized with its owner.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();
  int Prepare(sqlite3* db, const char* sql);
  void Finalize();
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A connection to a database, closed with its owner: opened with `flags`
// (SQLITE_OPEN_NOMUTEX is added), extended result codes, and a wait of
// `busyTimeoutMs` for another connection's lock.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { Close(); }
  int Open(const std::string& path, int flags, int busyTimeoutMs = kBusyTimeoutMs);
  // SQLite's result of the close; the connection is gone whatever it is.
  int Close();
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class DataFile {
 public:
  // Makes a new, empty data file at `path`, which must not exist.
  static int16_t Create(const std::string& path);
  // Opens the data file at `path`, exclusively or shared (file_lock.h); `owner`
  // must match its owner name, if it has one.
  static int16_t Open(const std::string& path, std::string_view owner, bool exclusive,
                      std::unique_ptr<DataFile>* file);

  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  // Closes as Close() does.
  ~DataFile();

  // Rolls back an active transaction, closes the connection and gives back the
  // hold of the file, whatever the status. The last connection to close folds
  // the write-ahead log back into the file; when that fails (for an exclusive
  // open, or a shared one that was the last anywhere), so does the close, and
  // the -wal stays beside the file with the committed work.
  int16_t Close();

  int16_t Insert(std::string_view data);
  int16_t Update(std::string_view data);
  int16_t Delete();
  int16_t Begin();
  int16_t End();
  int16_t Abort();
  int16_t CurrentPosition(uint32_t* position) const;
  // Makes the record at `position` current and copies up to `*length` bytes of
  // it to `buffer`, setting `*length` to the bytes copied.
  int16_t GetByPosition(uint32_t position, uint8_t* buffer, uint16_t* length);
  // An empty name clears the owner.
  int16_t SetOwner(std::string_view name, int16_t mode);
  int16_t NextRecord(uint32_t after, uint32_t* position, std::string* data);

 private:
  DataFile(const std::string& path, const FileId& id, bool exclusive)
      : path_(path), id_(id), exclusive_(exclusive) {}
  int16_t Prepare();
  // The status for SQLite's result code `rc` (never kOk).
  int16_t Failed(int rc);
  // SQLite knows best: it may have rolled a transaction back by itself.
  bool InTransaction() const;
  // COMMIT or ROLLBACK of the active transaction.
  int16_t FinishTransaction(const Statement& statement);
  // One step of a statement that gives no row; SQLite's result.
  int Step(const Statement& statement);

  sqlite3* db_ = nullptr;
  std::string path_;
  FileId id_;
  bool exclusive_;
  bool held_ = true;
  // Every check of the open passed: the file is a data file in WAL mode.
  bool ready_ = false;
  // A transaction was begun and has not been ended or aborted since, though
  // SQLite may have rolled it back by itself.
  bool began_ = false;
  std::optional<uint32_t> current_;
  Statement insert_, update_, delete_, get_, next_, setOwner_, begin_, commit_, rollback_;
};

}  // namespace kvn
