// Reading the log of the current data file into runState.
#pragma once

#include <cstdint>
#include <cstring>

#include "log/log_format.h"
#include "platform/buffered_file.h"
#include "run/run_state.h"

namespace tamsel {

// Opens logFileName exclusively and checks its header. Returns 0 with the file
// positioned at the first entry; -1 with errorCode 2 (nothing opened) or 4, 5, 6
// (the log is open and the caller closes it).
int OpenLogFile();

namespace logreader {

using namespace logformat;

// Copies `n` bytes between distinct buffers. Data and keys are mostly short;
// for them a few overlapping moves of fixed sizes cost less than the string
// instruction that the compiler makes of a memcpy of a size it cannot know.
inline void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
  auto move = [](uint8_t* t, const uint8_t* f, auto word) {
    memcpy(&word, f, sizeof word);
    memcpy(t, &word, sizeof word);
  };
  struct Block {
    uint64_t a, b;
  };
  if (n > 64) {
    memcpy(to, from, n);
  } else if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) move(to + i, from + i, Block{});
    move(to + n - 16, from + n - 16, Block{});
  } else if (n >= 8) {
    move(to, from, uint64_t{});
    move(to + n - 8, from + n - 8, uint64_t{});
  } else if (n >= 4) {
    move(to, from, uint32_t{});
    move(to + n - 4, from + n - 4, uint32_t{});
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Reads the next entry straight from the read-ahead buffer when all of it lies
// there with lengths that pass: every read of it would be answered from there,
// with the same bytes. Returns false, having changed nothing, for any other
// entry, which is then read field by field.
inline bool ReadEntryInBuffer() {
  RunState& rs = runState;
  BufferedFile* file = &rs.logFile;
  const uint8_t* at = nullptr;
  const size_t run = BufferedRun(file, &at);
  if (run < kHeadSize + kLengthFieldSize) return false;
  const uint16_t skipLength = DecodeU16(at + kHeadSkipLength);
  const size_t dataAt = kHeadSize + skipLength + kLengthFieldSize;
  if (run < dataAt) return false;
  const uint16_t dataLength = DecodeU16(at + dataAt - kLengthFieldSize);
  const size_t keyAt = dataAt + dataLength + kLengthFieldSize;
  if (dataLength > kMaxDataLength || run < keyAt) return false;
  const int16_t keyLength = DecodeI16(at + keyAt - kLengthFieldSize);
  const size_t keySize = keyLength > 0 ? static_cast<size_t>(keyLength) : 0;
  const bool keep = rs.keepPassedBytes != 0;
  const size_t trailerAt = keyAt + keySize;
  if (keyLength > kMaxKeyLength || run < trailerAt + (keep ? kTrailerSize : 0)) return false;

  LogEntry& e = rs.entry;
  rs.entryOffset = file->position;
  e.operation = DecodeI16(at + kHeadOperation);
  e.keyNumber = static_cast<int8_t>(at[kHeadKeyNumber]);
  memcpy(e.position, at + kHeadPosition, kPositionSize);
  memcpy(e.unused, at + kHeadUnused, kHeadUnusedSize);
  e.keyLength = keyLength;
  if (rs.leaveEntryBytes == 0) {
    CopyBytes(rs.data, at + dataAt, dataLength);
    rs.data[dataLength] = 0;
    CopyBytes(rs.key, at + keyAt, keySize);
    rs.key[keySize] = 0;
  }
  e.dataLength = dataLength;
  if (keep) {
    memcpy(rs.skipped, at + kHeadSize, skipLength);
    rs.skippedLength = skipLength;
    memcpy(rs.trailer, at + trailerAt, kTrailerSize);
    rs.trailerLength = kTrailerSize;
  }
  SkipBuffered(file, static_cast<uint32_t>(trailerAt + kTrailerSize));
  const uint64_t end = file->position < file->size ? file->position : file->size;
  rs.entrySize = end - rs.entryOffset;
  return true;
}

}  // namespace logreader

// ReadLogEntry for an entry that does not lie whole in the read-ahead buffer.
int ReadLogEntryByFields();

// Reads the next entry into entry, data and key. At the clean end of the log it
// clears moreEntries and changes nothing else. Returns 0, or -1 with errorCode 3,
// 4 or 9. Inline, since a log is read entry by entry in one loop.
inline int ReadLogEntry() {
  if (logreader::ReadEntryInBuffer()) return 0;
  return ReadLogEntryByFields();
}

// Reads up to `count` entries as ReadLogEntry does, with the same checks and
// results, but may leave entry, data and key as they are: for entries that are
// only passed. Returns how many were read before the end of the log or an error.
int64_t SkipLogEntries(int64_t count);

}  // namespace tamsel
