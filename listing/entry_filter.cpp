#include "listing/entry_filter.h"

#include <cstring>
#include <string_view>

#include "listing/consumer.h"
#include "replay/kvncall.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

bool Holds(const uint8_t* bytes, size_t size, std::string_view wanted) {
  return size >= wanted.size() && memmem(bytes, size, wanted.data(), wanted.size()) != nullptr;
}

// The data or the key of the current entry holds `wanted`.
bool EntryHolds(std::string_view wanted) {
  const RunState& rs = runState;
  const size_t keyLength = rs.entry.keyLength > 0 ? static_cast<size_t>(rs.entry.keyLength) : 0;
  return Holds(rs.data, rs.entry.dataLength, wanted) || Holds(rs.key, keyLength, wanted);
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
