// The one way from the reader to the form: each entry read is placed in its
// transaction, checked against the filters and, when it matches, handed to the
// form of the run.
#pragma once

#include <cstdint>

#include "listing/consumer.h"
#include "log/log_reader.h"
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
    EntryPlace place = Place(number, rs.entry.operation, &openTransaction_);
    if (number == rs.filter.transaction && rs.entry.operation != kvncall::kBeginTransaction) {
      SayNoBegin(number);
    }
    if ((!rs.filter.any && number >= rs.filter.from) || rs.filter.Matches(place)) {
      form_->Take(place);
    }
  }

  // Passes up to `count` entries from `first` on that lie whole in the log's
  // read-ahead buffer: those that the filters drop, and those that match for
  // which `take(const EntryPlace&, const logreader::BufferedEntry&)` returns
  // true, having taken them as the form's Take would. Stops before an entry
  // for which it returns false, and before any that needs more than this,
  // which is then read and given to Take. Returns how many were passed.
  template <class TakeEntry>
  int64_t TakeBuffered(int64_t first, int64_t count, TakeEntry&& take) {
    const EntryFilter& filter = runState.filter;
    // Kept here rather than read again for each entry: the form's stores may
    // be anywhere, for all the compiler knows.
    const int64_t from = filter.from;
    if (!filter.any) {
      // A loop of its own, free of the filters' code, which would take the
      // registers that a form's counts need.
      return Pass(
          first, count,
          [from](const EntryPlace& place, const logreader::BufferedEntry&) {
            return place.number >= from ? kTake : kDrop;
          },
          take);
    }
    const int64_t transaction = filter.transaction;
    // For this pass alone: the read-ahead buffer is read into again only
    // between two passes.
    SearchAhead containsAhead(filter.contains), containsHexAhead(filter.containsHex);
    return Pass(
        first, count,
        [&](const EntryPlace& place, const logreader::BufferedEntry& e) {
          const int16_t op = e.operation();
          // The line that says so is for Take to write.
          if (place.number == transaction && op != kvncall::kBeginTransaction) return kStop;
          const FilteredFields fields{
              op,       e.keyNumber(), e.position(),
              e.data(), e.dataLength,  static_cast<size_t>(e.bufferEnd - e.data()),
              e.key(),  e.keySize(),   static_cast<size_t>(e.bufferEnd - e.key())};
          return filter.MatchesAhead(place, fields, &containsAhead, &containsHexAhead) ? kTake
                                                                                       : kDrop;
        },
        take);
  }

 private:
  enum Choice { kDrop, kTake, kStop };

  // TakeBuffered, with `choose(const EntryPlace&, const logreader::BufferedEntry&)`
  // telling for each entry whether it is dropped, taken, or left to Take.
  template <class Choose, class TakeEntry>
  int64_t Pass(int64_t first, int64_t count, Choose&& choose, TakeEntry& take) {
    int64_t number = first;
    int64_t open = openTransaction_;
    const int64_t passed =
        logreader::PassBufferedEntries(count, [&](const logreader::BufferedEntry& e) {
          int64_t after = open;
          const EntryPlace place = Place(number, e.operation(), &after);
          const Choice choice = choose(place, e);
          if (choice == kStop || (choice == kTake && !take(place, e))) return false;
          open = after;
          ++number;
          return true;
        });
    openTransaction_ = open;
    return passed;
  }

  // Where entry `number` with operation `op` lies, as the replay sees it: a
  // begin while a transaction is open starts a new one, and an end or abort
  // closes whichever is open. *open is the transaction open before it, then
  // the one open after it.
  static EntryPlace Place(int64_t number, int16_t op, int64_t* open) {
    EntryPlace place{number, 0, false};
    if (op == kvncall::kBeginTransaction) {
      place.replacesOpen = *open != 0;
      *open = number;
    }
    place.transaction = *open;
    if (op == kvncall::kEndTransaction || op == kvncall::kAbortTransaction) *open = 0;
    return place;
  }

  static void SayNoBegin(int64_t number);
  EntryForm* form_ = nullptr;
  int64_t openTransaction_ = 0;
};

}  // namespace tamsel
