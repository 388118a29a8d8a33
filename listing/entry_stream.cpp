/*
 * Readies the stream for a new log and reports a --transaction entry that is no begin.
 */
#include "listing/entry_stream.h"

#include <string>

#include "platform/host.h"
#include "run/run_state.h"

namespace tamsel {

void EntryStream::Begin(EntryForm* form, int64_t from) {
  form_ = form;
  // A transaction left open in the previous log must not claim this one's entries.
  openTransaction_ = 0;
  runState.filter.from = from;
}

void EntryStream::SayNoBegin(int64_t number) {
  // The operation comes from runState, so entry `number` must still be the one there.
  TheHost().WriteDiagnostic("tamsel: entry " + std::to_string(number) + " (operation " +
                            std::to_string(runState.entry.operation) +
                            ") begins no transaction: --transaction matches nothing\n");
}

}  // namespace tamsel
