// The record manager's call interface. The program imports KVNCALL by name from
// the shared library libkvncalls.so; any library that exports it can serve.
#pragma once

#include <cstdint>

extern "C" {

// One record manager operation. The position block (128 bytes) belongs to the
// record manager; `dataLength` is the number of bytes offered in `dataBuffer` on
// entry and may be changed. Returns the status, 0 for success.
int16_t KVNCALL(int16_t operation, void* positionBlock, void* dataBuffer, uint16_t* dataLength,
                void* keyBuffer, int16_t keyLength, int16_t keyNumber);
}

namespace tamsel::kvn {

constexpr int kPositionBlockSize = 128;
constexpr int kKeyBufferSize = 256;

// Operation codes.
constexpr int16_t kOpen = 0;
constexpr int16_t kClose = 1;
constexpr int16_t kInsert = 2;
constexpr int16_t kUpdate = 3;
constexpr int16_t kDelete = 4;
constexpr int16_t kBeginTransaction = 19;
constexpr int16_t kEndTransaction = 20;
constexpr int16_t kAbortTransaction = 21;
constexpr int16_t kGetPosition = 22;
constexpr int16_t kGetByPosition = 23;
constexpr int16_t kSetOwner = 29;

// Statuses.
constexpr int16_t kOk = 0;
constexpr int16_t kFileNotFound = 12;
constexpr int16_t kDataBufferTooShort = 22;
constexpr int16_t kBadOwner = 51;

}  // namespace tamsel::kvn
