/*
 * Defines the run's record and resets it in place, destructor first, so that owned memory is
 * released.
 */
#include "run/run_state.h"

#include <new>

namespace tamsel {

RunState runState{};

void ResetRunState() {
  runState.~RunState();
  new (&runState) RunState{};
}

void ClearString(void* buffer, size_t limit) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < limit && p[i] != 0; ++i) p[i] = 0;
}

}  // namespace tamsel
