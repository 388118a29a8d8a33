/* The SQL of a data file: its schema, the settings of a connection to it and
 * the statement of each operation. The stand-in (data_file.cpp) and the
 * benchmarks' SQLite floor (bench/sqlite_floor.c) both take them from here, so
 * that neither is tuned without the other. Plain C, for the floor. */
#ifndef KVN_DATA_FILE_SQL_H
#define KVN_DATA_FILE_SQL_H

#include <sqlite3.h>
#include <stddef.h>

/* PRAGMA application_id of a data file ("KVN1") and the layout version in
 * PRAGMA user_version. */
#define KVN_APPLICATION_ID 1263947313
#define KVN_LAYOUT_VERSION 1
/* The highest position that insert gives. */
#define KVN_HIGHEST_POSITION 4294967295
#define KVN_SQL_TEXT_(x) #x
#define KVN_SQL_TEXT(x) KVN_SQL_TEXT_(x)

/* Once per process, before SQLite's first use: a page cache starts empty,
 * without the block for 20 pages that it takes by default. Every insert makes a
 * temporary table (SQLite does for an INSERT ... SELECT into a table with a
 * trigger), with a page cache of its own; the 85 KiB block that it took and
 * freed again had glibc give the top of the heap back to the system and take it
 * again, faulting its pages in anew, in every insert. Has no effect once SQLite
 * has been used. */
static inline void kvnConfigureSqlite(void) {
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, (void*)NULL, 0, 0);
}

/* A new file: the schema, then WAL mode. It needs no rollback journal while the
 * schema is written: Create removes the file when the schema fails. With none, a
 * data file's name needs room only for "-wal" and "-shm" after it, not for the
 * longer "-journal". A trigger raises highest_position to each inserted
 * position, so that a position is never given twice even when its record was
 * deleted. */
static const char kvnSchemaSql[] =
    "PRAGMA journal_mode = MEMORY;"
    "BEGIN;"
    "PRAGMA application_id = " KVN_SQL_TEXT(KVN_APPLICATION_ID) ";"
    "PRAGMA user_version = " KVN_SQL_TEXT(KVN_LAYOUT_VERSION) ";"
    "CREATE TABLE kvn_file(id INTEGER PRIMARY KEY CHECK (id = 1),"
    "  highest_position INTEGER NOT NULL, owner_hash TEXT, owner_mode INTEGER NOT NULL);"
    "INSERT INTO kvn_file VALUES (1, 0, NULL, 0);"
    "CREATE TABLE kvn_record(position INTEGER PRIMARY KEY, data BLOB NOT NULL);"
    "CREATE TRIGGER kvn_record_highest AFTER INSERT ON kvn_record BEGIN"
    "  UPDATE kvn_file SET highest_position = NEW.position"
    "  WHERE id = 1 AND highest_position < NEW.position;"
    "END;"
    "COMMIT;"
    "PRAGMA journal_mode = WAL;";

/* An exclusive open's connection, before its first read: it keeps the file's
 * locks from its first transaction to its close instead of taking and giving
 * them back in every one, and keeps the log's index in its own memory, not in
 * a -shm file. */
static const char kvnExclusiveSql[] = "PRAGMA locking_mode = EXCLUSIVE;";

/* Every open's connection, once the file has passed as a data file: a commit
 * reaches the write-ahead log, and the log reaches the disk at each checkpoint. */
static const char kvnConnectionSql[] = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";

/* The operations. Insert makes the record at the next position, which is then
 * the connection's last inserted row id, or none once every position up to the
 * highest has been given. (RETURNING would say the position too, through one
 * more temporary table made and dropped by every insert.) */
static const char kvnInsertSql[] =
    "INSERT INTO kvn_record(position, data) SELECT highest_position + 1, ?1 FROM kvn_file"
    " WHERE id = 1 AND highest_position < " KVN_SQL_TEXT(KVN_HIGHEST_POSITION);
static const char kvnUpdateSql[] = "UPDATE kvn_record SET data = ?2 WHERE position = ?1";
static const char kvnDeleteSql[] = "DELETE FROM kvn_record WHERE position = ?1";
static const char kvnGetSql[] = "SELECT data FROM kvn_record WHERE position = ?1";
static const char kvnNextSql[] =
    "SELECT position, data FROM kvn_record WHERE position > ?1 ORDER BY position LIMIT 1";
static const char kvnSetOwnerSql[] =
    "UPDATE kvn_file SET owner_hash = ?1, owner_mode = ?2 WHERE id = 1";
static const char kvnOwnerSql[] = "SELECT owner_hash FROM kvn_file WHERE id = 1";
/* Begin takes the write lock at once: a transaction that has begun does not
 * fail later for another connection's write. */
static const char kvnBeginSql[] = "BEGIN IMMEDIATE";
static const char kvnCommitSql[] = "COMMIT";
static const char kvnRollbackSql[] = "ROLLBACK";

#endif
