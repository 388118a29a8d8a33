// Copies a log without its owner changes (operation 29), for a benchmark that
// times the record manager without the owner name's password hash, and says
// what the copy holds.
//   bench_without_owner LOG COPY
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "kvn/kvn_codes.h"
#include "log/log_format.h"

namespace {

namespace logformat = tamsel::logformat;

bool ReadAll(const char* path, std::string* bytes) {
  FILE* in = fopen(path, "rb");
  if (in == nullptr) return false;
  char buffer[1 << 16];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in)) != 0) bytes->append(buffer, got);
  // fread gives 0 both at the end and on an error. ferror tells them apart, and must be asked
  // before fclose ends the stream.
  bool ok = !ferror(in);
  return fclose(in) == 0 && ok;
}

// The size of the entry at `at`, or 0 when the log ends inside it.
size_t EntrySize(const std::string& log, size_t at) {
  using namespace logformat;
  const auto* bytes = reinterpret_cast<const uint8_t*>(log.data());
  size_t end = at;
  // `end` never passes log.size(), so the subtraction cannot wrap, and a length that is too large
  // is refused before `end` moves.
  auto take = [&](size_t n) {
    if (log.size() - end < n) return false;
    end += n;
    return true;
  };
  auto lastLength = [&] { return bytes + end - kLengthFieldSize; };
  // The order matters: each length is decoded only after the take before it has shown that its
  // bytes lie within the log. A key length of zero or less takes no key bytes, as the cast of a
  // negative number to size_t would be huge.
  bool whole = take(kHeadSize) && take(DecodeU16(bytes + at + kHeadSkipLength)) &&
               take(kLengthFieldSize) && take(DecodeU16(lastLength())) && take(kLengthFieldSize) &&
               take(DecodeI16(lastLength()) > 0 ? DecodeI16(lastLength()) : 0) &&
               take(kTrailerSize);
  // A whole entry holds at least its head, so 0 can only mean an incomplete one.
  return whole ? end - at : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LOG COPY\n", argv[0]);
    return 2;
  }
  std::string log;
  if (!ReadAll(argv[1], &log)) {
    perror(argv[1]);
    return 1;
  }
  // The size is tested first, so that memcmp does not read past the end of a short file.
  if (log.size() < logformat::kHeaderSize ||
      memcmp(log.data(), logformat::kMagic, sizeof logformat::kMagic) != 0) {
    fprintf(stderr, "%s: not a log\n", argv[1]);
    return 1;
  }
  std::string copy = log.substr(0, logformat::kHeaderSize);
  long dropped = 0;
  std::map<int16_t, long> kept;
  for (size_t at = logformat::kHeaderSize; at < log.size();) {
    size_t size = EntrySize(log, at);
    if (size == 0) {
      fprintf(stderr, "%s: the log ends in an incomplete entry at byte %zu\n", argv[1], at);
      return 1;
    }
    const auto* head = reinterpret_cast<const uint8_t*>(log.data() + at);
    if (logformat::DecodeI16(head + logformat::kHeadOperation) == kvn::kSetOwner) {
      ++dropped;
    } else {
      // Every operation but the owner change is kept byte for byte, even one that the summary has
      // no name for.
      ++kept[logformat::DecodeI16(head + logformat::kHeadOperation)];
      copy.append(log, at, size);
    }
    at += size;
  }
  // Opened only after the whole log has been walked, so an incomplete log leaves an existing COPY
  // untouched. fclose is checked too, since buffered bytes may fail only there.
  FILE* out = fopen(argv[2], "wb");
  if (out == nullptr || fwrite(copy.data(), 1, copy.size(), out) != copy.size() ||
      fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  long entries = 0;
  for (const auto& [operation, count] : kept) entries += count;
  // The total includes begins, ends and aborts as entries of their own. An operation that the log
  // does not hold reads as 0 from the map.
  printf(
      "%ld entries: %ld inserts, %ld updates, %ld deletes, %ld transactions (%ld ended, %ld "
      "aborted); %ld owner changes left out\n",
      entries, kept[kvn::kInsert], kept[kvn::kUpdate], kept[kvn::kDelete],
      kept[kvn::kBeginTransaction], kept[kvn::kEndTransaction], kept[kvn::kAbortTransaction],
      dropped);
  return 0;
}
