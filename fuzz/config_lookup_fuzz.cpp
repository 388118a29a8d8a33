// The lookup of a data file's log in the configuration file. The input: the
// length of the name (1 byte), the name as the user wrote it, then the bytes of
// \KLOG\KLOG.CFG. The current directory is WORK.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "names/config_lookup.h"
#include "tests/unit/fake_host.h"

using namespace tamsel;
using namespace tamsel::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes in(data, size);
  std::string name(in.Take(in.Byte()));

  testing::HostScope scope;
  testing::FakeHost& host = scope.host();
  host.currentDirectory = "WORK";
  host.files[kConfigFileName].bytes = std::string(in.Rest());

  const std::string untouched = "\x01untouched";
  std::string logFileName = untouched;
  int found = LookUpLogName(name, &logFileName);

  Check(found == 0 || found == 1, "the lookup answers 0 or 1");
  Check(found == 1 || logFileName == untouched, "a name not found leaves the log name as it was");
  Check(host.OpenHandles() == 0, "the configuration file is closed after the lookup");
  return 0;
}
