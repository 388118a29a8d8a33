// A whole run on a command line from the input: the arguments after the
// program's name, separated by NUL bytes (at most six of them are used). The
// files of SetUpFiles are in place, so a good command line lists or rolls
// forward a log; every record manager call succeeds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "replay/kvncall.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"

using namespace tamsel;
using namespace tamsel::fuzzing;

namespace {

constexpr size_t kMaxArguments = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!rest.empty() && args.size() < kMaxArguments) {
    size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }

  testing::RecordingRecordManager& rm = testing::recordManager;
  rm.Reset();
  testing::HostScope scope;
  testing::FakeHost& host = scope.host();
  SetUpFiles(host);
  // A list file, so that @ runs have one to read.
  host.files["list.txt"].bytes = "cust.dat orders.dat\r\n\\data\\stock.dat\r\n";

  int status = Run(args);

  Check(status == 0 || status == 1, "a run ends with status 0 or 1");
  Check(host.OpenHandles() == 0, "every file of a run is closed at its end");
  Check(host.diagnostics.empty(), "nothing goes to standard error while output works");
  size_t opens = 0;
  size_t closes = 0;
  for (const testing::RecordedCall& c : rm.calls) {
    opens += c.operation == kvncall::kOpen ? 1 : 0;
    closes += c.operation == kvncall::kClose ? 1 : 0;
  }
  Check(opens == closes, "every data file opened is closed");
  rm.Reset();
  return 0;
}
