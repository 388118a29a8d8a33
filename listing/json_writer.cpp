#include "listing/json_writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

}  // namespace

namespace {

// One byte of a string, as JsonWriter::String writes it; returns the end.
inline char* PutStringByte(char* out, uint8_t b) {
  if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
    *out++ = static_cast<char>(b);
  } else if (b == '"' || b == '\\') {
    *out++ = '\\';
    *out++ = static_cast<char>(b);
  } else {
    for (char c : {'\\', 'u', '0', '0'}) *out++ = c;
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0xF];
  }
  return out;
}

}  // namespace

char* json::PutString(char* out, const uint8_t* in, size_t size) {
  *out++ = '"';
  for (size_t i = 0; i < size; ++i) out = PutStringByte(out, in[i]);
  *out++ = '"';
  return out;
}

void JsonWriter::String(const void* bytes, size_t size) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  Room(1);
  *at_++ = '"';
  for (size_t i = 0; i < size; ++i) {
    Room(json::kEscapedSize + 1);
    at_ = PutStringByte(at_, in[i]);
  }
  *at_++ = '"';
}

void JsonWriter::RawLong(std::string_view text) {
  while (!text.empty()) {
    const size_t part = text.size() < kWindow ? text.size() : kWindow;
    Room(part);
    memcpy(at_, text.data(), part);
    at_ += part;
    text.remove_prefix(part);
  }
}

namespace {

#if defined(__SSE2__)
constexpr size_t kHexBlock = 16;

// The digits of 16 nibbles, one a byte.
inline __m128i HexDigits(__m128i nibbles) {
  const __m128i letter = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                      _mm_and_si128(letter, _mm_set1_epi8('a' - '0' - 10)));
}
#else
constexpr size_t kHexBlock = 1;
#endif

// The digits of in[0, size) at `out`, which has room for 2 * size + 2 *
// kHexBlock characters; `room` bytes from `in` on may be read.
void PutHex(const uint8_t* __restrict in, size_t size, size_t room, char* __restrict out) {
  size_t i = 0;
#if defined(__SSE2__)
  // Whole blocks, where they may be read: digits past `size` are written into
  // the room after the string and then written over.
  for (; i < size && i + kHexBlock <= room; i += kHexBlock) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i high = HexDigits(_mm_and_si128(_mm_srli_epi16(bytes, 4), low));
    const __m128i lowDigits = HexDigits(_mm_and_si128(bytes, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, lowDigits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + kHexBlock),
                     _mm_unpackhi_epi8(high, lowDigits));
  }
#endif
  for (; i < size; ++i) {
    out[2 * i] = kHexPairs.pairs[2 * in[i]];
    out[2 * i + 1] = kHexPairs.pairs[2 * in[i] + 1];
  }
}

}  // namespace

char* json::PutHexString(char* out, const uint8_t* in, size_t size, size_t room) {
  static_assert(2 * kHexBlock <= kHexSlack);
  *out++ = '"';
  PutHex(in, size, room, out);
  out += 2 * size;
  *out++ = '"';
  return out;
}

void JsonWriter::Hex(const void* bytes, size_t size, size_t room) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  Room(1);
  *at_++ = '"';
  while (size > 0) {
    // At most what a window holds, with room for the closing quote.
    size_t part = (kWindow - 2 * kHexBlock - 1) / 2;
    if (part > size) part = size;
    Room(2 * part + 2 * kHexBlock + 1);
    PutHex(in, part, room, at_);
    at_ += 2 * part;
    in += part;
    size -= part;
    room -= part;
  }
  Room(1);
  *at_++ = '"';
}

}  // namespace tamsel
