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

// An entry that lies whole in the read-ahead buffer, as PassBufferedEntries
// hands it on: its fields are read where they lie, and stay valid until the
// buffer is read into again.
struct BufferedEntry {
  const uint8_t* at;         // the head
  const uint8_t* bufferEnd;  // the end of the buffer: bytes up to it may be read
  const uint8_t* runEnd;     // the end of the bytes read from the log into it
  uint64_t offset;           // where the head lies in the log
  uint16_t skipLength;
  uint16_t dataLength;
  int16_t keyLength;

  int16_t operation() const { return DecodeI16(at + kHeadOperation); }
  int8_t keyNumber() const { return static_cast<int8_t>(at[kHeadKeyNumber]); }
  const uint8_t* position() const { return at + kHeadPosition; }
  const uint8_t* data() const { return at + kHeadSize + skipLength + kLengthFieldSize; }
  const uint8_t* key() const { return data() + dataLength + kLengthFieldSize; }
  size_t keySize() const { return keyLength > 0 ? static_cast<size_t>(keyLength) : 0; }
  const uint8_t* trailer() const { return key() + keySize(); }
  // Whether all of the trailer was read into the buffer: at the end of the log
  // it may be cut.
  bool trailerRead() const { return trailer() + kTrailerSize <= runEnd; }
  // From the head to the end of the trailer.
  size_t size() const { return static_cast<size_t>(trailer() + kTrailerSize - at); }
};

// Measures the entry at `entry`, of which `left` bytes lie in the buffer: its
// size with the trailer, and e's head and lengths set, when all of it but its
// trailer lies there with lengths that pass; else 0.
inline size_t MeasureEntry(const uint8_t* entry, size_t left, BufferedEntry* e) {
  if (left < kHeadSize) return 0;
  const uint16_t skipLength = DecodeU16(entry + kHeadSkipLength);
  size_t size = kHeadSize + skipLength;
  if (left < size + kLengthFieldSize) return 0;
  const uint16_t dataLength = DecodeU16(entry + size);
  size += kLengthFieldSize + dataLength;
  if (dataLength > kMaxDataLength || left < size + kLengthFieldSize) return 0;
  const int16_t keyLength = DecodeI16(entry + size);
  size += kLengthFieldSize + (keyLength > 0 ? static_cast<size_t>(keyLength) : 0);
  if (keyLength > kMaxKeyLength || left < size) return 0;
  e->at = entry;
  e->skipLength = skipLength;
  e->dataLength = dataLength;
  e->keyLength = keyLength;
  return size + kTrailerSize;
}

// Passes up to `count` entries from the position on, as long as each lies
// whole in the read-ahead buffer with lengths that pass (the trailer may lie
// beyond: it is never read) and `visit(const BufferedEntry&)` returns true for
// it. The first entry that is not passed is the next one read, by ReadLogEntry,
// which gives its error if it has one. Returns how many were passed; entry,
// data and key stay as they are.
template <class Visit>
inline int64_t PassBufferedEntries(int64_t count, Visit&& visit) {
  BufferedFile* file = &runState.logFile;
  const uint8_t* at = nullptr;
  const size_t run = BufferedRun(file, &at);
  BufferedEntry e{at, file->buffer + BufferedFile::kReadAhead, at + run, 0, 0, 0, 0};
  size_t used = 0;
  int64_t passed = 0;
  // Logs mostly repeat one layout. While an entry has the lengths of the one
  // before it, its fields are checked at offsets known in advance, so that its
  // loads need not wait for those of the entry before it.
  size_t step = 0;  // the size of the entry before, trailer included; 0: none yet
  // An entry's trailer may lie past the run: then so does the next entry.
  while (passed < count && used <= run) {
    const uint8_t* entry = at + used;
    const size_t left = run - used;
    if (step != 0 && left + kTrailerSize >= step &&
        DecodeU16(entry + kHeadSkipLength) == e.skipLength &&
        DecodeU16(entry + kHeadSize + e.skipLength) == e.dataLength &&
        DecodeI16(entry + kHeadSize + e.skipLength + kLengthFieldSize + e.dataLength) ==
            e.keyLength) {
      e.at = entry;
    } else if ((step = MeasureEntry(entry, left, &e)) == 0) {
      break;
    }
    e.offset = file->position + used;
    if (!visit(static_cast<const BufferedEntry&>(e))) break;
    used += step;
    ++passed;
  }
  SkipBuffered(file, static_cast<uint32_t>(used));
  return passed;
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
  BufferedEntry b{};
  const size_t size = MeasureEntry(at, run, &b);
  const bool keep = rs.keepPassedBytes != 0;
  // A trailer that is kept must lie there whole: at the end of the log it may
  // be cut, and a read of it says how much of it there is.
  if (size == 0 || (keep && size > run)) return false;

  LogEntry& e = rs.entry;
  rs.entryOffset = file->position;
  e.operation = b.operation();
  e.keyNumber = b.keyNumber();
  memcpy(e.position, b.position(), kPositionSize);
  memcpy(e.unused, b.at + kHeadUnused, kHeadUnusedSize);
  e.keyLength = b.keyLength;
  if (rs.leaveEntryBytes == 0) {
    CopyBytes(rs.data, b.data(), b.dataLength);
    rs.data[b.dataLength] = 0;
    CopyBytes(rs.key, b.key(), b.keySize());
    rs.key[b.keySize()] = 0;
  }
  e.dataLength = b.dataLength;
  if (keep) {
    memcpy(rs.skipped, b.at + kHeadSize, b.skipLength);
    rs.skippedLength = b.skipLength;
    memcpy(rs.trailer, b.trailer(), kTrailerSize);
    rs.trailerLength = kTrailerSize;
  }
  SkipBuffered(file, static_cast<uint32_t>(size));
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
