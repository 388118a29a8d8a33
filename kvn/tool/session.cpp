/*
 * Carries out operations on one data file through KVNCALL and, after a change that succeeds,
 * appends an entry to the change log. Call passes the buffers that the methods share, Check turns
 * a status into a result and a message, and Log writes the entry. Open comes first; data_ carries
 * input and output alike, so a method loads it just before the call that needs it. inTransaction_
 * follows Begin, End and Abort, and Close uses it to decide whether an abort has to be logged.
 */
#include "kvn/tool/session.h"

#include <cstring>

#include "kvn/kvn_admin.h"

namespace kvn::tool {
namespace {}  // namespace

Session::~Session() {
  if (open_) Close();
}

int16_t Session::Call(int16_t operation, uint16_t* length, int16_t keyNumber) {
  return KVNCALL(operation, block_, data_.data(), length, key_, kKeyLength, keyNumber);
}

bool Session::Check(int16_t status, const std::string& what) {
  if (status == kvn::kOk) return true;
  error_ = what + ": " + kvn::StatusText(status) + " (status " + std::to_string(status) + ")";
  return false;
}

// Runs after the record manager has accepted the operation, so a false here means that the call
// itself succeeded and the append did not. Position 0 stands for no position and leaves the
// entry's field as EntryToWrite made it.
bool Session::Log(int16_t operation, uint32_t position, std::string_view data, int8_t keyNumber) {
  if (log_ == nullptr) return true;
  tamsel::LogEntryToWrite entry = tamsel::EntryToWrite(operation, data);
  entry.entry.keyNumber = keyNumber;
  if (position != 0) EncodePosition(position, entry.entry.position);
  return log_->Append(entry, &error_);
}

bool Session::Open(const std::string& file, std::string_view owner) {
  if (file.size() >= sizeof key_) {
    error_ = file + ": the name is too long";
    return false;
  }
  if (owner.size() > kvn::kMaxRecordLength) {
    error_ = "the owner name is too long";
    return false;
  }
  memcpy(key_, file.c_str(), file.size() + 1);
  uint16_t length = 0;
  if (!owner.empty()) {
    memcpy(data_.data(), owner.data(), owner.size());
    data_[owner.size()] = 0;
    length = static_cast<uint16_t>(owner.size() + 1);
  }
  // Shared, so that a backup can be taken meanwhile: only a roll forward opens
  // exclusively (kOpenKeyNumber).
  if (!Check(Call(kvn::kOpen, &length, 0), file)) return false;
  open_ = true;
  inTransaction_ = false;
  return true;
}

bool Session::Close() {
  // The close would roll an open transaction back without a word in the log;
  // an explicit abort puts it there, so that the log keeps matching the file.
  bool aborted = !inTransaction_ || Abort();
  uint16_t length = 0;
  int16_t status = Call(kvn::kClose, &length, 0);
  // Cleared even when the close failed, so the destructor does not try again.
  open_ = false;
  inTransaction_ = false;
  // Check stands first so that a failed close is reported even after a failed abort; if only the
  // abort failed, its message is still in error_.
  return Check(status, "close") && aborted;
}

bool Session::Insert(std::string_view record, uint32_t* position) {
  if (record.size() > kvn::kMaxRecordLength) return Check(kvn::kInvalidDataLength, "insert");
  if (!record.empty()) memcpy(data_.data(), record.data(), record.size());
  auto length = static_cast<uint16_t>(record.size());
  if (!Check(Call(kvn::kInsert, &length, 0), "insert")) return false;
  // Logged before the position is asked for, so a failure there cannot leave the insert out of the
  // log.
  if (!Log(kvn::kInsert, 0, record, 0)) return false;
  if (position == nullptr) return true;
  length = kvn::kPositionLength;
  if (!Check(Call(kvn::kGetPosition, &length, 0), "get position")) return false;
  *position = kvn::DecodePosition(data_.data());
  return true;
}

// Overwrites data_ with the position, so Update copies its record there only after this. Too short
// a buffer counts as success, since the call is made to select the record, not to read its data.
bool Session::MakeCurrent(uint32_t position, const std::string& what) {
  kvn::EncodePosition(position, data_.data());
  // Only the position bytes are offered, as tamsel does: a longer record gives 22.
  uint16_t length = kvn::kPositionLength;
  int16_t status = Call(kvn::kGetByPosition, &length, 0);
  if (status == kvn::kDataBufferTooShort) status = kvn::kOk;
  return Check(status, what + ": get by position");
}

bool Session::Update(uint32_t position, std::string_view record) {
  std::string what = "update " + std::to_string(position);
  if (record.size() > kvn::kMaxRecordLength) return Check(kvn::kInvalidDataLength, what);
  if (!MakeCurrent(position, what)) return false;
  if (!record.empty()) memcpy(data_.data(), record.data(), record.size());
  auto length = static_cast<uint16_t>(record.size());
  if (!Check(Call(kvn::kUpdate, &length, 0), what)) return false;
  return Log(kvn::kUpdate, position, record, 0);
}

bool Session::Delete(uint32_t position) {
  std::string what = "delete " + std::to_string(position);
  if (!MakeCurrent(position, what)) return false;
  uint16_t length = 0;
  if (!Check(Call(kvn::kDelete, &length, 0), what)) return false;
  return Log(kvn::kDelete, position, {}, 0);
}

bool Session::Simple(int16_t operation, const char* what) {
  uint16_t length = 0;
  if (!Check(Call(operation, &length, 0), what)) return false;
  return Log(operation, 0, {}, 0);
}

bool Session::Begin() {
  if (!Simple(kvn::kBeginTransaction, "begin")) return false;
  inTransaction_ = true;
  return true;
}

bool Session::End() {
  if (!Simple(kvn::kEndTransaction, "end")) return false;
  inTransaction_ = false;
  return true;
}

bool Session::Abort() {
  if (!Simple(kvn::kAbortTransaction, "abort")) return false;
  inTransaction_ = false;
  return true;
}

bool Session::SetOwner(std::string_view name, int8_t mode) {
  // The name must be shorter than the longest record, because its NUL is counted in the length
  // passed on.
  if (name.size() >= kvn::kMaxRecordLength) return Check(kvn::kInvalidDataLength, "owner");
  if (!name.empty()) memcpy(data_.data(), name.data(), name.size());
  data_[name.size()] = 0;
  // The name is passed with its NUL and logged without it: the replay adds it.
  auto length = static_cast<uint16_t>(name.size() + 1);
  if (!Check(Call(kvn::kSetOwner, &length, mode), "owner")) return false;
  return Log(kvn::kSetOwner, 0, name, mode);
}

// Starts from position 0 and feeds each position found into the next read. The view given to visit
// is good only during that call, as record is filled again; an empty file makes no visit and gives
// true.
bool Session::ForEachRecord(const std::function<void(uint32_t, std::string_view)>& visit) {
  uint32_t position = 0;
  std::string record;
  for (;;) {
    int16_t status = kvn::ReadNextRecord(block_, position, &position, &record);
    if (status == kvn::kRecordNotFound) return true;
    if (!Check(status, "read")) return false;
    visit(position, record);
  }
}

}  // namespace kvn::tool
