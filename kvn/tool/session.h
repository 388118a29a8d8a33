// A data file open through KVNCALL, as kvn works with it: every operation that
// succeeds and changes the file is also appended to the change log, when there
// is one. A failed operation leaves a message in error().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kvn/kvn_codes.h"
#include "kvn/tool/change_log.h"

namespace kvn::tool {

class Session {
 public:
  // `log` may be null: nothing is logged then.
  explicit Session(ChangeLog* log) : log_(log), data_(kvn::kMaxRecordLength + 1) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Closes the data file if it is still open (see Close).
  ~Session();

  // Opens `file` (a DOS-style name, as tamsel gives it) with the owner name
  // passed as tamsel passes it: followed by its NUL, or no bytes when empty.
  bool Open(const std::string& file, std::string_view owner);
  // An active transaction is aborted first, and the abort logged.
  bool Close();

  // Inserts a record; sets *position (when not null) to the position it got.
  bool Insert(std::string_view record, uint32_t* position);
  // Update and delete first make the record at `position` current (23).
  bool Update(uint32_t position, std::string_view record);
  bool Delete(uint32_t position);
  bool Begin();
  bool End();
  bool Abort();
  // Sets the owner name (empty clears it) with the access mode.
  bool SetOwner(std::string_view name, int8_t mode);
  // Calls `visit` for each record in position order.
  bool ForEachRecord(const std::function<void(uint32_t, std::string_view)>& visit);

  bool inTransaction() const { return inTransaction_; }
  const std::string& error() const { return error_; }

 private:
  int16_t Call(int16_t operation, uint16_t* length, int16_t keyNumber);
  bool Check(int16_t status, const std::string& what);
  bool MakeCurrent(uint32_t position, const std::string& what);
  bool Log(int16_t operation, uint32_t position, std::string_view data, int8_t keyNumber);
  bool Simple(int16_t operation, const char* what);

  ChangeLog* log_;
  std::vector<uint8_t> data_;
  uint8_t block_[kvn::kPositionBlockSize] = {};
  char key_[kvn::kKeyBufferSize] = {};
  bool open_ = false;
  bool inTransaction_ = false;
  std::string error_;
};

}  // namespace kvn::tool
