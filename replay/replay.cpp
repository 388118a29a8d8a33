#include "replay/replay.h"

#include <cstring>

#include "platform/console.h"
#include "platform/host.h"
#include "replay/kvncall.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

using namespace kvncall;

int16_t Call(int16_t operation, void* dataBuffer, uint16_t* dataLength, int16_t keyNumber) {
  RunState& rs = runState;
  rs.lastStatus =
      CallRecordManager(operation, rs.positionBlock, dataBuffer, dataLength, rs.key, keyNumber);
  return rs.lastStatus;
}

// Reads the owner name typed at the prompt into data, without its line end.
void ReadOwnerName() {
  RunState& rs = runState;
  Host& host = TheHost();
  // Muted before the prompt shows, so that a name typed as soon as it shows is
  // neither echoed nor thrown away. A terminal that keeps its echo shows the
  // name; the prompt goes on all the same.
  (void)host.SetInputEcho(false);
  Print(kOwnerPrompt);
  FlushOutput();
  size_t i = 0;
  for (;;) {
    int c = -1;
    // The end of the input, a failed read and a stop end the line as a line
    // feed would.
    int error = host.ReadInputChar(&c);
    if (error != 0 || c < 0) {
      if (i == 0 && error != kStoppedWaiting) POwnerNotReadMsg();
      break;
    }
    if (c == '\n') break;
    rs.data[i] = static_cast<uint8_t>(c);
    if (i == kDataBufferSize) break;  // the character after the first 32768 is dropped
    ++i;
  }
  (void)host.SetInputEcho(true);
  rs.data[i] = 0;
  rs.entry.dataLength = static_cast<uint16_t>(i);
}

}  // namespace

int16_t CallRecordManager(int16_t operation, void* positionBlock, void* dataBuffer,
                          uint16_t* dataLength, void* keyBuffer, int16_t keyNumber) {
  return KVNCALL(operation, positionBlock, dataBuffer, dataLength, keyBuffer, kKeyLength,
                 keyNumber);
}

void OpenDataFile() {
  RunState& rs = runState;
  LogEntry& e = rs.entry;
  e.dataLength = 0;
  ClearString(rs.data, kDataBufferSize);
  if (rs.ownerNameLength != 0) {
    memcpy(rs.data, rs.ownerName.get(), rs.ownerNameLength);
    rs.data[rs.ownerNameLength] = 0;
    e.dataLength = static_cast<uint16_t>(rs.ownerNameLength + 1);
  }
  // Below a root folder of its own, the record manager could not find the
  // file by its name: it is handed the file's Linux path.
  const char* name = rs.dataFilePath.empty() ? rs.dataFileName : rs.dataFilePath.c_str();
  memcpy(rs.key, name, strlen(name) + 1);
  e.operation = kOpen;

  int16_t status = Call(kOpen, rs.data, &e.dataLength, kOpenKeyNumber);
  if (status == kBadOwner) {
    ReadOwnerName();
    // Stopped at the prompt: the data file stays unopened, and nothing is applied.
    rs.stopSignal = TheHost().StopSignal();
    if (rs.stopSignal != 0) return;
    status = Call(kOpen, rs.data, &e.dataLength, kOpenKeyNumber);
  }
  if (status == kOk) {
    rs.dataFileOpen = 1;
  } else {
    rs.errorCode = kErrRecordManager;
  }
}

void ApplyEntry() {
  RunState& rs = runState;
  LogEntry& e = rs.entry;
  int16_t keyNumber = 0;
  if (e.operation == kUpdate || e.operation == kDelete) {
    uint8_t position[kPositionLength + 1];
    memcpy(position, e.position, kPositionLength);
    position[kPositionLength] = 0;
    uint16_t positionLength = kPositionLength;
    int16_t status = Call(kGetByPosition, position, &positionLength, 0);
    if (status != kOk && status != kDataBufferTooShort) {
      rs.errorCode = kErrRecordManager;
      e.operation = kGetByPosition;
    }
  }
  if (e.operation == kSetOwner || e.operation == kKeyedOperation) keyNumber = e.keyNumber;
  // The owner name is passed with the NUL that follows the data.
  if (e.operation == kSetOwner) ++e.dataLength;
  if (rs.errorCode != 0) return;

  int16_t status = Call(e.operation, rs.data, &e.dataLength, keyNumber);
  if (status != kOk) {
    rs.errorCode = kErrRecordManager;
  } else if (e.operation == kBeginTransaction) {
    rs.inTransaction = 1;
    rs.transactionBegin = rs.entryNumber;
  } else if (e.operation == kEndTransaction || e.operation == kAbortTransaction) {
    rs.inTransaction = 0;
  }
}

void FinishDataFile() {
  RunState& rs = runState;
  LogEntry& e = rs.entry;
  rs.finishingDataFile = true;
  if (rs.inTransaction) {
    e.operation = kAbortTransaction;
    bool undone = Call(kAbortTransaction, rs.data, &e.dataLength, 0) == kOk;
    // A transaction cut by the end entry is undone only once the record
    // manager took the abort; until then the data file may hold its entries.
    if (rs.endCutTransaction) PStoppedInTransactionMsg(rs.endEntry, rs.transactionBegin, undone);
    if (!undone) {
      PErrMsg(kErrRecordManager, "");
      rs.errorCode = kErrRecordManager;
    }
  }
  if (rs.dataFileOpen) {
    e.operation = kClose;
    if (Call(kClose, rs.data, &e.dataLength, 0) != kOk) {
      rs.errorCode = kErrRecordManager;
      PErrMsg(kErrRecordManager, "");
    } else {
      rs.dataFileOpen = 0;
    }
  }
  rs.finishingDataFile = false;
}

}  // namespace tamsel
