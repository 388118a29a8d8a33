#include "listing/entry_stream.h"

#include <string>

#include "platform/host.h"
#include "replay/kvncall.h"
#include "run/run_state.h"

namespace tamsel {

void EntryStream::Begin(EntryForm* form, int64_t from) {
  form_ = form;
  openTransaction_ = 0;
  runState.filter.from = from;
}

void EntryStream::Take(int64_t number) {
  const RunState& rs = runState;
  const int16_t op = rs.entry.operation;
  EntryPlace place{number, 0, false};
  // As the replay sees it: a begin while a transaction is open starts a new
  // one, and an end or abort closes whichever is open.
  if (op == kvncall::kBeginTransaction) {
    place.replacesOpen = openTransaction_ != 0;
    openTransaction_ = number;
  }
  place.transaction = openTransaction_;
  if (op == kvncall::kEndTransaction || op == kvncall::kAbortTransaction) openTransaction_ = 0;
  if (number == rs.filter.transaction && op != kvncall::kBeginTransaction) {
    TheHost().WriteDiagnostic("tamsel: entry " + std::to_string(number) + " (operation " +
                              std::to_string(op) +
                              ") begins no transaction: --transaction matches nothing\n");
  }
  if (!rs.filter.any && number >= rs.filter.from) {
    form_->Take(place);
  } else if (rs.filter.Matches(place)) {
    form_->Take(place);
  }
}

}  // namespace tamsel
