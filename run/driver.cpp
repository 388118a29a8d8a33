#include "run/driver.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>

#include "listing/consumer.h"
#include "listing/entry_stream.h"
#include "log/log_reader.h"
#include "names/file_list.h"
#include "platform/console.h"
#include "platform/host.h"
#include "replay/replay.h"
#include "run/command_line.h"
#include "run/long_options.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "run/workers.h"

namespace tamsel {
namespace {

// A roll forward shows its count before entries 1, 11, 21, ...
constexpr int kProgressInterval = 10;

// How the log of the data file in hand ended, once the reading has stopped.
LogEnd EndOfLog(LogEndKind kind, bool started) {
  const RunState& rs = runState;
  LogEnd end;
  end.kind = rs.errorCode != 0 ? LogEndKind::kError : kind;
  end.entries = started ? rs.entryNumber - 1 : 0;
  end.error = rs.errorCode;
  end.offset = started ? rs.entryOffset : 0;
  end.started = started;
  return end;
}

}  // namespace

// Takes listed names until one is configured or the list ends; each name that
// is not configured, and each run refused as a name, is reported and skipped.
void FetchListedFile() {
  RunState& rs = runState;
  do {
    rs.errorCode = 0;
    NextListedFile();
    if (rs.nameRefused == kNamePathTooLong) {
      PPathTooLongMsg(rs.listFileName.c_str(), rs.dataFileName);
    } else if (rs.nameRefused != kNameAccepted) {
      PRefusedNameMsg(rs.nameRefused, rs.listFileName.c_str(), rs.dataFileName);
    } else if (rs.errorCode != 0) {
      PErrMsg(rs.errorCode, rs.dataFileName);
    }
    if (rs.errorCode != 0 || rs.nameRefused != kNameAccepted) rs.form->NotHandled();
  } while ((rs.errorCode != 0 || rs.nameRefused != kNameAccepted) && rs.moreFiles == 1);
}

namespace {

// True when a stop signal has come; the run then stops where it stands. Once
// all work is done, a stop changes nothing: NextFile, which asks after every
// listed data file, forgets one that finds no data file left after a finished
// one, and after the last data file the run asks again only when the stop cut
// the wait for its output short.
bool StopRequested() {
  RunState& rs = runState;
  if (rs.stopSignal == 0) rs.stopSignal = TheHost().StopSignal();
  return rs.stopSignal != 0;
}

// A listing is nothing but its output: once that fails, there is no point in
// reading on. A roll forward goes on, since the data files matter more.
bool ListingCut() {
  if (runState.action != Listing) return false;
  bool stopped = StopRequested();
  return stopped || OutputFailed();
}

void NextFile() {
  RunState& rs = runState;
  if (rs.mode != FileList) {
    rs.moreFiles = 0;
  } else if (StopRequested()) {
    // Nothing more is handled or reported; the list is read only to learn
    // whether data files were left. A stop that came when none was left, after
    // the last one was finished, has cut nothing short.
    rs.errorCode = 0;
    NextListedFile();
    rs.filesLeft = rs.moreFiles == 1;
    rs.moreFiles = 0;
    if (!rs.filesLeft && rs.fileStage == Finished) rs.stopSignal = 0;
  } else {
    FetchListedFile();
    rs.moreEntries = 1;
  }
}

// How many entries a listing handles between two looks for a stop or a failed
// output: a power of two.
constexpr int64_t kCutLookInterval = 64;
// How many entries a listing passes where they lie between two looks: a power
// of two and a multiple of kCutLookInterval, so that the entry after them is
// looked at.
constexpr int64_t kPassLookInterval = 1024;
static_assert((kPassLookInterval & (kPassLookInterval - 1)) == 0 &&
              kPassLookInterval % kCutLookInterval == 0);

// How many entries a listing passes at a time before it looks for a stop.
constexpr int64_t kSkipBatch = 4096;

// Passes the entries of a listing before its begin entry; after them, or at
// the end of the log or an error among them, entryNumber is the next one.
// Returns false when a stop or a failed output cut the listing.
bool SkipToBeginEntry() {
  RunState& rs = runState;
  while (rs.entryNumber < rs.beginEntry && rs.moreEntries == 1 && rs.errorCode == 0) {
    if (ListingCut()) return false;
    int64_t batch = std::min(rs.beginEntry - rs.entryNumber, kSkipBatch);
    int64_t skipped = SkipLogEntries(batch);
    rs.entryNumber += skipped;
  }
  return true;
}

// Makes the data file named in dataFileName the one a stop line speaks of.
void TakeUpDataFile() {
  RunState& rs = runState;
  rs.currentFileName.assign(rs.dataFileName);
  rs.fileStage = NotChanged;
}

// Everything of one data file up to the end of its log, which it leaves open:
// true when the data file is to be finished, false when a listing was cut.
bool WorkThroughLog() {
  RunState& rs = runState;
  const char* dataName = rs.dataFileName;
  EntryForm& form = *rs.form;

  if (OpenLogFile() != 0) {
    const LogEnd end = EndOfLog(LogEndKind::kError, false);
    form.Summarize(end);
    PErrMsg(rs.errorCode, rs.logFileName.c_str());
    form.Close(end);
    return true;
  }
  // Entries before the begin entry are passed unread unless the form or a
  // filter needs their transactions: then they are read and not shown.
  const bool passUnread = form.PassesUnreadEntries() && rs.filter.transaction == 0;
  EntryStream stream;
  stream.Begin(&form, passUnread ? 0 : rs.beginEntry);
  if (rs.action == Listing) {
    form.Start();
  } else {
    POpMsg(kMsgStart, dataName, rs.logFileName.c_str(), 0);
    OpenDataFile();
  }
  if (rs.action == Listing && rs.errorCode == 0 && passUnread && !SkipToBeginEntry()) {
    form.Close(EndOfLog(LogEndKind::kStopped, true));
    return false;
  }
  if (rs.errorCode == 0 && rs.stopSignal == 0 && rs.moreEntries == 1) ReadLogEntry();
  // Set once the end entry has been handled: nothing after it is read.
  bool endReached = false;
  // Entries that a listing form need not see in runState are passed where
  // they lie, between two looks for a cut.
  const bool takeBuffered = rs.action == Listing && (rs.filter.any || form.TakesBuffered());
  while (rs.moreEntries == 1 && rs.errorCode == 0) {
    if (rs.action == RollForward) {
      // No further entry once a stop was asked for: the data file is finished
      // as after an error, with what was applied so far.
      if (StopRequested()) break;
      if ((rs.entryNumber - 1) % kProgressInterval == 0 && !rs.quiet) {
        POpMsg(kMsgCount, dataName, rs.logFileName.c_str(), rs.entryNumber - 1);
      }
      rs.fileStage = PartlyRolledForward;
      ApplyEntry();
      if (rs.appliedWatch != nullptr && rs.errorCode == 0) *rs.appliedWatch = rs.entryNumber;
    } else if (rs.action == Listing) {
      // A stop or a failed output is looked for every few entries: a look
      // costs more than the handling of an entry of some forms.
      if ((rs.entryNumber & (kCutLookInterval - 1)) == 1 && ListingCut()) {
        form.Close(EndOfLog(LogEndKind::kStopped, true));
        return false;
      }
      stream.Take(rs.entryNumber);
    } else {
      StopProgram(kProgramError);
    }
    if (rs.errorCode == 0) {
      if (rs.entryNumber == rs.endEntry) {
        endReached = true;
        ++rs.entryNumber;
        break;
      }
      if (takeBuffered) {
        // Up to the entry before a look. A pass of entries where they lie
        // looks less often: an entry read between two passes costs more than
        // the handling of the many entries of a pass.
        int64_t count = -rs.entryNumber & (kPassLookInterval - 1);
        if (rs.endEntry != 0) count = std::min(count, rs.endEntry - rs.entryNumber);
        if (count > 0) rs.entryNumber += form.TakeBuffered(stream, rs.entryNumber + 1, count);
        if (rs.entryNumber == rs.endEntry) {
          endReached = true;
          ++rs.entryNumber;
          break;
        }
      }
      ReadLogEntry();
      ++rs.entryNumber;
    }
  }
  // Ended by its log, not by a stop: whatever comes now, the data file is done.
  if (rs.moreEntries == 0 || rs.errorCode != 0 || endReached) rs.fileStage = Finished;
  const LogEnd end = EndOfLog(endReached ? LogEndKind::kEndEntry : LogEndKind::kClean, true);
  form.Summarize(end);
  if (rs.errorCode == 0) {
    const int64_t last = rs.entryNumber - 1;
    if (endReached && rs.action == RollForward && rs.inTransaction != 0) {
      // Said once the abort has answered, which decides what can be said.
      rs.endCutTransaction = 1;
    } else if (!endReached && rs.moreEntries == 0 && rs.beginEntry > last) {
      PLogEndedEarlyMsg(last, "begin", rs.beginEntry);
    } else if (!endReached && rs.moreEntries == 0 && rs.endEntry > last) {
      PLogEndedEarlyMsg(last, "end", rs.endEntry);
    }
  }
  if (rs.errorCode != 0) PErrMsg(rs.errorCode, rs.logFileName.c_str());
  form.Close(end);
  return true;
}

// Every data file of a command line that was accepted.
void HandleFiles() {
  RunState& rs = runState;
  if (rs.mode == FileList && OpenFileList() != 0) {
    PListNotOpenedMsg();
    return;
  }
  if (rs.mode == FileList) FetchListedFile();
  bool begun = false;
  while (rs.moreFiles == 1 && !ListingCut()) {
    if (StopRequested()) {
      if (begun) {
        rs.filesLeft = true;  // the one fetched
      } else {
        // Stopped before the first data file: that one was not changed.
        TakeUpDataFile();
        NextFile();
      }
      break;
    }
    begun = true;
    HandleDataFile();
    NextFile();
  }
  if (rs.mode == FileList) CloseTextFile(&rs.listFile);
  if (rs.stopSignal == 0) rs.form->EndRun();
}

}  // namespace

FileOutcome HandleDataFile() {
  RunState& rs = runState;
  Print("\n");
  rs.inTransaction = 0;
  rs.endCutTransaction = 0;
  rs.lastStatus = 0;
  rs.dataFileOpen = 0;
  rs.entryNumber = 1;
  TakeUpDataFile();
  if (rs.mustDeriveLogName == 1 && rs.allFiles == 1) DeriveLogName();
  const bool finish = WorkThroughLog();
  // What was opened is closed here: the log, then the data file, which a data
  // file that was never opened leaves alone.
  CloseBufferedFile(&rs.logFile);
  if (!finish) return FileOutcome::kListingCut;
  if (rs.action == RollForward) FinishDataFile();
  if (rs.errorCode == 0 && rs.stopSignal == 0) rs.form->Succeed();
  if (rs.stopSignal != 0 && rs.fileStage != Finished) return FileOutcome::kStopped;
  return rs.errorCode != 0 ? FileOutcome::kError : FileOutcome::kDone;
}

int RunTamsel(int argc, const char* const* argv) {
  RunState& rs = runState;
  // Asked alone, help and version are answered before anything else; as part
  // of a longer command line they are read as any other argument.
  if (argc == 2) {
    std::string_view only = argv[1];
    if (only == "--help" || only == "-h" || only == "--version") {
      only == "--version" ? PrintVersion() : PrintHelp();
      FlushOutput();
      return OutputFailed() ? 1 : 0;
    }
  }
  rs.ownerName.reset();
  rs.moreFiles = 1;
  rs.moreEntries = 1;
  rs.errorCode = 0;
  // Standard output of JSON holds nothing else; a refused command line still
  // shows the banner and the usage line.
  const bool json = AsksForJson(argc, argv);
  if (!json) PrintBanner();
  rs.commandLineNotes.clear();
  bool listing = false;
  if (ParseCommandLine(argc, argv) != 0) {
    if (json) PrintBanner();
    PErrMsg(rs.errorCode, argc > 1 ? argv[1] : "");
  } else {
    listing = rs.action == Listing;
    QuietWhenReaderGoes(listing);
    PCommandLineNotes();
    rs.form = &ChosenForm();
    rs.keepPassedBytes = rs.form->ShowsEveryByte() ? 1 : 0;
    // A roll forward hands every entry's bytes on; a listing form that counts
    // entries only needs them for a search.
    rs.leaveEntryBytes = rs.action == Listing && !rs.form->ReadsEntryBytes() &&
                                 rs.filter.contains.empty() && rs.filter.containsHex.empty()
                             ? 1
                             : 0;
    if (rs.jsonForm) DivertText(true);
    if (rs.jobs > 1) return RunOnWorkers();
    HandleFiles();
  }
  FlushOutput();
  // A stop that ended the wait for a reader has cut the output short.
  if (OutputError() == kStoppedWaiting) StopRequested();
  if (rs.stopSignal != 0) {
    PStopMsg();
    return 128 + rs.stopSignal;
  }
  // A listing whose reader went away ends as a program that SIGPIPE ended.
  if (listing && OutputError() == EPIPE) return 128 + SIGPIPE;
  // A listing or a progress report that never arrived is no success.
  return rs.errorReported || OutputFailed() ? 1 : 0;
}

}  // namespace tamsel
