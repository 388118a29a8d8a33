// The normalised form of a data file name. The input: the length of the current
// directory (1 byte; 255 makes the current directory fail), the current
// directory as the host reports it, then the name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "names/normalise.h"
#include "tests/unit/fake_host.h"

using namespace tamsel;
using namespace tamsel::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes in(data, size);
  uint8_t directoryLength = in.Byte();

  testing::HostScope scope;
  testing::FakeHost& host = scope.host();
  host.currentDirectoryFails = directoryLength == 255;
  host.currentDirectory = std::string(in.Take(directoryLength));
  std::string_view name = in.Rest();

  std::string normalised;
  int result = NormalisePath(name, &normalised);

  Check(result == 0, "normalisation never fails");
  Check(!normalised.empty() && normalised[0] == '\\', "a normalised name starts at the root");
  return 0;
}
