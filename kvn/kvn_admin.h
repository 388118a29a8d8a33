// What libkvncalls.so offers its own client (kvn) and tests besides KVNCALL:
// making a data file, backing it up and restoring it, and reading all records
// in position order.
#pragma once

#include <cstdint>
#include <string>

#define KVN_EXPORT __attribute__((visibility("default")))

namespace kvn {

// A record's position, as get position (22) gives it and get by position (23)
// takes it: 4 bytes, little-endian.
constexpr uint16_t kPositionLength = 4;

inline uint32_t DecodePosition(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void EncodePosition(uint32_t position, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(position >> (8 * i));
}

// Makes a new, empty data file, without an owner name, at the Linux path that
// the DOS-style `name` leads to (the mapping that open uses). kFileExists when
// something is there already, kFileNotFound when its directory is missing.
KVN_EXPORT int16_t CreateDataFile(const char* name);

// Writes a consistent copy of the data file that `name` leads to (as for
// CreateDataFile) to the Linux path `copy`, also while processes, this one
// included, have the file open shared: what is committed in it at one moment,
// through SQLite's online backup API, as one ordinary file with nothing beside
// it. It is a shared open itself: kFileBusy while an exclusive open holds the
// file. The
// owner name is not asked for; the copy keeps it. Nothing is ever replaced:
// kFileExists when something is at `copy` already (a copy that raced for the
// name too), kCompanionFiles when a -wal or -journal file lies there, since
// SQLite would read it into the copy. *aboutCopy tells whether a failure
// concerns `copy` (or its folder) rather than the data file (false after a
// success); it may be null.
KVN_EXPORT int16_t BackupDataFile(const char* name, const char* copy, bool* aboutCopy);

// Puts the copy at the Linux path `copy` in place of the data file that `name`
// leads to, which may be missing, and removes what belonged to the file there
// before: its -wal, -shm and -journal files, which SQLite would otherwise read
// into the copy. The copy is written to a new file in the data file's folder,
// which must pass as a whole, undamaged data file (else kBadDataFile); then the
// old companions go and it is renamed over the data file. Refused, and left as
// they were: a copy with a -wal or -journal file beside it (kCompanionFiles: it
// is in use or was not closed, and is not complete alone), and a data file that
// a process has open (kFileBusy). From before its checks until the copy is in
// place, the data file is held against every open, which waits for it.
// *aboutCopy as for BackupDataFile.
KVN_EXPORT int16_t RestoreDataFile(const char* copy, const char* name, bool* aboutCopy);

// The record with the lowest position above `after`, in the data file open
// through `positionBlock`: kOk with *position and *data set, or kRecordNotFound
// when there is none. The current record stays as it is.
KVN_EXPORT int16_t ReadNextRecord(const void* positionBlock, uint32_t after, uint32_t* position,
                                  std::string* data);

}  // namespace kvn
