// The codes of the stand-in record manager (libkvncalls.so): the call interface
// that every record manager provides (replay/kvncall.h), and what this one adds:
// two operations of its own, and a status for each way a call can fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "replay/kvncall.h"

namespace kvn {

using namespace kvncall;

// Operations beyond those the roll forward treats apart.
constexpr int16_t kInsert = 2;
constexpr int16_t kGetPosition = 22;  // the current record's 4 position bytes

// Statuses beyond 0, 22 and 51 of the interface.
// The operation code is not one that the record manager knows.
constexpr int16_t kInvalidOperation = 1;
// The data file could not be read or written (an I/O error, a read-only file);
// close: the write-ahead log could not be folded back into the data file for
// another reason than a full disk.
constexpr int16_t kIoError = 2;
// The position block names no open data file: never opened, closed, or garbage.
constexpr int16_t kFileNotOpen = 3;
// Get by position (23): no record at that position. Update or delete: the
// current record is gone (deleted through another position block, or its
// insert was rolled back).
constexpr int16_t kRecordNotFound = 4;
// Update, delete or get position with no current record.
constexpr int16_t kNoCurrentRecord = 5;
// A record longer than kMaxRecordLength, or fewer bytes offered than the
// operation reads (get by position needs the 4 position bytes).
constexpr int16_t kInvalidDataLength = 6;
// Begin transaction while one is active.
constexpr int16_t kTransactionActive = 7;
// End or abort transaction while none is active; an abort of a transaction
// that SQLite rolled back by itself (after a full disk or an I/O error)
// succeeds.
constexpr int16_t kNoTransaction = 8;
// The file is not a data file of this record manager, or a damaged one.
constexpr int16_t kBadDataFile = 9;
// The data file is in use. Open: another open holds it exclusively (open mode
// kOpenKeyNumber), or this one is exclusive and any other open, a backup
// included, holds the file; a restore's hold is waited for up to kBusyTimeoutMs
// first. Restore: anything holds it. Any other call: another connection holds
// it locked for longer than kBusyTimeoutMs.
constexpr int16_t kFileBusy = 10;
// Every slot of the table of open files is taken (kMaxOpenFiles).
constexpr int16_t kTooManyOpenFiles = 11;
// Open: the data file does not exist.
constexpr int16_t kFileNotFound = 12;
// A pointer argument that the operation needs is null.
constexpr int16_t kBadArgument = 13;
// Every record position (up to 4294967295) has been given out in this file.
constexpr int16_t kFileFull = 14;
// Memory could not be had (also for hashing the owner name).
constexpr int16_t kOutOfMemory = 15;
// The disk (or the user's quota) is full. Close: the write-ahead log could not
// be folded back into the data file; the -wal beside it keeps the committed work
// until a later close folds it in.
constexpr int16_t kDiskFull = 16;
// Create (kvn create): the file exists already.
constexpr int16_t kFileExists = 17;
// Backup or restore: a -wal or -journal file lies beside the file, which is
// then in use or was not closed, so that it is not complete alone (restore);
// or it lies where the copy would go, and would be read into it (backup).
constexpr int16_t kCompanionFiles = 18;
// Create, open, backup, restore: the last component of a data file's or a
// copy's name is longer than kMaxNameLength, so that SQLite's -wal and -shm
// could not lie beside it; or the system found a name too long.
constexpr int16_t kNameTooLong = 19;
// kDataBufferTooShort (22) also answers a get position offered fewer than 4 bytes.

constexpr uint16_t kMaxRecordLength = 32768;
constexpr int kMaxOpenFiles = 64;
// The longest last component of a data file's name: "-wal" or "-shm" after it
// must still fit the 255 bytes of a Linux file name.
constexpr size_t kMaxNameLength = 251;

// A short description of a status, for messages.
inline const char* StatusText(int16_t status) {
  switch (status) {
    case kOk:
      return "success";
    case kInvalidOperation:
      return "unknown operation";
    case kIoError:
      return "the data file could not be read or written";
    case kFileNotOpen:
      return "no data file open for this position block";
    case kRecordNotFound:
      return "no such record";
    case kNoCurrentRecord:
      return "no current record";
    case kInvalidDataLength:
      return "invalid data length";
    case kTransactionActive:
      return "a transaction is active already";
    case kNoTransaction:
      return "no transaction is active";
    case kBadDataFile:
      return "not a data file, or a damaged one";
    case kFileBusy:
      return "the data file is in use by another user or process";
    case kTooManyOpenFiles:
      return "too many data files open";
    case kFileNotFound:
      return "no such data file";
    case kBadArgument:
      return "a needed argument is missing";
    case kFileFull:
      return "every record position has been used";
    case kOutOfMemory:
      return "out of memory";
    case kDiskFull:
      return "the disk is full";
    case kFileExists:
      return "the file exists already";
    case kCompanionFiles:
      return "a -wal or -journal file lies beside it";
    case kNameTooLong:
      return "the name is too long";
    case kDataBufferTooShort:
      return "the data buffer is too short";
    case kBadOwner:
      return "the owner name is missing or wrong";
    default:
      return "unknown status";
  }
}

}  // namespace kvn
