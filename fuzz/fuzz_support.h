// What the fuzz targets share: taking an input apart, a fake host with a
// configuration and logs in place, and the checks that stop a run on a broken
// invariant. A broken invariant aborts, so libFuzzer keeps the input as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/unit/fake_host.h"

namespace tamsel::fuzzing {

// Takes an input apart from its front; past the end every field is empty or 0.
class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte();
  uint16_t Word();                      // little-endian
  std::string_view Take(size_t count);  // fewer at the end of the input
  std::string_view Rest();
  bool Empty() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

// A log of the accepted version holding `entries` inserts of a short record.
std::string SmallLog(int entries);

// Puts in place what the runs of the targets find: the current directory WORK,
// the configuration file below, and a log for each of its data files.
//   \WORK\CUST.DAT=\LOGS\CUST.LOG    \WORK\ORDERS.DAT=ORDERS.LOG    \DATA\STOCK.DAT
// The last has no log name: its log is \DATA\STOCK.log.
void SetUpFiles(testing::FakeHost& host);
extern const char* const kConfiguration;

// Runs the program with `args` (the program's name is put in front).
int Run(const std::vector<std::string>& args);

// How many numbered error messages `output` holds, and how many lines of
// `diagnostics` stand beside such messages: every line but those that say
// why standard output failed, what a stop left, that the configuration file
// cannot be read, what a command line's reading ignored, or that no owner name
// could be read.
size_t NumberedMessages(const std::string& output);
size_t ErrorLines(const std::string& diagnostics);

// Aborts with `what` on standard error when `condition` is false.
void Check(bool condition, const char* what);

}  // namespace tamsel::fuzzing
