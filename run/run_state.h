// The one record that holds the state of a run, and the shared types. Every
// operation of the program works on `runState`. What is not the run's own is
// kept where it serves: the console keeps its output buffer, the configuration
// lookup its copy of the file, the name matcher its listings of directories,
// and the host its descriptors and the stop signal that came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "listing/entry_filter.h"
#include "log/log_format.h"
#include "platform/buffered_file.h"
#include "platform/text_file.h"
#include "replay/kvncall.h"

namespace tamsel {

class EntryForm;

enum RunMode : int16_t { SingleFile = 3, FileList = 4 };
enum RunAction : int16_t { RollForward = 1, Listing = 2 };

// The roll forward of one data file: no entry re-issued yet, some, or its log
// handled to its end or to its error.
enum FileStage : int16_t { NotChanged = 0, PartlyRolledForward = 1, Finished = 2 };

// Why a run of a list is refused whole instead of being taken as a name.
enum NameRefusal : int16_t {
  kNameAccepted = 0,
  kNameTooLong = 1,       // more than 255 name bytes in a row
  kNameWithHighByte = 2,  // a byte above 127 beside name bytes
  kNamePathTooLong = 3,   // with --root, its Linux path is above 255 bytes
};

// 0 for no error; 1 to 9 as numbered in messages.h.
using ErrorCode = int16_t;

constexpr size_t kDataBufferSize = 32768;  // data bytes; one more holds the NUL
constexpr size_t kDataFileNameSize = 256;  // at most 255 characters and the NUL
constexpr size_t kMaxOwnerNameLength = 32768;
// The most worker processes that --jobs=N asks for.
constexpr int kMaxJobs = 256;

// The current log entry. The reader decodes the head field by field; the data
// and the key are held in RunState's `data` and `key`.
struct LogEntry {
  int16_t operation;
  int8_t keyNumber;
  uint8_t position[logformat::kPositionSize];
  uint8_t unused[logformat::kHeadUnusedSize];
  uint16_t dataLength;
  int16_t keyLength;
};

struct RunState {
  RunMode mode;
  RunAction action;
  int16_t allFiles;
  ErrorCode errorCode;
  int16_t moreFiles;
  int16_t moreEntries;
  int16_t dataFileOpen;
  int16_t inTransaction;
  // Set when the end entry came inside a transaction, which is then aborted.
  int16_t endCutTransaction;
  int16_t mustDeriveLogName;
  // Why the list's last run was no name, or kNameAccepted.
  NameRefusal nameRefused;
  // Counted from 1; wide, so that counts and page breaks stay right in long logs.
  int64_t entryNumber;
  // The entries a run handles: those from beginEntry (a listing only) to
  // endEntry; 0 for the log's first and last.
  int64_t beginEntry;
  int64_t endEntry;
  // The entry whose begin transaction opened the transaction in progress.
  int64_t transactionBegin;
  // The worker processes of a list run (--jobs=N); 0 when not asked for, which,
  // like 1, runs in this process alone.
  int16_t jobs;
  // Where the number of the last entry re-issued without a refusal is kept for
  // a watcher in another process, which learns it also after this one died;
  // null while none watches.
  volatile int64_t* appliedWatch;

  char dataFileName[kDataFileNameSize];
  uint16_t dataFileNameLength;
  std::string listFileName;
  TextFile listFile;
  // Names are never shortened: a log file name is held whole, however long.
  std::string logFileName;
  BufferedFile logFile;
  // errno of the last failed open, whose text message 2 shows; of the last
  // failed read of the log, which standard error names beside message 4.
  int openError;
  int readError;
  // Set while the data file is finished: its abort and its close.
  bool finishingDataFile;

  std::unique_ptr<char[]> ownerName;  // ownerNameLength bytes, no terminator
  uint16_t ownerNameLength;

  int16_t lastStatus;
  uint8_t logHeader[logformat::kHeaderCheckedSize];
  LogEntry entry;
  uint8_t data[kDataBufferSize + 1];
  uint8_t key[kvncall::kKeyBufferSize];
  uint8_t positionBlock[kvncall::kPositionBlockSize];

  // Where the entry read last begins in the log, and how many of its bytes,
  // head to trailer, the log holds.
  uint64_t entryOffset;
  uint64_t entrySize;
  // Set for a form that shows every byte of the log: the reader then reads the
  // header's unused bytes, and each entry's skipped block and trailer, into
  // these instead of passing them.
  int16_t keepPassedBytes;
  // Set when nothing looks at an entry's data and key, only at their lengths:
  // an entry that lies whole in the read-ahead buffer is then not copied from
  // there, and data and key hold what they held.
  int16_t leaveEntryBytes;
  uint8_t headerRest[logformat::kHeaderUnusedSize];
  uint16_t headerRestLength;
  uint8_t skipped[logformat::kMaxSkipLength];
  uint16_t skippedLength;
  uint8_t trailer[logformat::kTrailerSize];
  uint16_t trailerLength;

  // The listing's forms and filters, from the long options.
  bool jsonForm;
  bool statsForm;
  EntryFilter filter;
  // The long options seen, one bit each, and the first filter among them.
  uint16_t longOptionsGiven;
  const char* firstFilter;
  // Why a long option was refused (kUsageLongOption).
  std::string usageDetail;
  // The form of the run's listing, chosen once the command line is read.
  EntryForm* form;

  // Set once any error message has been printed; decides the exit status.
  bool errorReported;
  // The signal that stopped the run before its work was done, or 0.
  int stopSignal;
  // How far the roll forward of the data file begun last, named as the user
  // wrote it, had come: what the line on a stop says of it.
  std::string currentFileName;
  FileStage fileStage;
  // Set when a stop left data files of the list unhandled.
  bool filesLeft;

  // Set by --quiet: no progress lines.
  bool quiet;
  // The --root=DIR argument, or nullptr; with it, the Linux path of the data
  // file in hand, which the record manager is handed in place of its name.
  const char* rootOption;
  std::string dataFilePath;
  // What the reading of the command line has to say on standard error once it
  // is accepted: whole lines.
  std::string commandLineNotes;

  // Why the command line was refused (a UsageReason), and the argument that was.
  int16_t usageReason;
  const char* usageArgument;
  std::string usageNote;
  // errno of the last lookup that could not read the configuration file, 0
  // when it was read; and whether that has been said on standard error.
  int configError;
  bool configErrorReported;
};

extern RunState runState;

// Records `code` as the reason of a failure and gives the failure result, -1.
inline int Fail(ErrorCode code) {
  runState.errorCode = code;
  return -1;
}

// Puts every field back to zero, as at the start of the process.
void ResetRunState();

// Empties a NUL-terminated buffer: zeroes its bytes from the start up to the
// first NUL or `limit` bytes, whichever comes first.
void ClearString(void* buffer, size_t limit);

}  // namespace tamsel
