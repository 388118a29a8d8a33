/* The floor of a roll forward into the stand-in record manager: the inserts,
 * updates, deletes and transactions of a log applied straight through SQLite's
 * prepared statements to a data file, with the stand-in's own settings and
 * statements (kvn/data_file_sql.h) and nothing else: no record manager, no
 * lookup before an update or a delete, no position block, no log of its own.
 * SQLite is configured as the stand-in configures it, the connection is set up
 * as an exclusive open's and closed as one is: the write-ahead log folded back
 * in first. Prints the count of entries applied.
 *   bench_sqlite_floor DATAFILE LOG
 * DATAFILE is a Linux path to a data file (kvn create). Exit status 0, 1 for a
 * failure (said on standard error), 2 for a usage error. */
#include <fcntl.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvn/data_file_sql.h"

/* The log's layout (log/log_format.h). */
enum {
  kHeaderSize = 40,
  kHeadSize = 22,
  kHeadPosition = 3,
  kHeadSkipLength = 20,
};
/* The operations (replay/kvncall.h, kvn/kvn_codes.h). */
enum { kInsert = 2, kUpdate = 3, kDelete = 4, kBegin = 19, kEnd = 20, kAbort = 21 };

static sqlite3* db;
static const char* dataFile;

static void Fail(const char* what) {
  fprintf(stderr, "bench_sqlite_floor: %s: %s\n", dataFile, what);
  exit(1);
}

/* SQLite's result `rc` must be `expected`. */
static void Check(int rc, int expected, const char* what) {
  if (rc == expected) return;
  fprintf(stderr, "bench_sqlite_floor: %s: %s: %s\n", dataFile, what, sqlite3_errstr(rc));
  exit(1);
}

static sqlite3_stmt* Prepare(const char* sql) {
  sqlite3_stmt* s = NULL;
  Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, NULL), SQLITE_OK, sql);
  return s;
}

/* One step of a statement that gives no row. */
static void Run(sqlite3_stmt* s, const char* what) {
  Check(sqlite3_step(s), SQLITE_DONE, what);
  sqlite3_reset(s);
}

static unsigned U16(const uint8_t* p) { return p[0] | (unsigned)p[1] << 8; }

static int BindData(sqlite3_stmt* s, int index, const uint8_t* data, unsigned length) {
  /* A null pointer would bind NULL instead of an empty record. */
  if (length == 0) return sqlite3_bind_zeroblob(s, index, 0);
  return sqlite3_bind_blob(s, index, data, (int)length, SQLITE_STATIC);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_sqlite_floor DATAFILE LOG\n");
    return 2;
  }
  dataFile = argv[1];
  kvnConfigureSqlite();
  int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[2]);
    return 1;
  }
  size_t size = (size_t)st.st_size;
  const uint8_t* log = size != 0 ? mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0) : NULL;
  if (size < kHeaderSize || log == MAP_FAILED || memcmp(log, "KLOG", 4) != 0) {
    fprintf(stderr, "bench_sqlite_floor: %s: not a log\n", argv[2]);
    return 1;
  }

  Check(sqlite3_open_v2(dataFile, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL),
        SQLITE_OK, "open");
  Check(sqlite3_exec(db, kvnExclusiveSql, NULL, NULL, NULL), SQLITE_OK, kvnExclusiveSql);
  Check(sqlite3_exec(db, kvnConnectionSql, NULL, NULL, NULL), SQLITE_OK, kvnConnectionSql);
  sqlite3_stmt* insert = Prepare(kvnInsertSql);
  sqlite3_stmt* update = Prepare(kvnUpdateSql);
  sqlite3_stmt* delete = Prepare(kvnDeleteSql);
  sqlite3_stmt* begin = Prepare(kvnBeginSql);
  sqlite3_stmt* commit = Prepare(kvnCommitSql);
  sqlite3_stmt* rollback = Prepare(kvnRollbackSql);

  long entries = 0;
  for (size_t at = kHeaderSize; at < size; ++entries) {
    /* The entry's parts, each checked to lie within the log. */
    const uint8_t* head = log + at;
    size_t dataAt = at + kHeadSize + 2;
    if (dataAt <= size) dataAt += U16(head + kHeadSkipLength);
    unsigned length = dataAt <= size ? U16(log + dataAt - 2) : 0;
    size_t keyAt = dataAt + length + 2;
    int keyLength = keyAt <= size ? (int16_t)U16(log + keyAt - 2) : 0;
    size_t next = keyAt + (keyLength > 0 ? (size_t)keyLength : 0) + 2;
    if (next > size) {
      fprintf(stderr, "bench_sqlite_floor: %s: an incomplete entry at byte %zu\n", argv[2], at);
      return 1;
    }
    at = next;
    int operation = (int16_t)U16(head);
    const uint8_t* p = head + kHeadPosition;
    sqlite3_int64 position =
        p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;

    switch (operation) {
      case kInsert:
        Check(BindData(insert, 1, log + dataAt, length), SQLITE_OK, "insert");
        Run(insert, "insert");
        if (sqlite3_changes(db) != 1) Fail("insert into a file with every position given");
        break;
      case kUpdate:
        sqlite3_bind_int64(update, 1, position);
        Check(BindData(update, 2, log + dataAt, length), SQLITE_OK, "update");
        Run(update, "update");
        if (sqlite3_changes(db) != 1) Fail("update of a record that is not there");
        break;
      case kDelete:
        sqlite3_bind_int64(delete, 1, position);
        Run(delete, "delete");
        if (sqlite3_changes(db) != 1) Fail("delete of a record that is not there");
        break;
      case kBegin:
        Run(begin, "begin");
        break;
      case kEnd:
        Run(commit, "commit");
        break;
      case kAbort:
        Run(rollback, "rollback");
        break;
      default: {
        char what[64];
        snprintf(what, sizeof what, "operation %d is none of those applied here", operation);
        Fail(what);
      }
    }
  }
  /* A log that ends inside a transaction leaves it unfinished: a roll forward
   * aborts it. */
  if (!sqlite3_get_autocommit(db)) Run(rollback, "rollback");
  sqlite3_stmt* statements[] = {insert, update, delete, begin, commit, rollback};
  for (size_t i = 0; i < sizeof statements / sizeof statements[0]; ++i) {
    sqlite3_finalize(statements[i]);
  }
  Check(sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, NULL, NULL), SQLITE_OK,
        "checkpoint");
  Check(sqlite3_close(db), SQLITE_OK, "close");
  db = NULL;
  printf("%ld entries applied\n", entries);
  return fflush(stdout) == 0 ? 0 : 1;
}
