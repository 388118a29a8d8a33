/*
 * Takes the record manager's place by defining KVNCALL itself: a call is copied into the shared
 * recordManager, stamps the position block, runs the test's hook and is then answered from the
 * scripted statuses. That state outlives a test, so tests reset it.
 */
#include "tests/unit/recording_record_manager.h"

#include <cstring>

#include "replay/kvncall.h"

namespace tamsel::testing {

RecordingRecordManager recordManager;

std::vector<int16_t> RecordingRecordManager::Operations() const {
  std::vector<int16_t> ops;
  for (const RecordedCall& c : calls) ops.push_back(c.operation);
  return ops;
}

}  // namespace tamsel::testing

extern "C" int16_t KVNCALL(int16_t operation, void* positionBlock, void* dataBuffer,
                           uint16_t* dataLength, void* keyBuffer, int16_t keyLength,
                           int16_t keyNumber) {
  using tamsel::testing::recordManager;
  tamsel::testing::RecordedCall call;
  call.operation = operation;
  call.data.assign(static_cast<const char*>(dataBuffer), *dataLength);
  call.dataLength = *dataLength;
  // The scan for the NUL stops at 256 bytes, so an unterminated key buffer is not read without
  // limit.
  call.key.assign(static_cast<const char*>(keyBuffer),
                  strnlen(static_cast<const char*>(keyBuffer), 256));
  call.keyLength = keyLength;
  call.keyNumberBits = static_cast<uint16_t>(keyNumber);
  call.positionBlock = positionBlock;
  memcpy(&call.blockStamp, positionBlock, sizeof call.blockStamp);
  // The number is taken before the push, so the first call stamps 0; the old stamp has to be read
  // before this overwrites it.
  auto stamp = static_cast<uint32_t>(recordManager.calls.size());
  memcpy(positionBlock, &stamp, sizeof stamp);
  call.dataBuffer = dataBuffer;
  recordManager.calls.push_back(call);
  if (recordManager.setDataLength >= 0)
    *dataLength = static_cast<uint16_t>(recordManager.setDataLength);
  // The hook runs before a status is taken, so it can still change this call's answer.
  if (recordManager.afterCall) recordManager.afterCall();
  if (recordManager.statuses.empty()) return 0;
  int16_t status = recordManager.statuses.front();
  recordManager.statuses.pop_front();
  return status;
}
