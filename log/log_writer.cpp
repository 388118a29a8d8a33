/*
 * Builds a log in memory: the header bytes come first, then one append per entry to the same
 * string, with lengths written unchecked.
 */
#include "log/log_writer.h"

#include <cstring>

#include "log/log_format.h"

namespace tamsel {

using namespace logformat;

// The result only views `data` and `key`, so their bytes must stay alive until the entry is
// appended. Sizes must fit the 16-bit fields: 65536 data bytes would give length 0.
LogEntryToWrite EntryToWrite(int16_t operation, std::string_view data, std::string_view key) {
  LogEntryToWrite e;
  e.entry.operation = operation;
  e.entry.dataLength = static_cast<uint16_t>(data.size());
  e.entry.keyLength = static_cast<int16_t>(key.size());
  e.data = data;
  e.key = key;
  return e;
}

std::string LogHeaderBytes() {
  // The zero fill also supplies the 32 unused bytes behind the version words.
  std::string h(kHeaderSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(h.data());
  memcpy(p + kHeaderMagic, kMagic, sizeof kMagic);
  EncodeU16(p + kHeaderVersionMajor, kVersionMajor);
  EncodeU16(p + kHeaderVersionMinor, kVersionMinor);
  return h;
}

void AppendLogEntry(std::string* out, const LogEntryToWrite& e) {
  uint8_t head[kHeadSize] = {};
  EncodeU16(head + kHeadOperation, static_cast<uint16_t>(e.entry.operation));
  head[kHeadKeyNumber] = static_cast<uint8_t>(e.entry.keyNumber);
  memcpy(head + kHeadPosition, e.entry.position, kPositionSize);
  memcpy(head + kHeadUnused, e.entry.unused, kHeadUnusedSize);
  EncodeU16(head + kHeadSkipLength, e.skipLength);
  out->append(reinterpret_cast<const char*>(head), kHeadSize);
  out->append(e.skipLength, '\x5A');

  uint8_t field[kLengthFieldSize];
  EncodeU16(field, e.entry.dataLength);
  out->append(reinterpret_cast<const char*>(field), sizeof field);
  out->append(e.data);
  // A negative length keeps its bits: -1 goes out as FF FF, which the reader decodes as -1 and
  // takes as no key.
  EncodeU16(field, static_cast<uint16_t>(e.entry.keyLength));
  out->append(reinterpret_cast<const char*>(field), sizeof field);
  out->append(e.key);
  out->append(kTrailerSize, '\0');
}

}  // namespace tamsel
