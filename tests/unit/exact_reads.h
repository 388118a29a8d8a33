// The log read the plain way: one read(2) of exactly each field's size, and a
// move over the skipped block and the trailing bytes, on the fake host's medium.
// The reader's read-ahead must never give another outcome than this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/unit/fake_host.h"

namespace tamsel::testing {

class ExactReads {
 public:
  explicit ExactReads(const FakeFile& medium) : medium_(medium) {}
  long Read(size_t size, uint8_t* out);
  void Skip(size_t count) { pos_ += count; }

 private:
  const FakeFile& medium_;
  size_t pos_ = 0;
};

struct ExactOutcome {
  size_t entriesRead = 0;
  int errorCode = 0;    // 0: the clean end of the log
  bool atOpen = false;  // the error came from the header
};

// How far reads of the exact sizes get through the log on `medium`.
ExactOutcome ReadLogExactly(const FakeFile& medium);

}  // namespace tamsel::testing
