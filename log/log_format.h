// The change log of a data file: a 40-byte header, then entries up to the end of
// the file. All integers are little-endian.
//
//   header: "KLOG", major version (u16), minor version (u16), 32 unused bytes
//   entry:  head (22 bytes), skipped block (skipLength bytes), data length (u16),
//           data, key length (i16), key (when the length is above 0), 2 unused bytes
//   head:   operation (i16), key number (i8), position (4 bytes, as they stand),
//           13 unused bytes, skipLength (u16)
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel::logformat {

constexpr char kMagic[4] = {'K', 'L', 'O', 'G'};
constexpr uint16_t kVersionMajor = 5;
constexpr uint16_t kVersionMinor = 10;
constexpr size_t kHeaderMagic = 0;
constexpr size_t kHeaderVersionMajor = 4;
constexpr size_t kHeaderVersionMinor = 6;
constexpr size_t kHeaderCheckedSize = 8;  // magic and the two version words
constexpr size_t kHeaderSize = 40;
constexpr size_t kHeaderUnusedSize = kHeaderSize - kHeaderCheckedSize;

constexpr size_t kHeadSize = 22;
constexpr size_t kHeadOperation = 0;
constexpr size_t kHeadKeyNumber = 2;
constexpr size_t kHeadPosition = 3;
constexpr size_t kPositionSize = 4;
constexpr size_t kHeadUnused = 7;
constexpr size_t kHeadUnusedSize = 13;
constexpr size_t kHeadSkipLength = 20;
constexpr size_t kMaxSkipLength = 65535;

constexpr size_t kLengthFieldSize = 2;
constexpr size_t kTrailerSize = 2;

constexpr uint16_t kMaxDataLength = 0x8000;
constexpr int16_t kMaxKeyLength = 255;

inline uint16_t DecodeU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (static_cast<unsigned>(p[1]) << 8));
}
inline int16_t DecodeI16(const uint8_t* p) { return static_cast<int16_t>(DecodeU16(p)); }
inline void EncodeU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace tamsel::logformat
