// JSON put straight into the output buffer, a window of it at a time, so that
// a line of any length is written without a copy and without an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/console.h"

namespace tamsel {

class JsonWriter {
 public:
  JsonWriter() { Open(); }
  ~JsonWriter() { CommitPrint(at_); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Text written as it stands: punctuation and names, which need no escapes.
  void Raw(std::string_view text) {
    if (text.size() > kWindow) return RawLong(text);
    Room(text.size());
    memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Number(int64_t value) {
    Room(kMaxDecimalSize);
    at_ = PutDecimal(at_, value);
  }
  void Null() { Raw("null"); }
  // Bytes as a JSON string, each byte one character of that code: those from
  // 0x20 to 0x7E as themselves (with '"' and '\' escaped), the others as \u00XX.
  void String(const void* bytes, size_t size);
  void String(std::string_view text) { String(text.data(), text.size()); }
  // Bytes as a JSON string of two lower-case hexadecimal digits a byte; `room`
  // bytes from `bytes` on may be read, at least `size`.
  void Hex(const void* bytes, size_t size, size_t room);
  void Hex(const void* bytes, size_t size) { Hex(bytes, size, size); }

 private:
  static constexpr size_t kWindow = kPrintReserveLimit;
  void RawLong(std::string_view text);
  void Open() {
    at_ = ReservePrint(kWindow);
    end_ = at_ + kWindow;
  }
  void Room(size_t size) {
    if (static_cast<size_t>(end_ - at_) >= size) return;
    CommitPrint(at_);
    Open();
  }
  char* at_;
  char* end_;
};

}  // namespace tamsel
