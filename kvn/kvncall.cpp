// KVNCALL: the record manager's call interface, over a table of open data
// files (data_file.h). Calls are serialised by one lock; nothing is ever printed.
//
//   0  open     key buffer: the DOS-style file name, NUL-terminated within the key
//               length (at most 255); data buffer: the owner name, *dataLength
//               bytes, up to a NUL if one comes first. The key number is the open
//               mode: -4 (kOpenKeyNumber) opens exclusively, any other shared
//               (file_lock.h); every open reads and writes.
//   1  close    rolls back an active transaction; says so when the write-ahead
//               log cannot be folded back in, and closes all the same.
//   2  insert   the *dataLength bytes (0 to 32768) become a record at the highest
//               position ever given in the file + 1, and the current record.
//   3  update, 4 delete: the current record; after a delete there is none.
//   19, 20, 21  begin, end (commit), abort (roll back) a transaction; an abort
//               after SQLite rolled the transaction back by itself succeeds.
//   22 get position: the current record's position, 4 bytes little-endian.
//   23 get by position: the record that the first 4 data bytes name becomes
//               current; up to *dataLength bytes of it are copied back.
//   29 set owner: the name up to its NUL (empty: no owner), the key number its
//               access mode; only a salted hash of the name is kept.
// Only get position and get by position write into the data buffer, and never
// past *dataLength; the key buffer is never written.
#include "replay/kvncall.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kvn/backup.h"
#include "kvn/data_file.h"
#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"
#include "kvn/position_block.h"
#include "platform/dos_path.h"

namespace kvn {
namespace {

// The longest data file name read from the key buffer.
constexpr int16_t kMaxKeyLength = 255;

struct Slot {
  std::unique_ptr<DataFile> file;
  uint64_t generation = 0;
};

// Files still open when the process ends normally are closed (and their
// transactions rolled back) as the table goes.
struct OpenFiles {
  std::mutex mutex;
  std::array<Slot, kMaxOpenFiles> slots;
  uint64_t lastGeneration = 0;
};

OpenFiles& Table() {
  static OpenFiles table;
  return table;
}

// The open slot that `block` names, or null.
Slot* FindSlot(const void* block) {
  BlockContents c;
  if (block == nullptr || !ReadBlock(block, &c) || c.slot >= kMaxOpenFiles) return nullptr;
  Slot& slot = Table().slots[c.slot];
  if (slot.file == nullptr || slot.generation != c.generation) return nullptr;
  return &slot;
}

// The bytes of `buffer` up to its first NUL, within `length`.
std::string_view TextWithin(const void* buffer, size_t length) {
  if (buffer == nullptr) return {};
  const char* p = static_cast<const char*>(buffer);
  const void* nul = memchr(p, '\0', length);
  return std::string_view(p, nul != nullptr ? static_cast<const char*>(nul) - p : length);
}

int16_t OpenFile(void* block, const void* data, const uint16_t* dataLength, const void* key,
                 int16_t keyLength, int16_t mode) {
  if (block == nullptr || key == nullptr) return kBadArgument;
  std::string_view name = TextWithin(key, std::clamp<int16_t>(keyLength, 0, kMaxKeyLength));
  std::string_view owner = TextWithin(data, dataLength != nullptr ? *dataLength : 0);
  std::string path;
  if (tamsel::ResolveDosName(name, &path) != 0) return kFileNotFound;

  OpenFiles& table = Table();
  auto free = std::find_if(table.slots.begin(), table.slots.end(),
                           [](const Slot& s) { return s.file == nullptr; });
  if (free == table.slots.end()) return kTooManyOpenFiles;
  std::unique_ptr<DataFile> file;
  int16_t status = DataFile::Open(path, owner, mode == kOpenKeyNumber, &file);
  if (status != kOk) return status;
  free->file = std::move(file);
  free->generation = ++table.lastGeneration;
  WriteBlock(block, {static_cast<uint32_t>(free - table.slots.begin()), free->generation});
  return kOk;
}

int16_t CloseFile(void* block, Slot* slot) {
  int16_t status = slot->file->Close();
  slot->file.reset();
  memset(block, 0, kPositionBlockSize);
  return status;
}

int16_t Dispatch(int16_t operation, void* block, void* data, uint16_t* dataLength, void* key,
                 int16_t keyLength, int16_t keyNumber) {
  if (operation == kOpen) return OpenFile(block, data, dataLength, key, keyLength, keyNumber);
  switch (operation) {
    case kClose:
    case kInsert:
    case kUpdate:
    case kDelete:
    case kBeginTransaction:
    case kEndTransaction:
    case kAbortTransaction:
    case kGetPosition:
    case kGetByPosition:
    case kSetOwner:
      break;
    default:
      return kInvalidOperation;
  }
  if (block == nullptr) return kBadArgument;
  Slot* slot = FindSlot(block);
  if (slot == nullptr) return kFileNotOpen;
  DataFile& file = *slot->file;
  uint16_t offered = dataLength != nullptr ? *dataLength : 0;
  auto* bytes = static_cast<uint8_t*>(data);
  if (offered != 0 && bytes == nullptr) return kBadArgument;
  std::string_view record(reinterpret_cast<const char*>(bytes), bytes != nullptr ? offered : 0);

  switch (operation) {
    case kClose:
      return CloseFile(block, slot);
    case kInsert:
    case kUpdate:
      if (offered > kMaxRecordLength) return kInvalidDataLength;
      return operation == kInsert ? file.Insert(record) : file.Update(record);
    case kDelete:
      return file.Delete();
    case kBeginTransaction:
      return file.Begin();
    case kEndTransaction:
      return file.End();
    case kAbortTransaction:
      return file.Abort();
    case kGetPosition: {
      uint32_t position = 0;
      int16_t status = file.CurrentPosition(&position);
      if (status != kOk) return status;
      if (offered < kPositionLength) return kDataBufferTooShort;
      EncodePosition(position, bytes);
      *dataLength = kPositionLength;
      return kOk;
    }
    case kGetByPosition:
      if (offered < kPositionLength) return kInvalidDataLength;
      return file.GetByPosition(DecodePosition(bytes), bytes, dataLength);
    case kSetOwner:
      return file.SetOwner(TextWithin(bytes, offered), keyNumber);
  }
  return kInvalidOperation;
}

}  // namespace

int16_t CreateDataFile(const char* name) {
  try {
    if (name == nullptr) return kBadArgument;
    std::string path;
    if (tamsel::ResolveDosName(name, &path) != 0) return kFileNotFound;
    std::lock_guard lock(Table().mutex);
    return DataFile::Create(path);
  } catch (...) {
    return kOutOfMemory;
  }
}

namespace {

// The admin calls on a data file and a copy of it: the file's name mapped as
// open maps it, the table of open files locked, and *aboutCopy (when given) true
// only for a failure that concerns the copy.
template <typename Work>
int16_t OnFileAndCopy(const char* name, const char* copy, bool* aboutCopy, Work work) {
  bool about = false;
  if (aboutCopy == nullptr) aboutCopy = &about;
  *aboutCopy = false;
  try {
    if (name == nullptr || copy == nullptr) return kBadArgument;
    std::string path;
    if (tamsel::ResolveDosName(name, &path) != 0) return kFileNotFound;
    std::lock_guard lock(Table().mutex);
    int16_t status = work(path, aboutCopy);
    *aboutCopy = *aboutCopy && status != kOk;
    return status;
  } catch (...) {
    return kOutOfMemory;
  }
}

}  // namespace

int16_t BackupDataFile(const char* name, const char* copy, bool* aboutCopy) {
  return OnFileAndCopy(name, copy, aboutCopy, [copy](const std::string& path, bool* about) {
    return BackUp(path, copy, about);
  });
}

int16_t RestoreDataFile(const char* copy, const char* name, bool* aboutCopy) {
  return OnFileAndCopy(name, copy, aboutCopy, [copy](const std::string& path, bool* about) {
    return Restore(copy, path, about);
  });
}

int16_t ReadNextRecord(const void* positionBlock, uint32_t after, uint32_t* position,
                       std::string* data) {
  try {
    if (position == nullptr || data == nullptr) return kBadArgument;
    std::lock_guard lock(Table().mutex);
    Slot* slot = FindSlot(positionBlock);
    if (slot == nullptr) return kFileNotOpen;
    return slot->file->NextRecord(after, position, data);
  } catch (...) {
    return kOutOfMemory;
  }
}

}  // namespace kvn

extern "C" KVN_EXPORT int16_t KVNCALL(int16_t operation, void* positionBlock, void* dataBuffer,
                                      uint16_t* dataLength, void* keyBuffer, int16_t keyLength,
                                      int16_t keyNumber) {
  using namespace kvn;
  try {
    std::lock_guard lock(Table().mutex);
    return Dispatch(operation, positionBlock, dataBuffer, dataLength, keyBuffer, keyLength,
                    keyNumber);
  } catch (...) {
    return kOutOfMemory;
  }
}
