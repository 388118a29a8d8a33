#include "listing/entry_filter.h"

#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "listing/consumer.h"
#include "log/log_format.h"
#include "replay/kvncall.h"
#include "run/run_state.h"

namespace tamsel {

namespace {

// Nearly all the bytes searched do not hold the text wanted, so a search must
// cost little more than a look at each byte: many places at a time are tried
// for the first and the last byte of the text, and only where both are there
// is the rest compared.

// Whether the text w[0, m) begins at `at`, whose first and last byte are known
// to be right.
inline bool RestIsThere(const uint8_t* at, const uint8_t* w, size_t m) {
  return m <= 2 || memcmp(at + 1, w + 1, m - 2) == 0;
}

// The first of the places at + k, for the bits k of `mask`, where the text
// begins; null if none.
inline const uint8_t* FirstOfMask(const uint8_t* at, uint64_t mask, const uint8_t* w, size_t m) {
  for (; mask != 0; mask &= mask - 1) {
    const uint8_t* place = at + __builtin_ctzll(mask);
    if (RestIsThere(place, w, m)) return place;
  }
  return nullptr;
}

// The places that are left, one at a time.
inline const uint8_t* FindOneByOne(const uint8_t* from, const uint8_t* last, const uint8_t* w,
                                   size_t m) {
  for (const uint8_t* at = from; at <= last; ++at) {
    if (at[0] == w[0] && at[m - 1] == w[m - 1] && RestIsThere(at, w, m)) return at;
  }
  return nullptr;
}

// Keeps the bits of `mask` for the places at + k that are no later than last.
inline uint64_t UpToLast(uint64_t mask, const uint8_t* at, const uint8_t* last, size_t width) {
  const size_t left = static_cast<size_t>(last - at);
  return left < width - 1 ? mask & ((uint64_t{2} << left) - 1) : mask;
}

#if defined(__x86_64__)
const uint8_t* FindSse2(const uint8_t* from, const uint8_t* last, const uint8_t* readable,
                        const uint8_t* w, size_t m) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(w[0]));
  const __m128i final = _mm_set1_epi8(static_cast<char>(w[m - 1]));
  auto places = [&](const uint8_t* at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + m - 1));
    return static_cast<uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final)))));
  };
  const uint8_t* at = from;
  // 64 places a round, with one branch for all of them.
  for (; at <= last && readable - at >= static_cast<ptrdiff_t>(m - 1 + 64); at += 64) {
    const uint64_t mask =
        places(at) | places(at + 16) << 16 | places(at + 32) << 32 | places(at + 48) << 48;
    if (mask == 0) continue;
    if (const uint8_t* place = FirstOfMask(at, UpToLast(mask, at, last, 64), w, m)) return place;
  }
  for (; at <= last && readable - at >= static_cast<ptrdiff_t>(m - 1 + 16); at += 16) {
    if (const uint8_t* place = FirstOfMask(at, UpToLast(places(at), at, last, 16), w, m)) {
      return place;
    }
  }
  return at <= last ? FindOneByOne(at, last, w, m) : nullptr;
}

__attribute__((target("avx2"))) const uint8_t* FindAvx2(const uint8_t* from, const uint8_t* last,
                                                        const uint8_t* readable, const uint8_t* w,
                                                        size_t m) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(w[0]));
  const __m256i final = _mm256_set1_epi8(static_cast<char>(w[m - 1]));
  // The 32 places from `at` on where both the first and the last byte are.
  auto both = [&](const uint8_t* at) __attribute__((target("avx2"))) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + m - 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, final));
  };
  auto mask = [](__m256i places) __attribute__((target("avx2"))) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(places)));
  };
  const uint8_t* at = from;
  // 128 places a round, with one branch for all of them.
  for (; at <= last && readable - at >= static_cast<ptrdiff_t>(m - 1 + 128); at += 128) {
    const __m256i p0 = both(at), p1 = both(at + 32), p2 = both(at + 64), p3 = both(at + 96);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(p0, p1), _mm256_or_si256(p2, p3));
    if (_mm256_testz_si256(any, any)) continue;
    const uint64_t low = mask(p0) | mask(p1) << 32, high = mask(p2) | mask(p3) << 32;
    if (const uint8_t* place = FirstOfMask(at, UpToLast(low, at, last, 64), w, m)) return place;
    if (last - at < 64) return nullptr;
    if (const uint8_t* place = FirstOfMask(at + 64, UpToLast(high, at + 64, last, 64), w, m)) {
      return place;
    }
  }
  return at <= last ? FindSse2(at, last, readable, w, m) : nullptr;
}

using FindFunction = const uint8_t* (*)(const uint8_t*, const uint8_t*, const uint8_t*,
                                        const uint8_t*, size_t);
// Chosen once, for the processor the program runs on.
const FindFunction kFind = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? FindAvx2 : FindSse2;
}();
#else
const uint8_t* FindAny(const uint8_t* from, const uint8_t* last, const uint8_t*, const uint8_t* w,
                       size_t m) {
  return FindOneByOne(from, last, w, m);
}
constexpr auto kFind = FindAny;
#endif

// Whether one of the places that `find(from)` gives, the first at or after
// `from` (null for none), from data on, lies all in data[0, dataLength) or all
// from key on: one that runs from the data into the key does not count.
template <class Find>
bool InDataOrKey(const uint8_t* data, size_t dataLength, const uint8_t* key, size_t m,
                 Find&& find) {
  for (const uint8_t* at = data; (at = find(at)) != nullptr; ++at) {
    if (at + m <= data + dataLength || at >= key) return true;
  }
  return false;
}

}  // namespace

const uint8_t* FindBytes(const uint8_t* from, const uint8_t* last, const uint8_t* readable,
                         std::string_view wanted) {
  if (from > last) return nullptr;
  return kFind(from, last, readable, reinterpret_cast<const uint8_t*>(wanted.data()),
               wanted.size());
}

bool HoldsBytes(const uint8_t* bytes, size_t size, size_t room, std::string_view wanted) {
  const size_t m = wanted.size();
  if (m == 0 || size < m) return m == 0;
  return FindBytes(bytes, bytes + (size - m), bytes + room, wanted) != nullptr;
}

bool EntryHolds(const uint8_t* data, size_t dataLength, size_t dataRoom, const uint8_t* key,
                size_t keyLength, size_t keyRoom, std::string_view wanted) {
  // As they lie in the log, with the key's length between them, the data and
  // the key are searched as one, and a place that is not all in one of them
  // is passed over.
  if (key == data + dataLength + logformat::kLengthFieldSize) {
    const size_t m = wanted.size();
    const size_t size = static_cast<size_t>(key - data) + keyLength;
    if (m == 0 || size < m) return m == 0;
    const uint8_t* last = data + (size - m);
    const uint8_t* readable = key + keyRoom;
    return InDataOrKey(data, dataLength, key, m, [&](const uint8_t* from) {
      return FindBytes(from, last, readable, wanted);
    });
  }
  return HoldsBytes(data, dataLength, dataRoom, wanted) ||
         HoldsBytes(key, keyLength, keyRoom, wanted);
}

const uint8_t* SearchAhead::First(const uint8_t* from, const uint8_t* last,
                                  const uint8_t* readable) {
  if (next_ == nullptr || from < clearFrom_ || from > next_) {
    clearFrom_ = next_ = from;
    found_ = false;
  }
  const size_t m = wanted_.size();
  while (!found_ && next_ <= last) {
    // No further than a chunk, nor than the last place whose bytes may be
    // read; beyond the entries they may be left from an earlier read, and
    // what is found there is never asked for.
    const ptrdiff_t left = readable - next_;
    if (left < static_cast<ptrdiff_t>(m)) return nullptr;
    const uint8_t* end =
        left >= static_cast<ptrdiff_t>(chunk_ + m - 1) ? next_ + (chunk_ - 1) : readable - m;
    if (const uint8_t* place = FindBytes(next_, end, readable, wanted_)) {
      next_ = place;
      found_ = true;
    } else {
      next_ = end + 1;
    }
  }
  return found_ && next_ <= last ? next_ : nullptr;
}

bool SearchAhead::Search(const uint8_t* data, size_t dataLength, const uint8_t* key,
                         const uint8_t* last, const uint8_t* readable) {
  return InDataOrKey(data, dataLength, key, wanted_.size(),
                     [&](const uint8_t* from) { return First(from, last, readable); });
}

bool EntryFilter::Matches(const EntryPlace& place) const {
  const RunState& rs = runState;
  const LogEntry& e = rs.entry;
  const size_t keyLength = e.keyLength > 0 ? static_cast<size_t>(e.keyLength) : 0;
  return Matches(place, FilteredFields{e.operation, e.keyNumber, e.position, rs.data, e.dataLength,
                                       sizeof rs.data, rs.key, keyLength, sizeof rs.key});
}

}  // namespace tamsel
