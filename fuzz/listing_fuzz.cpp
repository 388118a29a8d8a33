// The whole listing of a log: the input is the log of \WORK\CUST.DAT, listed
// by `tamsel cust.dat /l`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"

using namespace tamsel;
using namespace tamsel::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing::recordManager.Reset();
  testing::HostScope scope;
  testing::FakeHost& host = scope.host();
  SetUpFiles(host);
  host.files["\\LOGS\\CUST.LOG"].bytes.assign(reinterpret_cast<const char*>(data), size);

  int status = Run({"cust.dat", "/l"});

  Check(status == 0 || status == 1, "a listing ends with status 0 or 1");
  Check(host.OpenHandles() == 0, "the log is closed at the end of the listing");
  Check(testing::recordManager.calls.empty(), "a listing calls no record manager");
  Check(ErrorLines(host.diagnostics) == NumberedMessages(scope.Output()) &&
            ErrorLines(host.diagnostics) ==
                static_cast<size_t>(
                    std::count(host.diagnostics.begin(), host.diagnostics.end(), '\n')),
        "while output works, standard error has a line for each error message and no other");
  testing::recordManager.Reset();
  return 0;
}
