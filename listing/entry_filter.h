// Which entries of a log a listing form is given: those that match every filter
// of the command line. The entries that do not match are read and checked all
// the same; they are only not shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

struct EntryPlace;

// Whether bytes[0, size) hold `wanted`; `room` bytes from `bytes` on may be
// read, at least `size`.
bool HoldsBytes(const uint8_t* bytes, size_t size, size_t room, std::string_view wanted);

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
};

}  // namespace tamsel
