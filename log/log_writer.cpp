#include "log/log_writer.h"

#include <cstring>

#include "log/log_format.h"

namespace tamsel {

using namespace logformat;

std::string LogHeaderBytes() {
  std::string h(kHeaderSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(h.data());
  memcpy(p + kHeaderMagic, kMagic, sizeof kMagic);
  EncodeU16(p + kHeaderVersionMajor, kVersionMajor);
  EncodeU16(p + kHeaderVersionMinor, kVersionMinor);
  return h;
}

void AppendLogEntry(std::string* out, const LogEntrySpec& e) {
  uint8_t head[kHeadSize] = {};
  EncodeU16(head + kHeadOperation, static_cast<uint16_t>(e.operation));
  head[kHeadKeyNumber] = static_cast<uint8_t>(e.keyNumber);
  for (size_t i = 0; i < kPositionSize; ++i) head[kHeadPosition + i] = e.position[i];
  EncodeU16(head + kHeadSkipLength, e.skipLength);
  out->append(reinterpret_cast<const char*>(head), kHeadSize);
  out->append(e.skipLength, '\x5A');

  uint8_t field[2];
  EncodeU16(field, static_cast<uint16_t>(e.dataLengthField != LogEntrySpec::kSizeOf
                                             ? e.dataLengthField
                                             : static_cast<int32_t>(e.data.size())));
  out->append(reinterpret_cast<const char*>(field), 2);
  out->append(e.data);
  EncodeU16(field, static_cast<uint16_t>(e.keyLengthField != LogEntrySpec::kSizeOf
                                             ? e.keyLengthField
                                             : static_cast<int32_t>(e.key.size())));
  out->append(reinterpret_cast<const char*>(field), 2);
  out->append(e.key);
  out->append(kTrailerSize, '\0');
}

void PositionBytes(uint32_t position, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(position >> (8 * i));
}

}  // namespace tamsel
