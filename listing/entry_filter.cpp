#include "listing/entry_filter.h"

#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "listing/consumer.h"
#include "log/log_format.h"
#include "replay/kvncall.h"
#include "run/run_state.h"

namespace tamsel {

namespace {

// Entries are short and nearly all of them do not match, so a search must
// cost little more than a look at each byte: many places at a time are tried
// for the first and the last byte of the text wanted, and only where both are
// there is the rest compared. (A library search sets up more than that for
// each call.)

// The text wanted, and where a search of bytes[0, size) stands; `room` bytes
// from `bytes` on may be read.
struct SearchState {
  const uint8_t* bytes;
  size_t room;
  const uint8_t* w;
  size_t m;
  size_t lastStart;  // the last place where the text may start
  size_t i;          // the first place not tried yet
};

// Whether one of the places i + k for the bits k of `mask` (those past the
// last start left out) holds the text at a place that `accept` takes.
template <class Accept>
inline bool TryPlaces(const SearchState& s, uint64_t mask, size_t width, Accept& accept) {
  if (s.lastStart - s.i < width - 1) mask &= (uint64_t{2} << (s.lastStart - s.i)) - 1;
  while (mask != 0) {
    const size_t at = s.i + static_cast<size_t>(__builtin_ctzll(mask));
    if ((s.m <= 2 || memcmp(s.bytes + at + 1, s.w + 1, s.m - 2) == 0) && accept(at)) return true;
    mask &= mask - 1;
  }
  return false;
}

// The places that are left, one at a time.
template <class Accept>
inline bool TryRest(SearchState& s, Accept& accept) {
  for (; s.i <= s.lastStart; ++s.i) {
    if (s.bytes[s.i] == s.w[0] && memcmp(s.bytes + s.i + 1, s.w + 1, s.m - 1) == 0 && accept(s.i)) {
      return true;
    }
  }
  return false;
}

// 64 places at a time, then sixteen, then one, as far as `room` allows.
template <class Accept>
inline bool SearchFrom(SearchState& s, Accept& accept) {
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(s.w[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(s.w[s.m - 1]));
  auto places = [&](size_t at) {
    const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.bytes + at));
    const __m128i atLast =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.bytes + at + s.m - 1));
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(atFirst, first), _mm_cmpeq_epi8(atLast, last)))));
  };
  // Most entries are searched in one or two rounds of 64 places, without a
  // branch inside a round.
  for (; s.i <= s.lastStart && s.i + s.m - 1 + 64 <= s.room; s.i += 64) {
    const uint64_t mask =
        places(s.i) | places(s.i + 16) << 16 | places(s.i + 32) << 32 | places(s.i + 48) << 48;
    if (TryPlaces(s, mask, 64, accept)) return true;
  }
  for (; s.i <= s.lastStart && s.i + s.m - 1 + 16 <= s.room; s.i += 16) {
    if (TryPlaces(s, places(s.i), 16, accept)) return true;
  }
#endif
  return TryRest(s, accept);
}

// Whether bytes[0, size) hold `wanted` at a place that `accept(place)` takes,
// where `room` bytes from `bytes` on may be read.
template <class Accept>
inline bool Search(const uint8_t* bytes, size_t size, size_t room, std::string_view wanted,
                   Accept&& accept) {
  const size_t m = wanted.size();
  if (size < m || m == 0) return m == 0;
  SearchState s{bytes, room, reinterpret_cast<const uint8_t*>(wanted.data()), m, size - m, 0};
  return SearchFrom(s, accept);
}

}  // namespace

bool HoldsBytes(const uint8_t* bytes, size_t size, size_t room, std::string_view wanted) {
  return Search(bytes, size, room, wanted, [](size_t) { return true; });
}

bool EntryHolds(const uint8_t* data, size_t dataLength, size_t dataRoom, const uint8_t* key,
                size_t keyLength, size_t keyRoom, std::string_view wanted) {
  // As they lie in the log, with the key's length between them, the data and
  // the key are searched as one, and a place that is not all in one of them
  // is passed over.
  constexpr size_t kBetween = logformat::kLengthFieldSize;
  if (key == data + dataLength + kBetween) {
    const size_t keyAt = dataLength + kBetween;
    const size_t m = wanted.size();
    return Search(data, keyAt + keyLength, keyAt + keyRoom, wanted,
                  [=](size_t at) { return at + m <= dataLength || at >= keyAt; });
  }
  return HoldsBytes(data, dataLength, dataRoom, wanted) ||
         HoldsBytes(key, keyLength, keyRoom, wanted);
}

bool EntryFilter::Matches(const EntryPlace& place) const {
  const RunState& rs = runState;
  const LogEntry& e = rs.entry;
  const size_t keyLength = e.keyLength > 0 ? static_cast<size_t>(e.keyLength) : 0;
  return Matches(place, FilteredFields{e.operation, e.keyNumber, e.position, rs.data, e.dataLength,
                                       sizeof rs.data, rs.key, keyLength, sizeof rs.key});
}

}  // namespace tamsel
