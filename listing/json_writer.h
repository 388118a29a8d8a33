// JSON put straight into the output buffer, a window of it at a time, so that
// a line of any length is written without a copy and without an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/console.h"

namespace tamsel {

// The pieces that both writers below put at a place with room for them.
namespace json {
// The most characters one byte takes in a string: \u00XX.
constexpr size_t kEscapedSize = 6;
// Bytes as a JSON string (see JsonWriter::String) at `out`, which has room for
// kEscapedSize * size + 2 characters; returns its end.
char* PutString(char* out, const uint8_t* in, size_t size);
// What a hex string may write past its end, and then write over.
constexpr size_t kHexSlack = 32;
// in[0, size) as a JSON string of hex digits at `out`, which has room for
// 2 * size + 2 + kHexSlack characters; `room` bytes from `in` on may be read,
// at least `size`. Returns its end.
char* PutHexString(char* out, const uint8_t* in, size_t size, size_t room);
}  // namespace json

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

// A line of JSON that takes at most `bound` bytes, at most kPrintReserveLimit,
// put into the output buffer with one look for room: the calls of JsonWriter,
// without a look each.
class BoundedJsonLine {
 public:
  explicit BoundedJsonLine(size_t bound) : at_(ReservePrint(bound)) {}
  ~BoundedJsonLine() { CommitPrint(at_); }
  BoundedJsonLine(const BoundedJsonLine&) = delete;
  BoundedJsonLine& operator=(const BoundedJsonLine&) = delete;

  void Raw(std::string_view text) {
    memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Number(int64_t value) { at_ = PutDecimal(at_, value); }
  void Null() { Raw("null"); }
  void String(const void* bytes, size_t size) {
    at_ = json::PutString(at_, static_cast<const uint8_t*>(bytes), size);
  }
  void String(std::string_view text) { String(text.data(), text.size()); }
  void Hex(const void* bytes, size_t size, size_t room) {
    at_ = json::PutHexString(at_, static_cast<const uint8_t*>(bytes), size, room);
  }

 private:
  char* at_;
};

}  // namespace tamsel
