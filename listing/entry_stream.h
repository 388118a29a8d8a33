// The one way from the reader to the form: each entry read is placed in its
// transaction, checked against the filters and, when it matches, handed to the
// form of the run.
#pragma once

#include <cstdint>

#include "listing/consumer.h"

namespace tamsel {

class EntryStream {
 public:
  // A new log, whose entries go to `form`; `from` is the first entry shown
  // when the entries before it are read through the stream as well.
  void Begin(EntryForm* form, int64_t from);
  // The entry of runState that was read as entry `number`.
  void Take(int64_t number);

 private:
  EntryForm* form_ = nullptr;
  int64_t openTransaction_ = 0;
};

}  // namespace tamsel
