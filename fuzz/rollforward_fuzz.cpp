// The roll forward of one log into a record manager whose answers come from
// the input, on a host whose console and medium may fail. The input:
//
//   flags (1 byte)
//     bit 0  the command line gives /o:pw
//     bit 1  standard output is a terminal
//     bit 2  the owner typed at the prompt is the typed text repeated past 32768 characters
//     bit 3  standard output fails once `room` bytes have been written
//     bit 4  a stop signal (SIGINT) comes during record manager call number `stopAt`
//     bit 5  the medium has a bad byte at offset `badByte` of the log
//     bit 6  a read over the bad byte returns nothing (else the bytes before it)
//     bit 7  each record manager call sets the data length to `setLength`
//   room (2), stopAt (1), badByte (2), setLength (2)
//   ahead (1): 0, output is never handed ahead; else, on a terminal, a write
//     handed ahead takes at most (ahead - 1) * 64 bytes when it does not wait
//   count (1), then count % 32 statuses, one signed byte each; 0 once they run out
//   length (1), then that many bytes: what is typed at the owner prompt
//   the rest: the log of \WORK\CUST.DAT
//
// A status of 51 at an open makes the program ask for the owner name.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "replay/kvncall.h"
#include "run/run_state.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"

using namespace tamsel;
using namespace tamsel::fuzzing;

namespace {

constexpr size_t kDataBufferBytes = tamsel::kDataBufferSize + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputBytes in(data, size);
  uint8_t flags = in.Byte();
  uint16_t room = in.Word();
  uint8_t stopAt = in.Byte();
  uint16_t badByte = in.Word();
  uint16_t setLength = in.Word();
  uint8_t ahead = in.Byte();
  std::vector<int16_t> statuses;
  for (int count = in.Byte() % 32; count > 0; --count) {
    statuses.push_back(static_cast<int8_t>(in.Byte()));
  }
  std::string typed(in.Take(in.Byte()));

  testing::RecordingRecordManager& rm = testing::recordManager;
  rm.Reset();
  testing::HostScope scope;
  testing::FakeHost& host = scope.host();
  SetUpFiles(host);
  testing::FakeFile& log = host.files["\\LOGS\\CUST.LOG"];
  log.bytes = std::string(in.Rest());

  host.terminal = (flags & 0x02) != 0;
  if (ahead != 0) host.aheadTakes = (ahead - 1) * size_t{64};
  if (flags & 0x04) {
    std::string line = typed.empty() ? std::string("x") : typed;
    while (typed.size() <= tamsel::kDataBufferSize + 1) typed += line;
  }
  host.input = typed;
  if (flags & 0x08) {
    host.outputRoom = room;
    host.outputError = EPIPE;
  }
  bool stopping = (flags & 0x10) != 0;
  if (stopping) {
    rm.afterCall = [&host, stopAt] {
      if (testing::recordManager.calls.size() == static_cast<size_t>(stopAt) + 1) {
        host.stopSignal = SIGINT;
      }
    };
  }
  if (flags & 0x20) {
    log.badBytes.insert(badByte);
    log.badRead = (flags & 0x40) ? testing::BadRead::kNothing : testing::BadRead::kBytesBefore;
  }
  // A record manager never reports more data than the buffer it was handed holds.
  if (flags & 0x80) rm.setDataLength = setLength % kDataBufferBytes;
  rm.statuses.assign(statuses.begin(), statuses.end());

  std::vector<std::string> args{"cust.dat"};
  if (flags & 0x01) args.push_back("/o:pw");
  int status = Run(args);

  Check(status == 0 || status == 1 || (stopping && status == 128 + SIGINT),
        "a roll forward ends with status 0 or 1, or 130 when stopped");
  Check(host.OpenHandles() == 0, "the log is closed at the end of the roll forward");
  Check(OutputFailed() || host.inFlight.empty(), "output handed ahead is waited for at the end");
  Check((flags & 0x18) != 0 || ErrorLines(host.diagnostics) == NumberedMessages(scope.Output()),
        "unless output fails or a stop comes, standard error has a line for each error message");

  // The record manager: an open first; once one succeeds, the close comes last.
  const std::vector<testing::RecordedCall>& calls = rm.calls;
  bool opened = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    int16_t answer = i < statuses.size() ? statuses[i] : 0;
    if (!opened) {
      Check(calls[i].operation == kvncall::kOpen, "nothing reaches a data file before it is open");
      opened = answer == kvncall::kOk;
    }
  }
  Check(!opened || calls.back().operation == kvncall::kClose,
        "a data file that was opened is closed at the end");
  rm.Reset();
  return 0;
}
