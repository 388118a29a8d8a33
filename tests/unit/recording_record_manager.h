// A record manager for the unit tests: KVNCALL records every call and answers
// with the statuses a test scripts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tamsel::testing {

struct RecordedCall {
  int16_t operation;
  std::string data;     // the bytes offered: *dataLength of them
  uint16_t dataLength;  // on entry
  std::string key;      // the key buffer up to its NUL
  int16_t keyLength;
  uint16_t keyNumberBits;  // the key number as it arrived, bit for bit
  const void* positionBlock;
  // The position block's first bytes on entry. Each call stamps the block with
  // its own number, so a block that nobody else touched between two calls
  // arrives with the number of the call before.
  uint32_t blockStamp;
  const void* dataBuffer;
};

struct RecordingRecordManager {
  std::vector<RecordedCall> calls;
  // Statuses for the next calls, in order; 0 once they are used up.
  std::deque<int16_t> statuses;
  // When >= 0, every call sets *dataLength to this before it returns.
  int32_t setDataLength = -1;
  // Called after each call has been recorded, before it returns.
  std::function<void()> afterCall;

  void Reset() { *this = RecordingRecordManager{}; }
  // The operation codes of the calls so far.
  std::vector<int16_t> Operations() const;
};

extern RecordingRecordManager recordManager;

}  // namespace tamsel::testing
