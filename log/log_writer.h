// Writes logs in the format that the reader accepts: for tests, benchmarks and
// the stand-in record manager. Field values are written as given, so a caller can
// also make a log that the reader must reject.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

struct LogEntrySpec {
  int16_t operation = 0;
  int8_t keyNumber = 0;
  uint8_t position[4] = {0, 0, 0, 0};
  std::string_view data = {};
  std::string_view key = {};
  // Written into the head; that many filler bytes follow it.
  uint16_t skipLength = 0;
  // Length fields as written; kSizeOf writes the size of `data` or `key`.
  static constexpr int32_t kSizeOf = INT32_MIN;
  int32_t dataLengthField = kSizeOf;
  int32_t keyLengthField = kSizeOf;
};

// The 40-byte header of a log of the accepted version.
std::string LogHeaderBytes();

// Appends one entry to `out`.
void AppendLogEntry(std::string* out, const LogEntrySpec& entry);

// The four position bytes of a record position, little-endian.
void PositionBytes(uint32_t position, uint8_t out[4]);

}  // namespace tamsel
