// The one way from the reader to the form: each entry read is placed in its
// transaction, checked against the filters and, when it matches, handed to the
// form of the run.
#pragma once

#include <cstdint>

#include "listing/consumer.h"
#include "replay/kvncall.h"
#include "run/run_state.h"

namespace tamsel {

class EntryStream {
 public:
  // A new log, whose entries go to `form`; `from` is the first entry shown
  // when the entries before it are read through the stream as well.
  void Begin(EntryForm* form, int64_t from);
  // The entry of runState that was read as entry `number`.
  void Take(int64_t number) {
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
    if (number == rs.filter.transaction && op != kvncall::kBeginTransaction) SayNoBegin(number);
    if ((!rs.filter.any && number >= rs.filter.from) || rs.filter.Matches(place)) {
      form_->Take(place);
    }
  }

 private:
  static void SayNoBegin(int64_t number);
  EntryForm* form_ = nullptr;
  int64_t openTransaction_ = 0;
};

}  // namespace tamsel
