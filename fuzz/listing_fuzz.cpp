// The listing of a log: the input is the log of \WORK\CUST.DAT, listed whole by
// `tamsel cust.dat /l` and from a begin entry on, taken from the input's last
// byte, by `tamsel cust.dat /l /b:M`. The slice, which passes the entries before
// M by measuring them, must show exactly the whole listing's blocks from M on
// and end as it ends, whatever the entries' layouts and wherever the log is
// damaged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"

using namespace tamsel;
using namespace tamsel::fuzzing;

namespace {

// A listing taken apart: its page header, each entry's block of three lines
// in order, and what follows the last block (the count line and the rest).
struct Parts {
  std::string header;
  std::vector<std::string> blocks;
  std::string end;
};

// False when `listing` (after the banner and the blank line) has no page header.
bool TakeApart(const std::string& listing, Parts* parts) {
  const size_t start = listing.find('\f');
  if (start == std::string::npos) return false;
  const size_t dashes = listing.find("\n-", start);
  Check(dashes != std::string::npos, "a page header ends in its line of dashes");
  const size_t first = listing.find('\n', dashes + 1) + 1;
  parts->header = listing.substr(start, first - start);
  size_t at = first;
  for (;;) {
    if (listing.compare(at, parts->header.size(), parts->header) == 0) {
      at += parts->header.size();
      continue;
    }
    // A block begins with its entry number, right-aligned in six places; the
    // count line with digits at once.
    if (at + 6 > listing.size() || listing[at] != ' ') break;
    size_t end = at;
    for (int line = 0; line < 3; ++line) end = listing.find('\n', end) + 1;
    parts->blocks.push_back(listing.substr(at, end - at));
    at = end;
  }
  parts->end = listing.substr(at);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing::recordManager.Reset();
  std::string whole;
  {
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
    whole = scope.Output();
  }

  const int64_t begin = 1 + (size > 0 ? data[size - 1] % 64 : 0);
  std::string slice;
  {
    testing::HostScope scope;
    testing::FakeHost& host = scope.host();
    SetUpFiles(host);
    host.files["\\LOGS\\CUST.LOG"].bytes.assign(reinterpret_cast<const char*>(data), size);
    const std::string option = "/b:" + std::to_string(begin);
    int status = Run({"cust.dat", "/l", option});
    Check(status == 0 || status == 1, "a slice ends with status 0 or 1");
    Check(host.OpenHandles() == 0, "the log is closed at the end of the slice");
    slice = scope.Output();
  }

  Parts parts;
  if (!TakeApart(whole, &parts)) {
    Check(slice == whole, "a log without a listing gives the same lines with /b:");
  } else {
    const size_t bannerAndBlank = whole.find('\f');
    std::string expected = whole.substr(0, bannerAndBlank) + parts.header;
    for (size_t k = static_cast<size_t>(begin); k <= parts.blocks.size(); ++k) {
      expected += parts.blocks[k - 1];
      if (k % 18 == 0) expected += parts.header;
    }
    std::string end = parts.end;
    // A log that ends cleanly before the begin entry says so after the count.
    const size_t entries = parts.blocks.size();
    const std::string success = "Operation successful \n\n";
    if (static_cast<size_t>(begin) > entries && end.size() >= success.size() &&
        end.compare(end.size() - success.size(), success.size(), success) == 0) {
      end.insert(end.size() - success.size(),
                 "The log ends after entry " + std::to_string(entries) +
                     ", before the begin entry " + std::to_string(begin) + "\n");
    }
    expected += end;
    Check(slice == expected, "a slice shows the whole listing's blocks from its begin entry on");
  }
  testing::recordManager.Reset();
  return 0;
}
