/*
 * Takes a log apart field by field from a FakeFile's bytes: ReadLogExactly asks for each field at
 * its exact size, and Read moves a single position on by the bytes it got. Skips move that
 * position unchecked, so running past the end only shows at the next read. The fields overwrite
 * one another in one buffer, so each length is decoded before the next read.
 */
#include "tests/unit/exact_reads.h"

#include <cstring>
#include <vector>

#include "run/messages.h"

namespace tamsel::testing {

long ExactReads::Read(size_t size, uint8_t* out) {
  long n = ReadOfMedium(medium_, size, pos_);
  if (n > 0) {
    memcpy(out, medium_.bytes.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
  }
  return n;
}

ExactOutcome ReadLogExactly(const FakeFile& medium) {
  ExactReads file(medium);
  std::vector<uint8_t> buffer(32768);
  auto u16 = [&] { return static_cast<unsigned>(buffer[0] | buffer[1] << 8); };
  long n = file.Read(8, buffer.data());
  if (n < 0) return {0, kErrIo, true};
  if (n < 8) return {0, kErrNoHeader, true};
  if (memcmp(buffer.data(), "KLOG\x05\x00\x0A\x00", 8) != 0) return {0, kErrBadHeader, true};
  file.Skip(32);
  for (size_t entries = 0;; ++entries) {
    n = file.Read(22, buffer.data());
    if (n < 0) return {entries, kErrIo};
    if (n == 0) return {entries, 0};
    if (n < 22) return {entries, kErrUnexpectedEof};
    file.Skip(buffer[20] | buffer[21] << 8);
    if (file.Read(2, buffer.data()) != 2) return {entries, kErrUnexpectedEof};
    unsigned dataLength = u16();
    if (dataLength > 32768) return {entries, kErrDataTooLong};
    if (dataLength > 0 && file.Read(dataLength, buffer.data()) != static_cast<long>(dataLength)) {
      return {entries, kErrUnexpectedEof};
    }
    if (file.Read(2, buffer.data()) != 2) return {entries, kErrUnexpectedEof};
    // The length is signed: bytes FF FF give -1, which reads no key, as 0 does.
    int keyLength = static_cast<int16_t>(u16());
    if (keyLength > 255) return {entries, kErrUnexpectedEof};
    if (keyLength > 0 && file.Read(static_cast<size_t>(keyLength), buffer.data()) != keyLength) {
      return {entries, kErrUnexpectedEof};
    }
    // When these two bytes are missing, the next head read gives 0 and the log ends cleanly.
    file.Skip(2);
  }
}

}  // namespace tamsel::testing
