// Writes logs in the format that the reader accepts: for tests, benchmarks and
// the stand-in record manager.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log/log_format.h"

namespace tamsel {

// The fields of an entry's head and its two length fields, as they are written.
struct WrittenFields {
  int16_t operation;
  int8_t keyNumber;
  uint8_t position[logformat::kPositionSize];
  uint8_t unused[logformat::kHeadUnusedSize];
  uint16_t dataLength;
  int16_t keyLength;
};

// A log entry as it is to be written. `entry` holds the head's fields and the
// two length fields, written as they stand, so that a caller can also make an
// entry that the reader must reject; `data` and `key` follow them, and
// `skipLength` filler bytes follow the head.
struct LogEntryToWrite {
  WrittenFields entry{};
  std::string_view data;
  std::string_view key;
  uint16_t skipLength = 0;
};

// An entry of `operation` with `data` and `key`, its length fields their sizes.
LogEntryToWrite EntryToWrite(int16_t operation, std::string_view data = {},
                             std::string_view key = {});

// The 40-byte header of a log of the accepted version.
std::string LogHeaderBytes();

// Appends one entry to `out`.
void AppendLogEntry(std::string* out, const LogEntryToWrite& e);

}  // namespace tamsel
