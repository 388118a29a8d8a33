// Which entries of a log a listing form is given: those that match every filter
// of the command line. The entries that do not match are read and checked all
// the same; they are only not shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "listing/consumer.h"
#include "replay/kvncall.h"

namespace tamsel {

// The fields of an entry that the filters look at, wherever it lies; `room`
// bytes from data (and from key) on may be read, at least its length.
struct FilteredFields {
  int16_t operation;
  int8_t keyNumber;
  const uint8_t* position;
  const uint8_t* data;
  size_t dataLength;
  size_t dataRoom;
  const uint8_t* key;
  size_t keyLength;
  size_t keyRoom;
};

// The first place in [from, last] where `wanted` (not empty) begins, or null;
// the bytes up to `readable` may be read, at least up to last + its size.
const uint8_t* FindBytes(const uint8_t* from, const uint8_t* last, const uint8_t* readable,
                         std::string_view wanted);
// Whether bytes[0, size) hold `wanted`; `room` bytes from `bytes` on may be
// read, at least `size`.
bool HoldsBytes(const uint8_t* bytes, size_t size, size_t room, std::string_view wanted);
// Whether data[0, dataLength) or key[0, keyLength) holds `wanted` (no place
// across the two counts); `dataRoom` and `keyRoom` bytes from each on may be
// read, at least its length.
bool EntryHolds(const uint8_t* data, size_t dataLength, size_t dataRoom, const uint8_t* key,
                size_t keyLength, size_t keyRoom, std::string_view wanted);

// A search of the entries that lie one after the other in one read of a log,
// for `wanted` (not empty): the bytes are searched ahead of the entries, a
// chunk at a time, so that an entry that lies before the next place found is
// known not to hold it without a search of its own.
class SearchAhead {
 public:
  // The places tried in one search of the bytes ahead.
  static constexpr size_t kChunk = 4096;

  explicit SearchAhead(std::string_view wanted, size_t chunk = kChunk)
      : wanted_(wanted), chunk_(chunk) {}
  // EntryHolds for an entry whose key lies right after its data and the key's
  // length, where the bytes up to `readable` may be read, the same for every
  // entry asked for. Entries are asked for in the order they lie; one asked
  // for again, or one further back, is searched afresh.
  bool EntryHolds(const uint8_t* data, size_t dataLength, const uint8_t* key, size_t keyLength,
                  const uint8_t* readable) {
    const size_t size = static_cast<size_t>(key - data) + keyLength;
    if (size < wanted_.size()) return false;
    // Inline, since most entries end here: all their places lie where the
    // search ahead found none.
    const uint8_t* last = data + (size - wanted_.size());
    if (next_ != nullptr && data >= clearFrom_ && last < next_) return false;
    return Search(data, dataLength, key, last, readable);
  }

 private:
  // EntryHolds for the places data to last, which the search ahead has not
  // passed yet.
  bool Search(const uint8_t* data, size_t dataLength, const uint8_t* key, const uint8_t* last,
              const uint8_t* readable);
  // The first place in [from, last] where wanted_ begins, or null.
  const uint8_t* First(const uint8_t* from, const uint8_t* last, const uint8_t* readable);

  std::string_view wanted_;
  size_t chunk_;
  // None of the places in [clearFrom_, next_) begins wanted_; next_ does when
  // found_, and is the first place not searched yet when not. Null: none yet.
  const uint8_t* clearFrom_ = nullptr;
  const uint8_t* next_ = nullptr;
  bool found_ = false;
};

struct EntryFilter {
  // Set when any filter was given.
  bool any = false;
  // --op: one bit for each operation code, indexed by code + 32768.
  bool byOperation = false;
  uint64_t operations[65536 / 64] = {};
  bool byKeyNumber = false;
  int8_t keyNumber = 0;
  // --transaction: the begin entry, 0 for none.
  int64_t transaction = 0;
  bool byPosition = false;
  uint8_t position[4] = {};
  // --contains and --contains-hex: bytes that the data or the key holds.
  std::string contains;
  std::string containsHex;
  // The first entry shown, where the entries before it are read as any other.
  int64_t from = 0;

  void SelectOperation(int16_t code) {
    const unsigned index = static_cast<unsigned>(code + 32768);
    operations[index / 64] |= uint64_t{1} << (index % 64);
  }
  bool Selected(int16_t code) const {
    const unsigned index = static_cast<unsigned>(code + 32768);
    return (operations[index / 64] >> (index % 64) & 1) != 0;
  }

  // Whether the current entry of runState, at `place`, is to be shown.
  bool Matches(const EntryPlace& place) const;
  // Whether the entry with `fields`, at `place`, is to be shown.
  bool Matches(const EntryPlace& place, const FilteredFields& f) const {
    auto holds = [&f](std::string_view wanted) {
      return EntryHolds(f.data, f.dataLength, f.dataRoom, f.key, f.keyLength, f.keyRoom, wanted);
    };
    return place.number >= from && MatchesFields(place, f) &&
           (contains.empty() || holds(contains)) && (containsHex.empty() || holds(containsHex));
  }
  // Matches for an entry that lies whole in one read of the log, after those
  // asked for before with the same searches. The searches come first here:
  // most entries are dropped by them at the cost of a comparison.
  bool MatchesAhead(const EntryPlace& place, const FilteredFields& f, SearchAhead* containsAhead,
                    SearchAhead* containsHexAhead) const {
    auto holds = [&f](SearchAhead* ahead) {
      return ahead->EntryHolds(f.data, f.dataLength, f.key, f.keyLength, f.data + f.dataRoom);
    };
    return place.number >= from && (contains.empty() || holds(containsAhead)) &&
           (containsHex.empty() || holds(containsHexAhead)) && MatchesFields(place, f);
  }

 private:
  // The filters other than the first entry and the texts.
  bool MatchesFields(const EntryPlace& place, const FilteredFields& f) const {
    if (byOperation && !Selected(f.operation)) return false;
    if (byKeyNumber && f.keyNumber != keyNumber) return false;
    if (transaction != 0 && place.transaction != transaction) return false;
    return !byPosition || ((f.operation == kvncall::kUpdate || f.operation == kvncall::kDelete) &&
                           memcmp(f.position, position, sizeof position) == 0);
  }
};

}  // namespace tamsel
