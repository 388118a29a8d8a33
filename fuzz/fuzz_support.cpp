/*
 * Gives the fuzz targets their common ground: it cuts the fuzzer's input into values, fills a fake
 * host with a configuration and small logs, runs the program in-process and aborts on a broken
 * invariant. A target calls SetUpFiles before Run and may replace files in between. Afterwards it
 * compares ErrorLines of standard error with NumberedMessages of standard output, so lines that
 * have no numbered message must be left out of the first count.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/log_writer.h"
#include "run/driver.h"
#include "tests/unit/numbered_messages.h"
namespace tamsel::fuzzing {

// Gives 0 once the input is used up, so short inputs still decode.
uint8_t InputBytes::Byte() {
  std::string_view b = Take(1);
  return b.empty() ? 0 : static_cast<uint8_t>(b[0]);
}

// Low byte first: 34 12 gives 0x1234. Two statements fix the order of the reads.
uint16_t InputBytes::Word() {
  uint16_t low = Byte();
  return static_cast<uint16_t>(low | (Byte() << 8));
}

std::string_view InputBytes::Take(size_t count) {
  std::string_view part = bytes_.substr(0, count);
  // Drops what was taken, not `count`, which may be more than is left.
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
  // Aborting makes the fuzzer keep the input as a crash.
  fprintf(stderr, "broken invariant: %s\n", what);
  abort();
}

size_t NumberedMessages(const std::string& output) { return testing::NumberedMessages(output); }

namespace {

// The length test stops prefix and suffix from sharing characters: "tamsel: interrupted after was
// finished" has 38, but the two parts need 39.
bool Framed(std::string_view line, std::string_view prefix, std::string_view suffix) {
  return line.size() >= prefix.size() + suffix.size() && line.starts_with(prefix) &&
         line.ends_with(suffix);
}

// The lines that stand beside no numbered message, told by how they begin and
// end: a name inside a line cannot make one of them.
bool IsOtherLine(std::string_view line) {
  if (line == "tamsel: interrupted" ||
      line ==
          "tamsel: /a reads the data files from the configuration file /KLOG/KLOG.CFG, which "
          "cannot be opened") {
    return true;
  }
  if (line.starts_with("tamsel: standard output: ") ||
      line.starts_with("tamsel: cannot read the configuration file /KLOG/KLOG.CFG: ")) {
    // The system's text of why, and nothing after it.
    std::string_view reason = line.substr(line.find(": ", 8) + 2);
    // A reason that matches no errno text leaves the line counted as an error.
    for (int e = 1; e < 134; ++e) {
      if (reason == strerror(e)) return true;
    }
  }
  return Framed(line, "tamsel: interrupted: ", " was not changed") ||
         Framed(line, "tamsel: interrupted: ",
                " is rolled forward only in part; restore its backup before you roll forward "
                "again") ||
         Framed(line, "tamsel: interrupted after ", " was finished") ||
         Framed(line, "tamsel: the data files listed after ", " were not handled") ||
         Framed(line, "tamsel: no owner name could be read for '", "; give it with /o:NAME") ||
         Framed(line, "tamsel: '", "' after it is ignored");
}

}  // namespace

size_t ErrorLines(const std::string& diagnostics) {
  size_t count = 0;
  for (size_t at = 0; at < diagnostics.size();) {
    size_t end = diagnostics.find('\n', at);
    // Without a final line feed, `end` is npos and substr clamps the length, so the last line
    // still counts.
    std::string_view line = std::string_view(diagnostics).substr(at, end - at);
    at = end == std::string::npos ? diagnostics.size() : end + 1;
    count += IsOtherLine(line) ? 0 : 1;
  }
  return count;
}

}  // namespace tamsel::fuzzing
