// A position block and the calls on it that most tests need.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"

namespace kvn::test {

// Open modes, the key number of an open: the one tamsel passes, which opens
// exclusively, and one that shares the file with other shared opens.
constexpr int16_t kExclusive = kOpenKeyNumber;
constexpr int16_t kShared = 0;

// One position block and the calls on it, with the buffers tamsel would pass.
// Closed when it goes, if still open.
class Handle {
 public:
  using Records = std::map<uint32_t, std::string>;

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (open_) Close();
  }
  // `mode` is the key number: kOpenKeyNumber, as tamsel passes it, opens
  // exclusively.
  int16_t Open(const std::string& name, const std::string& owner = "",
               int16_t mode = kOpenKeyNumber) {
    memset(key_, 0, sizeof key_);
    memcpy(key_, name.c_str(), std::min(name.size(), sizeof key_ - 1));
    std::string data = owner;
    auto length = static_cast<uint16_t>(data.size());
    int16_t status = KVNCALL(kOpen, block, data.data(), &length, key_, kKeyLength, mode);
    open_ = status == kOk;
    return status;
  }
  int16_t Open(const std::string& name, int16_t mode) { return Open(name, "", mode); }
  int16_t Do(int16_t operation, const std::string& bytes = "", int16_t keyNumber = 0) {
    std::string data = bytes;
    auto length = static_cast<uint16_t>(data.size());
    return KVNCALL(operation, block, data.data(), &length, key_, kKeyLength, keyNumber);
  }
  int16_t Close() {
    open_ = false;
    return Do(kClose);
  }
  // Inserts and returns the position the record got (0 on failure).
  uint32_t Insert(const std::string& record) {
    if (Do(kInsert, record) != kOk) return 0;
    uint32_t position = 0;
    return Position(&position) == kOk ? position : 0;
  }
  int16_t Position(uint32_t* position) {
    uint8_t bytes[4] = {};
    uint16_t length = 4;
    int16_t status = KVNCALL(kGetPosition, block, bytes, &length, key_, kKeyLength, 0);
    *position = DecodePosition(bytes);
    return status;
  }
  int16_t Get(uint32_t position, std::string* record = nullptr) {
    std::string buffer(kMaxRecordLength, '\0');
    EncodePosition(position, reinterpret_cast<uint8_t*>(buffer.data()));
    uint16_t length = kMaxRecordLength;
    int16_t status = KVNCALL(kGetByPosition, block, buffer.data(), &length, key_, kKeyLength, 0);
    if (record != nullptr) *record = buffer.substr(0, length);
    return status;
  }
  Records All() {
    Records all;
    uint32_t position = 0;
    std::string data;
    while (ReadNextRecord(block, position, &position, &data) == kOk) all[position] = data;
    return all;
  }

  uint8_t block[kPositionBlockSize] = {};

 private:
  char key_[kKeyBufferSize] = {};
  bool open_ = false;
};

// A data file at `path` that holds `records` at positions 1, 2, ...
inline void MakeFile(const std::string& path, const std::vector<std::string>& records) {
  ASSERT_EQ(CreateDataFile(path.c_str()), kOk);
  Handle h;
  ASSERT_EQ(h.Open(path, kShared), kOk);
  for (const std::string& r : records) ASSERT_EQ(h.Do(kInsert, r), kOk);
  ASSERT_EQ(h.Close(), kOk);
}

}  // namespace kvn::test
