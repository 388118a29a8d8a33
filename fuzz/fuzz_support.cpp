/*
 * Splits fuzz inputs into fields, fills a fake host with a configuration and small logs, and runs
 * the program in-process. A target sets up the host first, then calls Run and passes what it
 * observes to Check, which ends the process on a false condition.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "log/log_writer.h"
#include "run/driver.h"

namespace tamsel::fuzzing {

uint8_t InputBytes::Byte() {
  std::string_view b = Take(1);
  return b.empty() ? 0 : static_cast<uint8_t>(b[0]);
}

uint16_t InputBytes::Word() {
  uint16_t low = Byte();
  // The low byte is taken in a statement of its own to fix the order: 0x34 then 0x12 gives 0x1234.
  return static_cast<uint16_t>(low | (Byte() << 8));
}

std::string_view InputBytes::Take(size_t count) {
  std::string_view part = bytes_.substr(0, count);
  bytes_.remove_prefix(part.size());
  return part;
}

std::string_view InputBytes::Rest() { return Take(bytes_.size()); }

std::string SmallLog(int entries) {
  std::string log = LogHeaderBytes();
  for (int i = 0; i < entries; ++i) {
    AppendLogEntry(&log, EntryToWrite(2, "record", "k"));
  }
  return log;
}

const char* const kConfiguration =
    "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n"
    "\\WORK\\ORDERS.DAT=ORDERS.LOG\r\n"
    "\\DATA\\STOCK.DAT\r\n";

void SetUpFiles(testing::FakeHost& host) {
  host.currentDirectory = "WORK";
  host.files["\\KLOG\\KLOG.CFG"].bytes = kConfiguration;
  host.files["\\LOGS\\CUST.LOG"].bytes = SmallLog(3);
  host.files["ORDERS.LOG"].bytes = SmallLog(1);
  host.files["\\DATA\\STOCK.log"].bytes = SmallLog(2);
}

int Run(const std::vector<std::string>& args) {
  // The pointers borrow from `args`, which outlives the call.
  std::vector<const char*> argv{"tamsel"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return RunTamsel(static_cast<int>(argv.size()), argv.data());
}

void Check(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "broken invariant: %s\n", what);
  abort();
}

}  // namespace tamsel::fuzzing
