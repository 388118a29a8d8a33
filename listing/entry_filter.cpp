#include "listing/entry_filter.h"

#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "listing/consumer.h"
#include "replay/kvncall.h"
#include "run/run_state.h"

namespace tamsel {

// Whether bytes[0, size) hold `wanted`, where `room` bytes from `bytes` on may
// be read. Entries are short and nearly all of them do not match, so the
// search must cost little more than a look at each byte: sixteen places at a
// time are tried for the first and the last byte of `wanted`, and only where
// both are there is the rest compared. (A library search sets up more than
// that for each call.)
bool HoldsBytes(const uint8_t* bytes, size_t size, size_t room, std::string_view wanted) {
  const size_t m = wanted.size();
  if (size < m) return false;
  const auto* w = reinterpret_cast<const uint8_t*>(wanted.data());
  if (m == 1) return memchr(bytes, w[0], size) != nullptr;
  const size_t lastStart = size - m;  // the last place where `wanted` may start
  size_t i = 0;
#if defined(__SSE2__)
  constexpr size_t kBlock = 16;
  const __m128i first = _mm_set1_epi8(static_cast<char>(w[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(w[m - 1]));
  for (; i <= lastStart && i + m - 1 + kBlock <= room; i += kBlock) {
    const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + m - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(atFirst, first), _mm_cmpeq_epi8(atLast, last))));
    // Places past the last start are not in the entry.
    if (lastStart - i < kBlock - 1) mask &= (2u << (lastStart - i)) - 1;
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (memcmp(bytes + at + 1, w + 1, m - 2) == 0) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= lastStart; ++i) {
    if (bytes[i] == w[0] && memcmp(bytes + i + 1, w + 1, m - 1) == 0) return true;
  }
  return false;
}

namespace {

// The data or the key of the current entry holds `wanted`.
bool EntryHolds(std::string_view wanted) {
  const RunState& rs = runState;
  const size_t keyLength = rs.entry.keyLength > 0 ? static_cast<size_t>(rs.entry.keyLength) : 0;
  return HoldsBytes(rs.data, rs.entry.dataLength, sizeof rs.data, wanted) ||
         HoldsBytes(rs.key, keyLength, sizeof rs.key, wanted);
}

}  // namespace

bool EntryFilter::Matches(const EntryPlace& place) const {
  const LogEntry& e = runState.entry;
  if (place.number < from) return false;
  if (byOperation && !Selected(e.operation)) return false;
  if (byKeyNumber && e.keyNumber != keyNumber) return false;
  if (transaction != 0 && place.transaction != transaction) return false;
  if (byPosition && ((e.operation != kvncall::kUpdate && e.operation != kvncall::kDelete) ||
                     memcmp(e.position, position, sizeof position) != 0)) {
    return false;
  }
  if (!contains.empty() && !EntryHolds(contains)) return false;
  if (!containsHex.empty() && !EntryHolds(containsHex)) return false;
  return true;
}

}  // namespace tamsel
