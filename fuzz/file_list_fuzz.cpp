// The data files of a list run. The input: flags (1 byte), then the list file.
//   bit 0  the run is `tamsel /a` and the rest is the configuration file itself;
//          otherwise it is `tamsel @list.txt` with the rest as list.txt and the
//          configuration of SetUpFiles
//   bit 1  the run lists the logs (/l) instead of rolling forward
// The logs that SetUpFiles puts in place are there to be found; every record
// manager call succeeds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "names/config_lookup.h"
#include "replay/kvncall.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"

using namespace tamsel;
using namespace tamsel::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes in(data, size);
  uint8_t flags = in.Byte();
  bool allFiles = (flags & 0x01) != 0;
  bool listing = (flags & 0x02) != 0;

  testing::RecordingRecordManager& rm = testing::recordManager;
  rm.Reset();
  testing::HostScope scope;
  testing::FakeHost& host = scope.host();
  SetUpFiles(host);
  if (allFiles) {
    host.files[kConfigFileName].bytes = std::string(in.Rest());
  } else {
    host.files["list.txt"].bytes = std::string(in.Rest());
  }

  std::vector<std::string> args{allFiles ? "/a" : "@list.txt"};
  if (listing) args.push_back("/l");
  int status = Run(args);

  Check(status == 0 || status == 1, "a list run ends with status 0 or 1");
  Check(host.OpenHandles() == 0, "every file of a list run is closed at its end");
  Check(host.diagnostics.empty(), "nothing goes to standard error while output works");
  size_t opens = 0;
  size_t closes = 0;
  for (const testing::RecordedCall& c : rm.calls) {
    opens += c.operation == kvn::kOpen ? 1 : 0;
    closes += c.operation == kvn::kClose ? 1 : 0;
  }
  Check(!listing || rm.calls.empty(), "a listing calls no record manager");
  Check(opens == closes, "every data file opened is closed");
  rm.Reset();
  return 0;
}
