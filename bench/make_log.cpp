// Writes a log for the benchmarks: N entries of 45 data bytes and a 10-byte key,
// operations 2, 3 and 4 in turn.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvn/kvn_admin.h"
#include "log/log_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s ENTRIES FILE\n", argv[0]);
    return 2;
  }
  long entries = strtol(argv[1], nullptr, 10);
  FILE* out = fopen(argv[2], "wb");
  if (out == nullptr || entries < 0) {
    perror(argv[2]);
    return 1;
  }
  // The header sits in the same buffer as the entries, so the first write puts it at the front of
  // the file.
  std::string bytes = tamsel::LogHeaderBytes();
  char data[46];
  for (long i = 0; i < entries; ++i) {
    for (int k = 0; k < 45; ++k) data[k] = static_cast<char>((i * 7 + k * 13) & 0xFF);
    tamsel::LogEntryToWrite e = tamsel::EntryToWrite(static_cast<int16_t>(2 + i % 3),
                                                     std::string_view(data, 45), "KEY0123456");
    // Three entries in a row share a position: i = 0, 1, 2 (operations 2, 3, 4) get 1, and i = 3
    // gets 2. The update and the delete thus name the record of the insert before them.
    kvn::EncodePosition(static_cast<uint32_t>(i / 3 + 1), e.entry.position);
    tamsel::AppendLogEntry(&bytes, e);
    // Keeps the buffer to about 1 MiB however many entries are asked for.
    if (bytes.size() > (1 << 20)) {
      fwrite(bytes.data(), 1, bytes.size(), out);
      bytes.clear();
    }
  }
  fwrite(bytes.data(), 1, bytes.size(), out);
  return fclose(out) == 0 ? 0 : 1;
}
