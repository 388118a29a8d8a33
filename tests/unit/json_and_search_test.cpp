// The pieces of the listing forms that are pure logic: JSON put into the
// output in windows, and the search of --contains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "listing/entry_filter.h"
#include "listing/json_writer.h"
#include "platform/console.h"
#include "tests/unit/fake_host.h"

namespace tamsel::testing {
namespace {

std::string Written(const std::function<void(JsonWriter&)>& write) {
  HostScope scope;
  {
    JsonWriter out;
    write(out);
  }
  return scope.Output();
}

// Each byte of a string is one character of its code; only '"', '\' and the
// bytes outside 0x20 to 0x7E are escaped.
TEST(JsonWriterTest, StringsOfAnyBytes) {
  const struct {
    std::string_view bytes;
    std::string_view json;
  } cases[] = {
      {"", "\"\""},
      {"plain \\LOGS\\A.LOG", "\"plain \\\\LOGS\\\\A.LOG\""},
      {"a\"b", "\"a\\\"b\""},
      {std::string_view("\0\x1f\x7f\x80\xe9\xff~ ", 8),
       "\"\\u0000\\u001f\\u007f\\u0080\\u00e9\\u00ff~ \""},
      {"tab\tnew\nline\r", "\"tab\\u0009new\\u000aline\\u000d\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written([&](JsonWriter& out) { out.String(c.bytes); }), c.json);
  }
}

constexpr char kDigits[] = "0123456789abcdef";

std::string HexOf(std::string_view bytes) {
  std::string hex;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += {kDigits[b >> 4], kDigits[b & 0xF]};
  }
  return hex;
}

std::string EscapedOf(std::string_view bytes) {
  std::string escaped;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      escaped += c;
    } else if (b == '"' || b == '\\') {
      escaped += {'\\', c};
    } else {
      escaped += {'\\', 'u', '0', '0', kDigits[b >> 4], kDigits[b & 0xF]};
    }
  }
  return escaped;
}

// Values longer than a window of the output buffer come out whole, in order,
// wherever in a window they begin.
TEST(JsonWriterTest, LongValuesAcrossWindows) {
  std::string bytes(40000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  for (size_t lead : {0, 1, 15, 4000, 4095, 5000}) {
    for (size_t size : {0, 1, 15, 16, 17, 2031, 2032, 2033, 32768, 40000}) {
      SCOPED_TRACE(std::to_string(lead) + " " + std::to_string(size));
      const std::string text(lead, 'x');
      const std::string_view part = std::string_view(bytes).substr(0, size);
      EXPECT_EQ(Written([&](JsonWriter& out) {
                  out.Raw(text);
                  out.Hex(bytes.data(), size, bytes.size());
                  out.Number(-1234567890123LL);
                  out.Hex(bytes.data(), size);
                  out.String(part);
                }),
                text + "\"" + HexOf(part) + "\"-1234567890123\"" + HexOf(part) + "\"\"" +
                    EscapedOf(part) + "\"");
    }
  }
}

// The search agrees with a plain one for every length of text and pattern,
// with matches at the first and the last place, and where the bytes that
// may be read end right after the text.
TEST(HoldsBytesTest, AgreesWithAPlainSearch) {
  std::mt19937 random(3);
  for (int round = 0; round < 20000; ++round) {
    const size_t size = random() % 70;
    const size_t room = size + random() % 20;
    std::string buffer(room, '\0');
    for (char& c : buffer) c = static_cast<char>('a' + random() % 3);
    std::string wanted(1 + random() % 6, '\0');
    for (char& c : wanted) c = static_cast<char>('a' + random() % 3);
    if (size >= wanted.size() && random() % 4 == 0) {
      const size_t at = random() % 2 == 0 ? 0 : size - wanted.size();
      buffer.replace(at, wanted.size(), wanted);
    }
    const bool plain = std::string_view(buffer).substr(0, size).find(wanted) != std::string::npos;
    ASSERT_EQ(HoldsBytes(reinterpret_cast<const uint8_t*>(buffer.data()), size, room, wanted),
              plain)
        << buffer << " " << size << " " << room << " " << wanted;
  }
}

// Data and key as they lie in the log, two bytes apart, are searched as one;
// a text that only the bytes across them hold is not found, and neither is
// one past the key's end. Also with the key elsewhere, as in the run's buffers.
TEST(HoldsBytesTest, EntryHoldsDataOrKeyAlone) {
  std::mt19937 random(5);
  for (int round = 0; round < 20000; ++round) {
    const size_t dataLength = random() % 150;
    const size_t keyLength = random() % 40;
    const bool apart = random() % 4 == 0;
    std::string buffer(dataLength + 2 + keyLength + 8 + (apart ? 40 : 0), '\0');
    for (char& c : buffer) c = static_cast<char>('a' + random() % 3);
    const size_t keyAt = apart ? dataLength + 10 : dataLength + 2;
    std::string wanted(1 + random() % 6, '\0');
    for (char& c : wanted) c = static_cast<char>('a' + random() % 3);
    const std::string_view all(buffer);
    const bool plain = all.substr(0, dataLength).find(wanted) != std::string::npos ||
                       all.substr(keyAt, keyLength).find(wanted) != std::string::npos;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    ASSERT_EQ(EntryHolds(bytes, dataLength, buffer.size(), bytes + keyAt, keyLength,
                         buffer.size() - keyAt, wanted),
              plain)
        << buffer << " " << dataLength << " " << keyLength << " " << wanted;
  }
}

// The search ahead gives every entry of a read the answer of EntryHolds: with
// entries one after the other across many chunks of its search, places found
// in the bytes between them, across data and key and right at the chunks'
// ends, entries asked for twice or further back, and the last entry ending
// where the bytes that may be read end (a read past them fails under the
// address sanitizer: the buffer is allocated to that size).
TEST(SearchAheadTest, AgreesWithEntryHolds) {
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const int letters = 2 + static_cast<int>(random() % 3);
    auto text = [&](size_t size) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>('a' + random() % letters);
      return bytes;
    };
    const std::string wanted = text(1 + random() % 7);
    struct Entry {
      size_t data, dataLength, keyLength;
    };
    std::vector<Entry> entries;
    std::string log;
    const size_t size = 1000 + random() % 20000;
    while (log.size() < size) {
      log += text(random() % 30);  // a head
      const Entry e{log.size(), random() % 120, random() % 30};
      log += text(e.dataLength + 2 + e.keyLength);
      if (random() % 3 == 0) {
        // The text at a place of its own: in the data, across into the key,
        // in the key, or just past it.
        const size_t span = e.dataLength + 2 + e.keyLength;
        const size_t at = e.data + random() % (span + 1);
        log.replace(at, std::min(wanted.size(), log.size() - at), wanted);
      }
      entries.push_back(e);
    }
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[log.size()]);
    memcpy(buffer.get(), log.data(), log.size());
    const uint8_t* readable = buffer.get() + log.size();
    // The last entry may be cut by the end of what may be read: it is left out.
    while (!entries.empty() &&
           entries.back().data + entries.back().dataLength + 2 + entries.back().keyLength >
               log.size()) {
      entries.pop_back();
    }
    // Chunks of the usual size, and small ones, so that many places found
    // lie at their ends.
    const size_t chunks[] = {SearchAhead::kChunk, 1, 2, 7, 64, 100};
    SearchAhead ahead(wanted, chunks[round % 6]);
    for (size_t i = 0; i < entries.size(); ++i) {
      // Now and then one asked for again, or one further back.
      const size_t which = random() % 16 == 0 ? i - std::min(i, size_t{random() % 3}) : i;
      const Entry& e = entries[which];
      const uint8_t* data = buffer.get() + e.data;
      const uint8_t* key = data + e.dataLength + 2;
      const size_t room = static_cast<size_t>(readable - data);
      ASSERT_EQ(ahead.EntryHolds(data, e.dataLength, key, e.keyLength, readable),
                EntryHolds(data, e.dataLength, room, key, e.keyLength,
                           static_cast<size_t>(readable - key), wanted))
          << "entry " << which << " of " << entries.size() << ", wanted " << wanted;
    }
  }
}

}  // namespace
}  // namespace tamsel::testing
