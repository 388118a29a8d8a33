// What libkvncalls.so offers its own client (kvn) and tests besides KVNCALL:
// making a data file, and reading all records in position order.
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

// The record with the lowest position above `after`, in the data file open
// through `positionBlock`: kOk with *position and *data set, or kRecordNotFound
// when there is none. The current record stays as it is.
KVN_EXPORT int16_t ReadNextRecord(const void* positionBlock, uint32_t after, uint32_t* position,
                                  std::string* data);

}  // namespace kvn
