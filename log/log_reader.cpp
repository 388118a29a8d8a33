#include "log/log_reader.h"

#include <cstring>

#include "log/log_format.h"
#include "platform/host.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {

using namespace logformat;

int OpenLogFile() {
  RunState& rs = runState;
  int handle = -1;
  uint64_t size = 0;
  rs.openError = TheHost().Open(rs.logFileName, true, &handle, &size);
  if (rs.openError != 0) return Fail(kErrOpen);
  AttachBufferedFile(&rs.logFile, handle, size);

  size_t n = 0;
  if ((rs.readError = ReadBuffered(&rs.logFile, rs.logHeader, kHeaderCheckedSize, &n)) != 0) {
    return Fail(kErrIo);
  }
  if (n < kHeaderCheckedSize) return Fail(kErrNoHeader);
  if (memcmp(rs.logHeader + kHeaderMagic, kMagic, sizeof kMagic) != 0 ||
      DecodeU16(rs.logHeader + kHeaderVersionMajor) != kVersionMajor ||
      DecodeU16(rs.logHeader + kHeaderVersionMinor) != kVersionMinor) {
    return Fail(kErrBadHeader);
  }
  rs.headerRestLength = 0;
  if (rs.keepPassedBytes != 0) {
    // The file may end inside these bytes: they are never checked.
    n = 0;
    if (ReadBuffered(&rs.logFile, rs.headerRest, kHeaderUnusedSize, &n) != 0) return Fail(kErrIo);
    rs.headerRestLength = static_cast<uint16_t>(n);
    SkipBuffered(&rs.logFile, static_cast<uint32_t>(kHeaderUnusedSize - n));
  } else {
    SkipBuffered(&rs.logFile, kHeaderUnusedSize);
  }
  return 0;
}

int ReadLogEntryByFields() {
  RunState& rs = runState;
  LogEntry& e = rs.entry;
  BufferedFile* file = &rs.logFile;

  uint8_t head[kHeadSize];
  size_t n = 0;
  rs.entryOffset = file->position;
  if ((rs.readError = ReadBuffered(file, head, kHeadSize, &n)) != 0) return Fail(kErrIo);
  if (n == 0) {
    rs.moreEntries = 0;
    return 0;
  }
  if (n < kHeadSize) return Fail(kErrUnexpectedEof);
  e.operation = DecodeI16(head + kHeadOperation);
  e.keyNumber = static_cast<int8_t>(head[kHeadKeyNumber]);
  memcpy(e.position, head + kHeadPosition, kPositionSize);
  memcpy(e.unused, head + kHeadUnused, kHeadUnusedSize);
  // dataLength is only replaced once the whole entry has been read: until then
  // it is what the last record manager call left there. The skipped block is
  // passed without a read; a block that runs past the end shows at the next read.
  // Kept, it is read as far as the file holds it, and the rest passed as ever.
  const uint16_t skipLength = DecodeU16(head + kHeadSkipLength);
  if (rs.keepPassedBytes != 0) {
    n = 0;
    if (skipLength != 0 && ReadBuffered(file, rs.skipped, skipLength, &n) != 0) {
      return Fail(kErrIo);
    }
    rs.skippedLength = static_cast<uint16_t>(n);
    SkipBuffered(file, static_cast<uint32_t>(skipLength - n));
  } else {
    SkipBuffered(file, skipLength);
  }

  // From here on, a read that fails cuts the entry short as the end of the file would.
  uint8_t field[kLengthFieldSize];
  if (ReadBuffered(file, field, sizeof field, &n) != 0 || n != sizeof field) {
    return Fail(kErrUnexpectedEof);
  }
  uint16_t dataLength = DecodeU16(field);
  if (dataLength > kMaxDataLength) return Fail(kErrDataTooLong);
  if (dataLength != 0 && (ReadBuffered(file, rs.data, dataLength, &n) != 0 || n != dataLength)) {
    return Fail(kErrUnexpectedEof);
  }
  rs.data[dataLength] = 0;

  if (ReadBuffered(file, field, sizeof field, &n) != 0 || n != sizeof field) {
    return Fail(kErrUnexpectedEof);
  }
  e.keyLength = DecodeI16(field);
  // The key and its NUL must fit the key buffer; a longer key is a broken entry.
  static_assert(kMaxKeyLength < sizeof rs.key);
  if (e.keyLength > kMaxKeyLength) return Fail(kErrUnexpectedEof);
  if (e.keyLength > 0) {
    const size_t keyLength = static_cast<size_t>(e.keyLength);
    if (ReadBuffered(file, rs.key, keyLength, &n) != 0 || n != keyLength) {
      return Fail(kErrUnexpectedEof);
    }
  }
  rs.key[e.keyLength > 0 ? e.keyLength : 0] = 0;
  e.dataLength = dataLength;

  if (rs.keepPassedBytes != 0) {
    // The log may end inside the trailer: it is never checked.
    n = 0;
    if (ReadBuffered(file, rs.trailer, kTrailerSize, &n) != 0) return Fail(kErrIo);
    rs.trailerLength = static_cast<uint16_t>(n);
  } else {
    SkipBuffered(file, kTrailerSize);
  }
  const uint64_t end = file->position < file->size ? file->position : file->size;
  rs.entrySize = end - rs.entryOffset;
  return 0;
}

int64_t SkipLogEntries(int64_t count) {
  int64_t skipped = 0;
  while (skipped < count) {
    skipped += logreader::PassBufferedEntries(count - skipped,
                                              [](const logreader::BufferedEntry&) { return true; });
    if (skipped == count) break;
    if (ReadLogEntry() != 0 || runState.moreEntries == 0) return skipped;
    ++skipped;
  }
  return skipped;
}

}  // namespace tamsel
