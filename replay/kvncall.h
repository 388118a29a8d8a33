// What any record manager must provide to be rolled forward by this program: the
// entry KVNCALL, exported by name from libkvncalls.so, and the codes, sizes and
// statuses the program passes or tells apart. Everything else about the record
// manager is its own.
#pragma once

#include <cstdint>

extern "C" {

// One record manager operation. The position block belongs to the record
// manager; `dataLength` is the number of bytes offered in `dataBuffer` on entry
// and may be changed. Returns the status, 0 for success. The record manager
// writes no more than the offered bytes into the data buffer and no more than
// kvncall::kKeyLength bytes into the key buffer.
int16_t KVNCALL(int16_t operation, void* positionBlock, void* dataBuffer, uint16_t* dataLength,
                void* keyBuffer, int16_t keyLength, int16_t keyNumber);
}

namespace kvncall {

constexpr int kPositionBlockSize = 128;
constexpr int kKeyBufferSize = 256;
// The key length passed in every call: the key buffer, less its terminating NUL.
constexpr int16_t kKeyLength = kKeyBufferSize - 1;

// Operations the program issues of its own accord, or whose log entries it
// treats apart.
constexpr int16_t kOpen = 0;  // key buffer: the data file name; data: the owner name
constexpr int16_t kClose = 1;
constexpr int16_t kUpdate = 3;  // of the current record: repositioned first
constexpr int16_t kDelete = 4;  // of the current record: repositioned first
constexpr int16_t kBeginTransaction = 19;
constexpr int16_t kEndTransaction = 20;
constexpr int16_t kAbortTransaction = 21;
constexpr int16_t kGetByPosition = 23;   // data: the 4 position bytes; makes that record current
constexpr int16_t kSetOwner = 29;        // data: the owner name and its NUL; the entry's key number
constexpr int16_t kKeyedOperation = 32;  // re-issued with the entry's key number, as 29 is
constexpr int16_t kOpenKeyNumber = -4;

// The names by which a listing shows and a filter takes the operations; a code
// that is not here has none.
struct NamedOperation {
  int16_t code;
  const char* name;
};
constexpr NamedOperation kOperationNames[] = {
    {kOpen, "open"},
    {kClose, "close"},
    {2, "insert"},
    {kUpdate, "update"},
    {kDelete, "delete"},
    {kBeginTransaction, "begin"},
    {kEndTransaction, "end"},
    {kAbortTransaction, "abort"},
    {kGetByPosition, "get-by-position"},
    {kSetOwner, "set-owner"},
    {kKeyedOperation, "keyed"},
};
constexpr uint16_t kPositionLength = 4;

// Statuses.
constexpr int16_t kOk = 0;
// Get by position copied only part of the record, and made it current all the same.
constexpr int16_t kDataBufferTooShort = 22;
// Open: the owner name is wrong or missing.
constexpr int16_t kBadOwner = 51;

}  // namespace kvncall
