#include "listing/json_writer.h"

namespace tamsel {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Two digits for each byte value, for one store per byte.
struct HexPairs {
  char pairs[512];
  constexpr HexPairs() : pairs() {
    for (int i = 0; i < 256; ++i) {
      pairs[2 * i] = kDigits[i >> 4];
      pairs[2 * i + 1] = kDigits[i & 0xF];
    }
  }
};
constexpr HexPairs kHexPairs;

// The most characters one byte takes in a string: \u00XX.
constexpr size_t kEscapedSize = 6;

}  // namespace

void JsonWriter::String(const void* bytes, size_t size) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  Room(1);
  *at_++ = '"';
  for (size_t i = 0; i < size; ++i) {
    Room(kEscapedSize + 1);
    const uint8_t b = in[i];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      *at_++ = static_cast<char>(b);
    } else if (b == '"' || b == '\\') {
      *at_++ = '\\';
      *at_++ = static_cast<char>(b);
    } else {
      for (char c : {'\\', 'u', '0', '0'}) *at_++ = c;
      *at_++ = kDigits[b >> 4];
      *at_++ = kDigits[b & 0xF];
    }
  }
  *at_++ = '"';
}

void JsonWriter::Hex(const void* bytes, size_t size) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  Room(1);
  *at_++ = '"';
  while (size > 0) {
    // At most a whole window at a time, with room for the closing quote.
    size_t part = (kWindow - 1) / 2;
    if (part > size) part = size;
    Room(2 * part + 1);
    for (size_t i = 0; i < part; ++i) {
      at_[2 * i] = kHexPairs.pairs[2 * in[i]];
      at_[2 * i + 1] = kHexPairs.pairs[2 * in[i] + 1];
    }
    at_ += 2 * part;
    in += part;
    size -= part;
  }
  Room(1);
  *at_++ = '"';
}

}  // namespace tamsel
