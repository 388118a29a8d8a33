/*
 * Helpers for checking the JSON form of a log from both sides. One side takes output apart: text
 * is split into lines, single values are picked out of a line exactly as written, and expected
 * bytes are spelled in hex to compare with them. The other side makes input: a random log is built
 * in memory, and the lines printed for it can be turned back into a log by an external script, so
 * a test can compare the two byte for byte.
 */
#include "tests/e2e/json_lines.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "log/log_writer.h"

namespace tamsel::e2e {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 is negative and would index before kDigits; as
    // unsigned it gives 'e', then '9'.
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // Must come before the removal: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would never end. A last line without '\n' is still kept.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// An absent field gives an empty string, while an empty JSON string gives its two quotes, so
// callers can tell them apart.
std::string Field(std::string_view line, std::string_view name) {
  std::string key(1, '"');
  key.append(name).append("\": ");
  // A key is found at the top of the object only: after "{" or ", ".
  size_t at = 0;
  while (true) {
    at = line.find(key, at);
    if (at == std::string_view::npos) return "";
    if (at > 0 && (line[at - 1] == '{' || (at > 1 && line.substr(at - 2, 2) == ", "))) break;
    ++at;
  }
  size_t start = at + key.size();
  size_t end = start;
  if (line[start] == '"') {
    for (end = start + 1; line[end] != '"'; ++end) {
      // Steps over the escaped character, so the \" in "x\"y.dat" does not end the value.
      if (line[end] == '\\') ++end;
    }
    ++end;
  } else {
    int depth = 0;
    for (; end < line.size(); ++end) {
      const char c = line[end];
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
    }
  }
  return std::string(line.substr(start, end - start));
}

std::string RandomLog(std::mt19937& random, int entries, int layoutRun) {
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto bytes = [&](int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(below(256)));
    return b;
  };
  std::string log = LogHeaderBytes().substr(0, 8) + bytes(32);
  const int16_t ops[] = {2, 3, 4, 19, 20, 21, 29, 23, 32, 0, 1, 7, -2, 30000};
  // The lengths of the entries, kept for a run of entries at a time.
  int left = 0, dataLength = 0, keyLength = 0, skipLength = 0;
  for (int i = 0; i < entries; ++i) {
    if (left-- <= 0) {
      // This entry plus `left` more share the lengths: a draw of 2 covers three entries.
      left = below(layoutRun);
      dataLength = below(8) == 0 ? below(2000) : below(60);
      keyLength = below(4) == 0 ? -1 - below(300) : below(20);
      skipLength = below(3) == 0 ? below(400) : 0;
    }
    const std::string data = bytes(dataLength);
    const std::string key = bytes(keyLength > 0 ? keyLength : 0);
    LogEntryToWrite e = EntryToWrite(ops[below(std::size(ops))], data, key);
    // Set after the entry is built, as a negative length goes with no key bytes.
    if (keyLength < 0) e.entry.keyLength = static_cast<int16_t>(keyLength);
    e.entry.keyNumber = static_cast<int8_t>(below(256));
    for (uint8_t& p : e.entry.position) p = static_cast<uint8_t>(below(256));
    for (uint8_t& u : e.entry.unused) u = static_cast<uint8_t>(below(256));
    e.skipLength = static_cast<uint16_t>(skipLength);
    const size_t start = log.size();
    AppendLogEntry(&log, e);
    // The skipped block and the trailer hold anything.
    for (size_t k = 0; k < e.skipLength; ++k) log[start + 22 + k] = static_cast<char>(below(256));
    log[log.size() - 2] = static_cast<char>(below(256));
    log[log.size() - 1] = static_cast<char>(below(256));
  }
  // Drops 0 to 2 bytes, so at most the last trailer goes.
  if (entries > 0) log.resize(log.size() - static_cast<size_t>(below(3)));
  return log;
}

std::string RebuiltLog(const Sandbox& sandbox, const std::string& json) {
  const std::string in = sandbox.HostPath("lines.jsonl");
  const std::string out = sandbox.HostPath("rebuilt.log");
  // The temporary stream closes at the end of this statement, so the script reads a complete file.
  std::ofstream(in, std::ios::binary) << json;
  const std::string command =
      "python3 '" TAMSEL_SOURCE_DIR "/scripts/json-to-log' <'" + in + "' >'" + out + "'";
  if (system(command.c_str()) != 0) return "(json-to-log failed)";
  std::ifstream rebuilt(out, std::ios::binary);
  std::stringstream text;
  text << rebuilt.rdbuf();
  return text.str();
}

}  // namespace tamsel::e2e

namespace tamsel::e2e {

std::string HeaderLineOf(std::string_view jsonName) {
  return "{\"log\": \"" + std::string(jsonName) +
         "\", \"magic\": \"KLOG\", \"version\": \"5.10\", \"header_rest\": \"" +
         std::string(64, '0') + "\"}\n";
}

}  // namespace tamsel::e2e
