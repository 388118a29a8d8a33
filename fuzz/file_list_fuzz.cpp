// The data files of a list run. The input:
//
//   flags (1 byte)
//     bit 0  the run is `tamsel /a`, and the rest of the input is the
//            configuration file itself; otherwise it is `tamsel @list.txt`, and
//            the rest is list.txt up to its first NUL byte, then the
//            configuration file (that of SetUpFiles when the rest has no NUL)
//     bit 1  the run lists the logs (/l) instead of rolling forward
//     bit 2  standard output fails once 32 * `room` bytes have been written
//     bit 3  a stop signal (SIGINT) comes with read number `stopAt` of any file
//   room (1), stopAt (1)
//   the rest, as bit 0 says
//
// The logs that SetUpFiles puts in place are there to be found; every record
// manager call succeeds. Every data file opened is a whole run of name bytes of
// the list (for /a the part of an entry before its '='): a run too long to be a
// name, or one with a byte above 127, is never cut into names.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "names/config_lookup.h"
#include "replay/kvncall.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"

using namespace tamsel;
using namespace tamsel::fuzzing;

namespace {

// The data file names that the list `text` holds whole: its runs between
// blanks up to the end of its contents that are names, of name bytes only and
// as long as a name can be.
std::set<std::string> WholeNames(std::string_view text, bool allFiles) {
  std::set<std::string> names;
  std::string run;
  bool highByte = false;
  auto take = [&] {
    if (!run.empty() && run.size() <= 255 && !highByte)
      names.insert(allFiles ? run.substr(0, run.find('=')) : run);
    run.clear();
    highByte = false;
  };
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == 26) break;
    if (byte <= 32) {
      take();
    } else if (byte >= 128) {
      highByte = true;
    } else {
      run += c;
    }
  }
  take();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes in(data, size);
  uint8_t flags = in.Byte();
  bool allFiles = (flags & 0x01) != 0;
  bool listing = (flags & 0x02) != 0;
  bool outputFails = (flags & 0x04) != 0;
  bool stopping = (flags & 0x08) != 0;
  size_t room = size_t{32} * in.Byte();
  long stopAt = in.Byte();

  testing::RecordingRecordManager& rm = testing::recordManager;
  rm.Reset();
  testing::HostScope scope;
  testing::FakeHost& host = scope.host();
  SetUpFiles(host);
  std::string_view rest = in.Rest();
  std::set<std::string> wholeNames =
      WholeNames(rest.substr(0, allFiles ? rest.size() : rest.find('\0')), allFiles);
  if (allFiles) {
    host.files[kConfigFileName].bytes = std::string(rest);
  } else {
    size_t end = rest.find('\0');
    host.files["list.txt"].bytes = std::string(rest.substr(0, end));
    if (end != std::string_view::npos) {
      host.files[kConfigFileName].bytes = std::string(rest.substr(end + 1));
    }
  }
  if (outputFails) {
    host.outputRoom = room;
    host.outputError = ENOSPC;
  }
  if (stopping) {
    host.afterRead = [&host, stopAt](long reads) {
      if (reads == stopAt) host.stopSignal = SIGINT;
    };
  }

  std::vector<std::string> args{allFiles ? "/a" : "@list.txt"};
  if (listing) args.push_back("/l");
  int status = Run(args);

  Check(status == 0 || status == 1 || (stopping && status == 128 + SIGINT),
        "a list run ends with status 0 or 1, or 130 when stopped");
  Check(host.OpenHandles() == 0, "every file of a list run is closed at its end");
  // Standard error says, once in a run, that the configuration file could not
  // be read, and names each error; anything else only when output fails or a
  // stop comes.
  int configLines = 0;
  for (size_t at = 0; at < host.diagnostics.size();) {
    size_t end = host.diagnostics.find('\n', at);
    std::string_view line = std::string_view(host.diagnostics).substr(at, end - at);
    bool config =
        line.rfind("tamsel: cannot read the configuration file /KLOG/KLOG.CFG: ", 0) == 0 ||
        line ==
            "tamsel: /a reads the data files from the configuration file "
            "/KLOG/KLOG.CFG, which cannot be opened";
    configLines += config ? 1 : 0;
    at = end == std::string::npos ? host.diagnostics.size() : end + 1;
  }
  Check(configLines <= 1, "an unreadable configuration file is said once");
  Check(outputFails || stopping || ErrorLines(host.diagnostics) == NumberedMessages(scope.Output()),
        "unless output fails or a stop comes, standard error has a line for each error message, "
        "and the configuration file's");
  size_t opens = 0;
  size_t closes = 0;
  for (const testing::RecordedCall& c : rm.calls) {
    opens += c.operation == kvncall::kOpen ? 1 : 0;
    closes += c.operation == kvncall::kClose ? 1 : 0;
    Check(c.operation != kvncall::kOpen || wholeNames.count(c.key) == 1,
          "every data file opened is named whole in the list");
  }
  Check(!listing || rm.calls.empty(), "a listing calls no record manager");
  Check(opens == closes, "every data file opened is closed");
  rm.Reset();
  return 0;
}
