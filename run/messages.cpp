#include "run/messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "listing/listing.h"
#include "platform/console.h"
#include "platform/host.h"
#include "run/run_state.h"

namespace tamsel {

void PrintBanner() {
  PrintFormat(
      "Korvane Roll Forward Version 5.10 %c \n"
      "Made by the tamsel developers\n"
      "\n",
      0xE1);
}

void PrintHelp() {
  Print(kUsage);
  Print(kOptions);
  Print(kManualPage);
}

void PrintVersion() { Print("tamsel " TAMSEL_VERSION "\n"); }

void PStopMsg() {
  RunState& rs = runState;
  Host& host = TheHost();
  if (rs.action == Listing) {
    host.WriteDiagnostic("tamsel: interrupted\n");
    return;
  }
  const std::string& name = rs.currentFileName;
  switch (rs.fileStage) {
    case NotChanged:
      host.WriteDiagnostic("tamsel: interrupted: " + name + " was not changed\n");
      break;
    case PartlyRolledForward:
      host.WriteDiagnostic("tamsel: interrupted: " + name +
                           " is rolled forward only in part; restore its backup before you roll "
                           "forward again\n");
      break;
    case Finished:
      host.WriteDiagnostic("tamsel: interrupted after " + name + " was finished\n");
      break;
  }
  if (rs.filesLeft) {
    host.WriteDiagnostic("tamsel: the data files listed after " + name + " were not handled\n");
  }
}

void StopProgram(const char* text) {
  Print(text);
  FlushOutput();
  exit(255);
}

void PErrMsg(int16_t code, const char* name) {
  switch (code) {
    case kErrUsage:
      Print(kUsage);
      break;
    case kErrOpen:
      PrintFormat("Unable to open %s %s\n\n\n", name, strerror(runState.openError));
      break;
    case kErrUnexpectedEof:
      PrintFormat("Unexpected EOF encountered in %s Tamsel stop!\n\n", name);
      break;
    case kErrIo:
      PrintFormat("Error occures during the IO operation of %s\n\n", name);
      break;
    case kErrNoHeader:
      PrintFormat("No Header in %s\n\n", name);
      break;
    case kErrBadHeader:
      PrintFormat("Incorrect header syntax in %s\n\n", name);
      break;
    case kErrRecordManager:
      PrintFormat("Korvane error: Operation code: %3d bStatus code: %3d\n\n",
                  runState.entry.operation, runState.lastStatus);
      break;
    case kErrNotConfigured:
      PrintFormat("\nNo Korvane file %s in the KLOG.CFG file\n\n", name);
      break;
    case kErrDataTooLong:
      PrintFormat("Record(s) length over 32k bytes in %s\n\n", name);
      break;
    default:
      StopProgram("program wrong\n");
  }
  runState.errorReported = true;
  FlushOnTerminal();
}

void PLongNameMsg(const char* listFileName, const char* head) {
  static_assert(kLongNameShown == 40, "the format shows 40 bytes");
  PrintFormat("\nName longer than 255 characters in %s: %.40s...\n\n", listFileName, head);
  runState.errorReported = true;
  FlushOnTerminal();
}

void PStoppedInTransactionMsg(int64_t endEntry, int64_t begun) {
  PrintFormat("Stopped after entry %lld: the transaction begun at entry %lld is undone\n",
              static_cast<long long>(endEntry), static_cast<long long>(begun));
  FlushOnTerminal();
}

void PLogEndedEarlyMsg(int64_t last, const char* which, int64_t entry) {
  PrintFormat("The log ends after entry %lld, before the %s entry %lld\n",
              static_cast<long long>(last), which, static_cast<long long>(entry));
  FlushOnTerminal();
}

void POpMsg(int16_t code, const char* dataFileName, const char* logFileName, int64_t count) {
  switch (code) {
    case kMsgCount: {
      // One reservation, so that the line goes out in one write.
      constexpr std::string_view kText = " entries have been processed \r";
      char* out = PutDecimal(ReservePrint(kMaxDecimalSize + kText.size()), count);
      CommitPrint(std::copy(kText.begin(), kText.end(), out));
      FlushProgress();
      break;
    }
    case kMsgPageHeader:
      PrintPageHeader(dataFileName, logFileName);
      break;
    case kMsgSuccess:
      Print("Operation successful \n\n");
      FlushOnTerminal();
      break;
    case kMsgStart:
      PrintFormat("%s roll forward in progress\naccording to %s\n\n", dataFileName, logFileName);
      FlushOnTerminal();
      break;
    default:
      StopProgram("Pgm error in POpMsg\n");
  }
}

}  // namespace tamsel
