// Every text the program prints, apart from the listing and the line on a
// failed standard output (platform/console.h), is here: the messages, and the
// fixed texts that the other parts print where they arise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

// Error codes and what sets them.
enum : int16_t {
  kErrUsage = 1,          // the command line is wrong
  kErrOpen = 2,           // a list file or log file cannot be opened
  kErrUnexpectedEof = 3,  // a log entry is cut short, or its skip fails
  kErrIo = 4,             // a read of the log fails
  kErrNoHeader = 5,       // the log is shorter than its checked header
  kErrBadHeader = 6,      // the log's header is not the accepted one
  kErrRecordManager = 7,  // the record manager refused an operation
  kErrNotConfigured = 8,  // the configuration file names no log for a data file
  kErrDataTooLong = 9,    // a log entry's data length is above 32768
};

// Why a command line is refused: said on standard error after the usage line.
enum UsageReason : int16_t {
  kUsageNoArgument = 0,
  kUsageTooMany,      // usageArgument: the first one too many
  kUsageOptionFirst,  // an option where the data file belongs
  kUsageRootName,     // a name from the root, written with slashes
  kUsageNameTooLong,  // a data file or list file name above 255 characters
  kUsageUnknownOption,
  kUsageOwnerForm,            // /o without its colon
  kUsageTwice,                // an option given a second time
  kUsageOwnerTooLong,         // an owner name above 32768 characters
  kUsageEntryWithList,        // /b: or /e: with @list or /a
  kUsageBeginWithoutListing,  // /b: for a roll forward
  kUsageBeginAboveEnd,
  kUsageBadEntryNumber,
  kUsageUnknownLongOption,
  kUsageRootForm,            // --root without its folder
  kUsageRootFolder,          // usageNote says why the folder cannot serve; no usage line
  kUsageOutsideRoot,         // a Linux path outside the --root folder
  kUsagePathTooLong,         // with --root, the data file's Linux path is above 255 bytes
  kUsageLongOption,          // a long option of a listing refused; usageDetail says why
  kUsageJobsWithSingleFile,  // --jobs=N with one data file
  kUsageBadJobs,             // --jobs without a number from 1 to 256
  kUsageJobsWithStats,       // --jobs=N above 1 with --stats
};

// Fixed texts.
inline constexpr char kUsage[] =
    "Usage: tamsel {<Korvane file name> | @<list file> | /a} [/l] [/o:owner name]\n";
inline constexpr char kSecondForm[] =
    "       tamsel <Korvane file name> /l [/b:M] [/e:N]    (a part of the log)\n"
    "       tamsel <Korvane file name> [/e:N] [/o:owner name]\n";
inline constexpr char kOptions[] =
    "  /l                  list the log instead of rolling forward\n"
    "  /o:NAME             the owner name that opens the data file\n"
    "  /e:N                handle entries 1 to N of the log only\n"
    "  /b:M                with /l: list from entry M on\n"
    "  --quiet             print no progress lines\n"
    "  --root=DIR          the Linux folder that stands for the root of the drive\n"
    "  --json              the log as JSON Lines, one object a line\n"
    "  --stats             a summary: entries and bytes by operation, transactions\n"
    "  --op=LIST           only these operations (names or codes, comma-separated)\n"
    "  --key-number=K      only entries of key number K\n"
    "  --transaction=B     only the transaction begun at entry B\n"
    "  --position=HEX      only updates and deletes of the record at these 4 bytes\n"
    "  --contains=TEXT     only entries whose data or key holds TEXT\n"
    "  --contains-hex=HEX  only entries whose data or key holds these bytes\n"
    "  --jobs=N            with @list or /a: handle the data files on N worker processes\n"
    "  --help              print this text; --version: print the version\n";
inline constexpr char kExitStatuses[] =
    "Exit status: 0 when no error was printed, 1 when one was or the command line was\n"
    "refused, 128+N when signal N stopped the run (141: the reader of a listing went\n"
    "away), 255 for an internal error.\n";
inline constexpr char kManualPage[] = "See the manual page tamsel(1).\n";
inline constexpr char kOwnerPrompt[] = "*** Invalid owner, enter correct owner: ";
inline constexpr char kProgramError[] = "Program Error\n";
inline constexpr char kOutOfMemory[] = "\n*** Not enough of memory. Tamsel stop\n";

// Operation messages.
enum : int16_t { kMsgCount = 0, kMsgPageHeader = 1, kMsgSuccess = 2, kMsgStart = 3 };

// The three banner lines.
void PrintBanner();
// Takes the character set of the user's locale for the banner's sign, where it
// has one; under the C or POSIX locale, or where the sign has no form in it,
// the banner keeps the byte of the console code page.
void UseConsoleCharset();

// What `tamsel --help` and `tamsel --version` print.
void PrintHelp();
void PrintVersion();

// Prints the message of error `code`, with `name` for its %s. A code outside 1
// to 9 is an internal error that ends the process with status 255. The usage
// line is followed on standard error by why the command line was refused;
// message 8, the first time in a run that the configuration file could not be
// read, by that file's name and the reason.
void PErrMsg(int16_t code, const char* name);
// As PErrMsg; with `diagnose` the message also gets its line on standard
// error: the name, the Linux path it leads to, and the reason in words.
void PrintErrorMessage(int16_t code, const char* name, bool diagnose);

// A byte as a line on standard error shows it: control characters and DEL as
// '?', so that the line stays one line.
char OnOneLine(char byte);
// An argument as such a line shows it: in quotes, on one line, its first
// kLongNameShown bytes and "..." when it is longer.
std::string ShownArgument(std::string_view argument);

// The line on standard error that says why the command line was refused, from
// usageReason and usageArgument (and the entry numbers).
std::string UsageReasonLine();

// The line on standard error for an argument of which only the start is read:
// `argument`, what it is read as, and the tail that is ignored.
std::string IgnoredTailLine(const char* argument, const char* readAs, const char* ignored);

// Says on standard error that a listed data file's Linux path, below the root
// folder, is too long to hand to the record manager; it counts as an error.
void PPathTooLongMsg(const char* listFileName, const char* name);

// Writes what the reading of the command line noted (commandLineNotes) to
// standard error, after what standard output holds so far.
void PCommandLineNotes();

// Says on standard error that no owner name could be read at the prompt: the
// input ended.
void POwnerNotReadMsg();

// Prints operation message `code`; a code outside 0 to 3 is an internal error
// that ends the process with status 255.
void POpMsg(int16_t code, const char* dataFileName, const char* logFileName, int64_t count);

// Reports the list file that could not be opened (message 2); for /a, the
// configuration file, which standard error then names as such.
void PListNotOpenedMsg();

// How many bytes of a refused run of a list its message shows.
constexpr size_t kLongNameShown = 40;

// Reports a run of the list file `listFileName` that is refused as a name
// (`reason`, a NameRefusal): too long, or with a byte above 127 beside name
// bytes. `head` is the run's first bytes, at most kLongNameShown and one more;
// it counts as an error.
void PRefusedNameMsg(int16_t reason, const char* listFileName, const char* head);

// Says that the end entry `endEntry` cut the transaction begun at entry
// `begun`, and whether its abort undid it (`undone`) or the data file must be
// restored.
void PStoppedInTransactionMsg(int64_t endEntry, int64_t begun, bool undone);

// Says that the log ended after entry `last`, before the `which` ("begin" or
// "end") entry `entry` that the command line asked for.
void PLogEndedEarlyMsg(int64_t last, const char* which, int64_t entry);

// Says on standard error that a stop signal cut the run short; for a roll
// forward, what became of the data file in hand and whether listed ones were left.
void PStopMsg();

// The lines on standard error of a list run on worker processes (--jobs=N).
// A data file that a stop left: rolled forward up to entry `last` (`changed`),
// or not changed at all.
void PStoppedPartWayMsg(const std::string& name, bool changed, int64_t last);
// The listed data files that a stop (`stopped`), or the end of every worker
// process, left unstarted, separated by blanks.
void PNotStartedMsg(const std::string& names, bool stopped);
// The worker process of the data file `name` ended in the middle of it, by
// `signal` (0: it exited), after entry `last` had been applied.
void PWorkerEndedMsg(const std::string& name, int signal, int64_t last);
// The report of the data file `name` could not be kept for its turn (`error`,
// an errno value); the data file itself was handled to its end.
void PReportLostMsg(const std::string& name, int error);
// No worker process could be started (`error`, an errno value).
void PNoWorkersMsg(int error);

// Prints `text`, then ends the process at once with status 255.
[[noreturn]] void StopProgram(const char* text);

}  // namespace tamsel
