#include "kvn/data_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "kvn/data_file_sql.h"
#include "kvn/kvn_codes.h"
#include "kvn/owner_name.h"

namespace kvn {
namespace {

// PRAGMA application_id of a data file ("KVN1") and the layout version in
// PRAGMA user_version.
constexpr int64_t kApplicationId = 0x4B564E31;
constexpr int64_t kLayoutVersion = 1;
constexpr int64_t kHighestPosition = 0xFFFFFFFF;

// At the library's load, before anything of it opens a database.
[[maybe_unused]] const bool kSqliteConfigured = (kvnConfigureSqlite(), true);

static_assert(kApplicationId == KVN_APPLICATION_ID && kLayoutVersion == KVN_LAYOUT_VERSION,
              "kvnSchemaSql writes these");

// Resets a statement and its bindings when the scope ends, so that no read
// stays open and holds back the write-ahead log.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* s) : s_(s) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }

 private:
  sqlite3_stmt* s_;
};

int BindData(sqlite3_stmt* s, int index, std::string_view data) {
  // A null pointer would bind NULL instead of an empty record.
  if (data.empty()) return sqlite3_bind_zeroblob(s, index, 0);
  return sqlite3_bind_blob(s, index, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
}

// The integer that a one-row query such as a PRAGMA gives.
int QueryInteger(sqlite3* db, const char* sql, int64_t* value) {
  Statement s;
  int rc = s.Prepare(db, sql);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_NOTADB : rc;
  *value = sqlite3_column_int64(s.get(), 0);
  return SQLITE_OK;
}

// Called once the last connection anywhere to the data file at `path` (the
// file `id`) is closed: a -wal that is still there and not empty holds work
// that the close could not fold back into the file. A connection of its own
// tries again, to learn why.
int16_t FoldLeftLog(const std::string& path, const FileId& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || IdOf(st) != id) return kOk;
  if (stat((path + "-wal").c_str(), &st) != 0 || st.st_size == 0) return kOk;
  // Nothing of this library's has the file open: there is no lock to wait for.
  Connection db;
  int rc = db.Open(path, SQLITE_OPEN_READWRITE, 0);
  int64_t version = 0;
  // A connection finds the log only once it reads; a checkpoint before that
  // has nothing to do.
  if (rc == SQLITE_OK) rc = QueryInteger(db.get(), "PRAGMA user_version", &version);
  if (rc == SQLITE_OK) {
    rc = sqlite3_wal_checkpoint_v2(db.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  db.Close();
  // A connection that does not come through this library has the file open;
  // its own close folds the log in.
  if ((rc & 0xFF) == SQLITE_BUSY) return kOk;
  return StatusOf(rc);
}

}  // namespace

int16_t StatusOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return kOk;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kFileBusy;
    case SQLITE_NOMEM:
      return kOutOfMemory;
    case SQLITE_FULL:
      return kDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return kBadDataFile;
    default:
      return kIoError;
  }
}

int16_t StatusOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kFileNotFound;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case ENAMETOOLONG:
      return kNameTooLong;
    case ENOMEM:
      return kOutOfMemory;
    default:
      return kIoError;
  }
}

int16_t CheckNameLength(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t length = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  return length > kMaxNameLength ? kNameTooLong : kOk;
}

int16_t CheckMarks(sqlite3* db) {
  int64_t applicationId = 0;
  int64_t layoutVersion = 0;
  int rc = QueryInteger(db, "PRAGMA application_id", &applicationId);
  if (rc == SQLITE_OK) rc = QueryInteger(db, "PRAGMA user_version", &layoutVersion);
  if (rc != SQLITE_OK) return StatusOf(rc);
  return applicationId == kApplicationId && layoutVersion == kLayoutVersion ? kOk : kBadDataFile;
}

int16_t CheckWhole(sqlite3* db) {
  int16_t status = CheckMarks(db);
  if (status != kOk) return status;
  int64_t rows = 0;
  int64_t none = 0;
  int rc = QueryInteger(db, "SELECT count(*) FROM kvn_file WHERE id = 1", &rows);
  if (rc == SQLITE_OK) rc = QueryInteger(db, "SELECT count(*) FROM kvn_record WHERE 0", &none);
  if (rc == SQLITE_OK) {
    Statement check;
    rc = check.Prepare(db, "PRAGMA quick_check");
    if (rc == SQLITE_OK) rc = sqlite3_step(check.get());
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(check.get(), 0);
      bool ok = text != nullptr && strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
      rc = ok ? sqlite3_step(check.get()) : SQLITE_CORRUPT;
      if (rc == SQLITE_ROW) rc = SQLITE_CORRUPT;
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  // A missing table makes its query fail with SQLITE_ERROR.
  if ((rc & 0xFF) == SQLITE_ERROR) return kBadDataFile;
  if (rc != SQLITE_OK) return StatusOf(rc);
  return rows == 1 ? kOk : kBadDataFile;
}

int Connection::Open(const std::string& path, int flags, int busyTimeoutMs) {
  Close();
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busyTimeoutMs);
  return SQLITE_OK;
}

int Connection::Close() {
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) sqlite3_close_v2(db_);
  db_ = nullptr;
  return rc;
}

Statement::~Statement() { Finalize(); }

int Statement::Prepare(sqlite3* db, const char* sql) {
  Finalize();
  return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

void Statement::Finalize() {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

int16_t DataFile::Create(const std::string& path) {
  int16_t status = CheckNameLength(path);
  if (status != kOk) return status;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? kFileExists : StatusOfErrno(errno);
  close(fd);

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kvnSchemaSql, nullptr, nullptr, nullptr);
  // Closing an unfinished schema rolls it back; an unfinished file goes.
  if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) rc = SQLITE_IOERR;
  if (rc != SQLITE_OK) {
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    return StatusOf(rc);
  }
  return kOk;
}

int16_t DataFile::Open(const std::string& path, std::string_view owner, bool exclusive,
                       std::unique_ptr<DataFile>* out) {
  int16_t status = CheckNameLength(path);
  if (status != kOk) return status;
  FileId id;
  status = HoldFile(path, exclusive, &id);
  if (status != kOk) return status;
  // From here on, closing `file` gives the hold back.
  std::unique_ptr<DataFile> file(new DataFile(path, id, exclusive));
  int rc = sqlite3_open_v2(path.c_str(), &file->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return StatusOf(rc);
  sqlite3* db = file->db_;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // An exclusive open keeps every other open out until it closes: SQLite's own
  // locks can stay taken as long, instead of being taken and given back in
  // every transaction. Set before the first read, so that SQLite keeps the
  // log's index in this connection's memory, not in a -shm file.
  if (exclusive) {
    rc = sqlite3_exec(db, kvnExclusiveSql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return StatusOf(rc);
  }

  // Only reads until the file is known to be a data file: anything else is
  // left exactly as it was.
  status = CheckMarks(db);
  if (status != kOk) return status;
  status = file->Prepare();
  if (status != kOk) return status;

  Statement ownerQuery;
  rc = ownerQuery.Prepare(db, kvnOwnerSql);
  if (rc != SQLITE_OK) return kBadDataFile;
  rc = sqlite3_step(ownerQuery.get());
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kBadDataFile : StatusOf(rc);
  const unsigned char* text = sqlite3_column_text(ownerQuery.get(), 0);
  std::string hash = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  ownerQuery.Finalize();
  if (!hash.empty() && (owner.empty() || !OwnerNameMatches(hash, owner))) return kBadOwner;

  // Setting the journal mode writes the header of a file that is not in WAL
  // mode yet, so it comes only once the file has passed every check above.
  rc = sqlite3_exec(db, kvnConnectionSql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return StatusOf(rc);
  file->ready_ = true;
  *out = std::move(file);
  return kOk;
}

int16_t DataFile::Prepare() {
  struct {
    Statement* statement;
    const char* sql;
  } const statements[] = {
      {&insert_, kvnInsertSql}, {&update_, kvnUpdateSql}, {&delete_, kvnDeleteSql},
      {&get_, kvnGetSql},       {&next_, kvnNextSql},     {&setOwner_, kvnSetOwnerSql},
      {&begin_, kvnBeginSql},   {&commit_, kvnCommitSql}, {&rollback_, kvnRollbackSql},
  };
  static_assert(kHighestPosition == KVN_HIGHEST_POSITION, "the insert statement stops there");
  for (const auto& s : statements) {
    int rc = s.statement->Prepare(db_, s.sql);
    // A missing table makes the statement fail with SQLITE_ERROR.
    if (rc != SQLITE_OK) return (rc & 0xFF) == SQLITE_ERROR ? kBadDataFile : StatusOf(rc);
  }
  return kOk;
}

DataFile::~DataFile() { Close(); }

int16_t DataFile::Close() {
  int16_t status = kOk;
  if (db_ != nullptr) {
    if (InTransaction()) {
      int rc = Step(rollback_);
      if (rc != SQLITE_DONE) status = Failed(rc);
    }
    began_ = false;
    current_.reset();
    for (Statement* s :
         {&insert_, &update_, &delete_, &get_, &next_, &setOwner_, &begin_, &commit_, &rollback_}) {
      s->Finalize();
    }
    // sqlite3_close folds the log in as well, but says nothing when it cannot.
    if (exclusive_ && ready_) {
      int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      if (rc != SQLITE_OK && status == kOk) status = Failed(rc);
    }
    if (sqlite3_close(db_) != SQLITE_OK) {
      sqlite3_close_v2(db_);
      if (status == kOk) status = kIoError;
    }
    db_ = nullptr;
  }
  if (held_) {
    held_ = false;
    // A shared open learns only after its close whether it was the last one.
    std::function<int16_t()> ifLast;
    if (!exclusive_ && ready_) ifLast = [this] { return FoldLeftLog(path_, id_); };
    int16_t released = ReleaseFile(id_, ifLast);
    if (status == kOk) status = released;
  }
  return status;
}

int DataFile::Step(const Statement& statement) {
  sqlite3_stmt* s = statement.get();
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc;
}

bool DataFile::InTransaction() const { return !sqlite3_get_autocommit(db_); }

int16_t DataFile::Failed(int rc) {
  int16_t status = StatusOf(rc);
  return status == kOk ? kIoError : status;
}

int16_t DataFile::Insert(std::string_view data) {
  sqlite3_stmt* s = insert_.get();
  ResetOnExit reset(s);
  int rc = BindData(s, 1, data);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return Failed(rc);
  if (sqlite3_changes(db_) == 0) return kFileFull;
  current_ = static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
  return kOk;
}

int16_t DataFile::Update(std::string_view data) {
  if (!current_) return kNoCurrentRecord;
  sqlite3_stmt* s = update_.get();
  ResetOnExit reset(s);
  sqlite3_bind_int64(s, 1, *current_);
  int rc = BindData(s, 2, data);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return Failed(rc);
  if (sqlite3_changes(db_) == 0) {
    current_.reset();
    return kRecordNotFound;
  }
  return kOk;
}

int16_t DataFile::Delete() {
  if (!current_) return kNoCurrentRecord;
  sqlite3_stmt* s = delete_.get();
  ResetOnExit reset(s);
  sqlite3_bind_int64(s, 1, *current_);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return Failed(rc);
  bool deleted = sqlite3_changes(db_) != 0;
  current_.reset();
  return deleted ? kOk : kRecordNotFound;
}

int16_t DataFile::Begin() {
  if (InTransaction()) return kTransactionActive;
  int rc = Step(begin_);
  if (rc != SQLITE_DONE) return Failed(rc);
  began_ = true;
  return kOk;
}

int16_t DataFile::End() { return FinishTransaction(commit_); }

int16_t DataFile::Abort() {
  // After a full disk or an I/O error SQLite may have rolled the transaction
  // back by itself: nothing is left to abort then.
  if (!InTransaction() && began_) {
    began_ = false;
    return kOk;
  }
  return FinishTransaction(rollback_);
}

int16_t DataFile::FinishTransaction(const Statement& statement) {
  if (!InTransaction()) return kNoTransaction;
  int rc = Step(statement);
  if (rc != SQLITE_DONE) return Failed(rc);
  began_ = false;
  return kOk;
}

int16_t DataFile::CurrentPosition(uint32_t* position) const {
  if (!current_) return kNoCurrentRecord;
  *position = *current_;
  return kOk;
}

int16_t DataFile::GetByPosition(uint32_t position, uint8_t* buffer, uint16_t* length) {
  current_.reset();
  sqlite3_stmt* s = get_.get();
  ResetOnExit reset(s);
  sqlite3_bind_int64(s, 1, position);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return kRecordNotFound;
  if (rc != SQLITE_ROW) return Failed(rc);
  const void* blob = sqlite3_column_blob(s, 0);
  auto size = static_cast<size_t>(sqlite3_column_bytes(s, 0));
  current_ = position;
  size_t copied = std::min<size_t>(size, *length);
  if (copied != 0) memcpy(buffer, blob, copied);
  *length = static_cast<uint16_t>(copied);
  return copied < size ? kDataBufferTooShort : kOk;
}

int16_t DataFile::SetOwner(std::string_view name, int16_t mode) {
  std::string hash;
  if (!name.empty()) {
    int16_t status = HashOwnerName(name, &hash);
    if (status != kOk) return status;
  }
  sqlite3_stmt* s = setOwner_.get();
  ResetOnExit reset(s);
  int rc = hash.empty()
               ? sqlite3_bind_null(s, 1)
               : sqlite3_bind_text(s, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(s, 2, mode);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return Failed(rc);
  return kOk;
}

int16_t DataFile::NextRecord(uint32_t after, uint32_t* position, std::string* data) {
  sqlite3_stmt* s = next_.get();
  ResetOnExit reset(s);
  sqlite3_bind_int64(s, 1, after);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return kRecordNotFound;
  if (rc != SQLITE_ROW) return Failed(rc);
  int64_t found = sqlite3_column_int64(s, 0);
  // Only a damaged file holds a record at a position that 4 bytes cannot name;
  // cut to 32 bits it would lead a reader back to a lower position, round and
  // round.
  if (found > kHighestPosition) return kBadDataFile;
  *position = static_cast<uint32_t>(found);
  const void* blob = sqlite3_column_blob(s, 1);
  auto size = static_cast<size_t>(sqlite3_column_bytes(s, 1));
  data->assign(size != 0 ? static_cast<const char*>(blob) : "", size);
  return kOk;
}

}  // namespace kvn
