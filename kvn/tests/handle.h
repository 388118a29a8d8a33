// A position block and the calls on it that most tests need.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"

namespace kvn::test {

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
  // `mode` is the key number: kOpenKeyNumber opens exclusively.
  int16_t Open(const std::string& name, int16_t mode) {
    char key[kKeyBufferSize] = {};
    memcpy(key, name.c_str(), std::min(name.size(), sizeof key - 1));
    uint16_t length = 0;
    int16_t status = KVNCALL(kOpen, block_, nullptr, &length, key, kKeyLength, mode);
    open_ = status == kOk;
    return status;
  }
  int16_t Do(int16_t operation, std::string data = {}) {
    auto length = static_cast<uint16_t>(data.size());
    return KVNCALL(operation, block_, data.data(), &length, nullptr, kKeyLength, 0);
  }
  int16_t Close() {
    open_ = false;
    return Do(kClose);
  }
  Records All() {
    Records all;
    uint32_t position = 0;
    std::string data;
    while (ReadNextRecord(block_, position, &position, &data) == kOk) all[position] = data;
    return all;
  }

 private:
  uint8_t block_[kPositionBlockSize] = {};
  bool open_ = false;
};

}  // namespace kvn::test
