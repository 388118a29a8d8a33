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

// Whether bytes[0, size) hold `wanted`; `room` bytes from `bytes` on may be
// read, at least `size`.
bool HoldsBytes(const uint8_t* bytes, size_t size, size_t room, std::string_view wanted);
// Whether data[0, dataLength) or key[0, keyLength) holds `wanted` (no place
// across the two counts); `dataRoom` and `keyRoom` bytes from each on may be
// read, at least its length.
bool EntryHolds(const uint8_t* data, size_t dataLength, size_t dataRoom, const uint8_t* key,
                size_t keyLength, size_t keyRoom, std::string_view wanted);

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
  // Whether the entry with `fields`, at `place`, is to be shown. Inline: the
  // entries of a big log that a filter drops spend most of their time here.
  bool Matches(const EntryPlace& place, const FilteredFields& f) const {
    if (place.number < from) return false;
    if (byOperation && !Selected(f.operation)) return false;
    if (byKeyNumber && f.keyNumber != keyNumber) return false;
    if (transaction != 0 && place.transaction != transaction) return false;
    if (byPosition && ((f.operation != kvncall::kUpdate && f.operation != kvncall::kDelete) ||
                       memcmp(f.position, position, sizeof position) != 0)) {
      return false;
    }
    auto holds = [&f](std::string_view wanted) {
      return EntryHolds(f.data, f.dataLength, f.dataRoom, f.key, f.keyLength, f.keyRoom, wanted);
    };
    if (!contains.empty() && !holds(contains)) return false;
    if (!containsHex.empty() && !holds(containsHex)) return false;
    return true;
  }
};

}  // namespace tamsel
