/*
 * Turns the state of a run, read largely from the shared runState, into the texts the user sees.
 * Print and PrintFormat fill the buffered standard output, while WriteDiagnostic writes standard
 * error, so functions that may have output pending call FlushOutput first to keep the two in
 * order. Numbered errors go through PrintErrorMessage, which prints the message, sets
 * errorReported for the exit status and then adds the line that ErrorLine builds; a refused
 * command line gets its line from UsageReasonLine instead. Codes that no case handles in the
 * printing functions end the process through StopProgram.
 */
#include "run/messages.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "listing/consumer.h"
#include "listing/listing.h"
#include "names/config_lookup.h"
#include "names/normalise.h"
#include "platform/console.h"
#include "platform/host.h"
#include "run/long_options.h"
#include "run/run_state.h"

namespace tamsel {

namespace {

// The banner's sign, byte 0xE1 in the console code page 850; UseConsoleCharset
// puts it in the character set of the user's locale.
char bannerSign[8] = "\xE1";

}  // namespace

// Must run before PrintBanner to have an effect, since it works by overwriting bannerSign. Every
// early return and a failed conversion leave the byte 0xE1 there, so the banner has a sign to
// print in any case.
void UseConsoleCharset() {
  // Only the character type: the system's error texts stay as they are.
  const char* locale = setlocale(LC_CTYPE, "");
  // A null result means the locale in the environment could not be set. In the C and POSIX locales
  // the sign has no counterpart, so the console byte is kept.
  if (locale == nullptr || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0) return;
  // The target character set comes first in iconv_open and the source second; nl_langinfo answers
  // for the locale that setlocale has just put in force.
  iconv_t convert = iconv_open(nl_langinfo(CODESET), "CP850");
  if (convert == reinterpret_cast<iconv_t>(-1)) return;
  char in[] = "\xE1";
  // One byte smaller than bannerSign, so that the longest result iconv can write still leaves room
  // for the NUL. In UTF-8 the sign takes two bytes, which makes size 2 and puts the NUL at index
  // 2.
  char out[sizeof bannerSign - 1];
  char* inAt = in;
  char* outAt = out;
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  // The sign is replaced only after a whole conversion: no error, the one input byte consumed and
  // at least one byte written. A half-written result in `out` is thus not copied.
  if (iconv(convert, &inAt, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
      outAt > out) {
    size_t size = static_cast<size_t>(outAt - out);
    memcpy(bannerSign, out, size);
    bannerSign[size] = '\0';
  }
  iconv_close(convert);
}

void PrintBanner() {
  PrintFormat(
      "Korvane Roll Forward Version 5.10 %s \n"
      "Made by the tamsel developers\n"
      "\n",
      bannerSign);
}

void PrintHelp() {
  Print(kUsage);
  Print(kSecondForm);
  Print(kOptions);
  Print(kExitStatuses);
  Print(kManualPage);
}

void PrintVersion() { Print("tamsel " TAMSEL_VERSION "\n"); }

// Does not set errorReported. A listing changes no data file, so for it one plain line is enough
// and the file stage is not looked at.
void PStopMsg() {
  RunState& rs = runState;
  Host& host = TheHost();
  if (rs.action == Listing) {
    host.WriteDiagnostic("tamsel: interrupted\n");
    return;
  }
  const std::string& name = rs.currentFileName;
  // The stage decides what the user has to do: nothing for an unchanged file, a restore for one
  // that is partly rolled forward, since running the log again would re-issue entries that are
  // already applied.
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
  // Comes after the line on the file in hand and uses the same name, so that the two lines
  // together tell where in the list the run stopped.
  if (rs.filesLeft) {
    host.WriteDiagnostic("tamsel: the data files listed after " + name + " were not handled\n");
  }
}

// `last` is used only when `changed` is true. The name and stage come as parameters here and not
// from runState, as they do in PStopMsg.
void PStoppedPartWayMsg(const std::string& name, bool changed, int64_t last) {
  TheHost().WriteDiagnostic(changed ? "tamsel: interrupted: " + name +
                                          " is rolled forward only in part, up to entry " +
                                          std::to_string(static_cast<long long>(last)) +
                                          "; restore its backup before you roll forward again\n"
                                    : "tamsel: interrupted: " + name + " was not changed\n");
}

void PNotStartedMsg(const std::string& names, bool stopped) {
  TheHost().WriteDiagnostic(
      std::string(stopped ? "tamsel: interrupted: " : "tamsel: no worker process is left: ") +
      "these listed data files were not started: " + names + "\n");
  // Idle files after a stop are a consequence of the signal and not counted as an error; without a
  // stop, the loss of the workers is one, and the exit status must show it.
  if (!stopped) runState.errorReported = true;
}

// For a listing `last` is ignored, because nothing was applied. For a roll forward the entry after
// `last` may or may not have reached the data file, so the text asks for a restore and not for a
// restart at the next entry.
void PWorkerEndedMsg(const std::string& name, int signal, int64_t last) {
  std::string how = signal != 0 ? std::string("was killed by signal ") + std::to_string(signal) +
                                      " (" + strsignal(signal) + ")"
                                : std::string("ended");
  std::string line = "tamsel: the worker process that handled " + name + " " + how;
  if (runState.action == Listing) {
    line += ": its listing is cut short\n";
  } else {
    line += " after entry " + std::to_string(static_cast<long long>(last)) +
            " was applied; whether the call in flight was applied cannot be known: restore " +
            name + " and roll it forward again\n";
  }
  TheHost().WriteDiagnostic(line);
  runState.errorReported = true;
}

void PReportLostMsg(const std::string& name, int error) {
  TheHost().WriteDiagnostic(std::string("tamsel: the report of ") + name +
                            " could not be kept in $TMPDIR (" + strerror(error) +
                            "); the data file was handled to its end all the same\n");
  runState.errorReported = true;
}

void PNoWorkersMsg(int error) {
  TheHost().WriteDiagnostic(std::string("tamsel: no worker process can be started: ") +
                            strerror(error) + "\n");
  runState.errorReported = true;
}

// The cast to unsigned matters where char is signed: 0xE1 would be -31, thus below 0x20, and bytes
// above 127 would all turn into '?'. With it they pass unchanged.
char OnOneLine(char byte) {
  unsigned char c = static_cast<unsigned char>(byte);
  return c < 0x20 || c == 0x7F ? '?' : byte;
}

// The limit counts bytes of the argument, without the quotes and dots: an argument of 40 bytes is
// shown whole, one of 41 as its first 40 and "..." inside the quotes. A multibyte character at the
// limit can be cut.
std::string ShownArgument(std::string_view argument) {
  constexpr size_t kShown = kLongNameShown;
  std::string shown = "'";
  for (size_t i = 0; i < argument.size() && i < kShown; ++i)
    shown.push_back(OnOneLine(argument[i]));
  if (argument.size() > kShown) shown += "...";
  return shown + "'";
}

namespace {

std::string Shown(std::string_view argument) { return ShownArgument(argument); }
std::string Decimal(int64_t value) { return std::to_string(static_cast<long long>(value)); }

}  // namespace

// Reads only runState, so usageReason and the fields that go with it must be set before the call.
// The returned line carries its own newline, unlike that of ErrorLine.
std::string UsageReasonLine() {
  const RunState& rs = runState;
  // A refusal without an argument, such as kUsageNoArgument, leaves the pointer null; a
  // std::string_view must not be built from null, hence the empty text.
  const std::string arg = Shown(rs.usageArgument != nullptr ? rs.usageArgument : "");
  constexpr const char* kOptionList = "/l, /o:NAME, /e:N and /b:M";
  constexpr const char* kLongOptionList =
      "--quiet, --root=DIR, --json, --stats, --op=LIST, --key-number=K, --transaction=B, "
      "--position=HEX, --contains=TEXT, --contains-hex=HEX and --jobs=N";
  switch (rs.usageReason) {
    case kUsageNoArgument:
      return "tamsel: no data file given: name a data file, @list or /a\n";
    case kUsageTooMany:
      return "tamsel: too many arguments from " + arg + " on: after the data file come at most " +
             kOptionList + "\n";
    case kUsageOptionFirst:
      return "tamsel: " + arg + " is an option: the data file, @list or /a comes first\n";
    case kUsageRootName: {
      // This reason needs usageArgument to be set. The argument /data/x is suggested as \data\x,
      // which does not begin with the slash that made it read as an option.
      std::string backslashed = rs.usageArgument;
      std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
      return "tamsel: " + arg + " is read as an option: write a name from the root with " +
             "backslashes, quoted (" + Shown(backslashed) +
             "), or relative to the working directory\n";
    }
    case kUsageNameTooLong:
      return "tamsel: name longer than 255 characters: " + arg + "\n";
    case kUsageUnknownOption:
      return "tamsel: unknown option " + arg + ": the options are " + kOptionList + "\n";
    case kUsageOwnerForm:
      return "tamsel: unknown option " + arg + ": an owner name is given as /o:NAME\n";
    case kUsageTwice:
      return "tamsel: " + arg + " gives an option a second time\n";
    case kUsageOwnerTooLong:
      return "tamsel: owner name longer than 32768 characters: " + arg + "\n";
    case kUsageEntryWithList:
      return "tamsel: " + arg + " is for a single data file, not for @list or /a\n";
    case kUsageBeginWithoutListing:
      return "tamsel: " + arg + " is for a listing (/l): a roll forward always begins at entry 1\n";
    case kUsageBeginAboveEnd:
      return "tamsel: the begin entry " + Decimal(rs.beginEntry) + " is above the end entry " +
             Decimal(rs.endEntry) + "\n";
    // The upper bound in the text is the largest int64_t, the type of beginEntry and endEntry.
    case kUsageBadEntryNumber:
      return "tamsel: " + arg + ": an entry is a number from 1 to 9223372036854775807, " +
             "in digits only\n";
    case kUsageUnknownLongOption:
      return "tamsel: unknown option " + arg + ": the long options are " + kLongOptionList + "\n";
    case kUsageRootForm:
      return "tamsel: " + arg + " names its folder: --root=DIR\n";
    case kUsageRootFolder:
      return "tamsel: " + arg + ": " + rs.usageNote + "\n";
    case kUsageOutsideRoot:
      return "tamsel: " + arg + " lies outside the root folder " + rs.usageNote + "\n";
    case kUsagePathTooLong:
      return "tamsel: the Linux path of " + arg +
             " is longer than 255 bytes: " + Shown(rs.dataFilePath) + "\n";
    case kUsageLongOption:
      return LongOptionReasonLine();
    case kUsageJobsWithSingleFile:
      return "tamsel: " + arg + " is for @list or /a, not for a single data file\n";
    case kUsageBadJobs:
      return "tamsel: " + arg + ": the number of jobs is a number from 1 to 256, in digits only\n";
    case kUsageJobsWithStats:
      return "tamsel: " + arg + " does not go with --stats, whose totals are counted in one " +
             "process\n";
  }
  // Reached when usageReason holds a value without a case. StopProgram does not return, so the
  // function needs no return value here.
  StopProgram("Pgm error in UsageReasonLine\n");
}

namespace {

// A name as a line on standard error shows it: whole, on one line.
std::string Named(std::string_view name) {
  // Unlike ShownArgument this neither quotes nor shortens, so a file can be found by the name
  // shown.
  std::string shown;
  for (char c : name) shown.push_back(OnOneLine(c));
  return shown;
}

// The name, and the Linux path it leads to where that differs.
std::string NamedWithPath(std::string_view name) {
  std::string path;
  std::string named = Named(name);
  // The path is added only when the lookup succeeds and gives something other than the name;
  // otherwise the line would show the same text twice.
  if (TheHost().LinuxPath(name, &path) == 0 && path != name) named += " (" + Named(path) + ")";
  return named;
}

// Why a log cannot be opened: the system's text, and for a lock who holds it.
std::string OpenFailure(std::string_view name, int error) {
  // These two errno values are what a lock that would have to wait reports, and their system text
  // would not tell the user that another process is in the way. The holder is named in parentheses
  // when the host can find it.
  if (error != EWOULDBLOCK && error != EAGAIN) return strerror(error);
  std::string holder = TheHost().LockHolder(name);
  return "another process holds it locked" + (holder.empty() ? "" : " (" + holder + ")") +
         ", as a roll forward or listing of it does";
}

// The line on standard error beside numbered message `code`, for `name` as the
// message shows it.
std::string ErrorLine(int16_t code, const char* name) {
  // `entryNumber` is taken as it stands at the time of the call, so the error must be reported
  // before the run moves on to another entry or file.
  const RunState& rs = runState;
  const std::string entry = Decimal(rs.entryNumber);
  switch (code) {
    case kErrOpen:
      return "tamsel: cannot open " + NamedWithPath(name) + ": " + OpenFailure(name, rs.openError);
    case kErrUnexpectedEof:
      return "tamsel: " + NamedWithPath(name) + ": entry " + entry +
             " is cut short: the log ends inside it or is damaged there";
    case kErrIo:
      return "tamsel: " + NamedWithPath(name) + ": a read failed at entry " + entry + ": " +
             strerror(rs.readError);
    case kErrNoHeader:
      return "tamsel: " + NamedWithPath(name) + ": the file is shorter than a log's header";
    case kErrBadHeader:
      return "tamsel: " + NamedWithPath(name) + ": its header is not that of a log of version 5.10";
    case kErrRecordManager: {
      const int16_t op = rs.entry.operation;
      const char* opName = OperationName(op);
      // The order of the tests matters: a data file that is not open failed at its open, whatever
      // the other fields say. Only then do the end of the log and, last, a single entry come into
      // question.
      std::string where = rs.dataFileOpen == 0   ? "at the open"
                          : rs.finishingDataFile ? "at the end of the log"
                                                 : "at entry " + entry;
      // Names runState's data file and not `name`. An operation code without a known name is shown
      // by its number alone.
      return "tamsel: " + NamedWithPath(rs.dataFileName) + ": the record manager refused " +
             (opName != nullptr ? std::string(opName) + " " : std::string()) + "(operation " +
             Decimal(op) + ") " + where + " with status " + Decimal(rs.lastStatus);
    }
    case kErrNotConfigured: {
      std::string normalised;
      NormalisePath(name, &normalised);
      std::string config;
      // If the configuration file's name cannot be turned into a Linux path, the name itself is
      // shown, so the line still says which file to look at.
      if (TheHost().LinuxPath(kConfigFileName, &config) != 0) config = kConfigFileName;
      return "tamsel: " + Named(name) + " is " + Named(normalised) +
             " on the drive, which the configuration file " + Named(config) + " does not name";
    }
    case kErrDataTooLong:
      return "tamsel: " + NamedWithPath(name) + ": entry " + entry +
             " has more than 32768 bytes of data: the log is damaged";
  }
  // Covers codes without a line of their own; PrintErrorMessage keeps kErrUsage away from here and
  // stops on unknown codes earlier.
  return std::string();
}

}  // namespace

// The text is flushed explicitly before exit, so that it goes out ahead of anything done while the
// process ends.
void StopProgram(const char* text) {
  Print(text);
  FlushOutput();
  exit(255);
}

void PErrMsg(int16_t code, const char* name) { PrintErrorMessage(code, name, true); }

// Does the work for PErrMsg and PListNotOpenedMsg. The switch prints to standard output, or for a
// usage error also to standard error; the steps after it apply to every known code, as the default
// case does not return.
void PrintErrorMessage(int16_t code, const char* name, bool diagnose) {
  switch (code) {
    case kErrUsage:
      // A root folder that cannot serve is no fault of the command line's form.
      if (runState.usageReason != kUsageRootFolder) Print(kUsage);
      // Standard output first, so that the two lines come in this order where
      // both go to one terminal or file.
      FlushOutput();
      TheHost().WriteDiagnostic(UsageReasonLine());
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
      // Takes the operation and status from runState, so both must still be those of the refused
      // call; `name` is not used in this text.
      PrintFormat("Korvane error: Operation code: %3d bStatus code: %3d\n\n",
                  runState.entry.operation, runState.lastStatus);
      break;
    case kErrNotConfigured:
      PrintFormat("\nNo Korvane file %s in the KLOG.CFG file\n\n", name);
      // Many data files of a list can meet the same unreadable configuration file. The flag limits
      // the explanation to one line a run, while the message above is printed for each data file.
      if (runState.configError != 0 && !runState.configErrorReported) {
        FlushOutput();
        TheHost().WriteDiagnostic("tamsel: cannot read the configuration file " +
                                  ConfigFileLinuxName() + ": " + strerror(runState.configError) +
                                  "\n");
        runState.configErrorReported = true;
      }
      break;
    case kErrDataTooLong:
      PrintFormat("Record(s) length over 32k bytes in %s\n\n", name);
      break;
    default:
      StopProgram("program wrong\n");
  }
  runState.errorReported = true;
  // Standard error has the usage's line already, and gets this one where a log
  // or a service manager's journal sees only standard error.
  if (diagnose && code != kErrUsage) {
    // Writes out the numbered message before its explanation, so that they stay in this order
    // where both streams go to one place.
    FlushOutput();
    TheHost().WriteDiagnostic(ErrorLine(code, name) + "\n");
  }
  FlushOnTerminal();
}

void PListNotOpenedMsg() {
  const RunState& rs = runState;
  // For /a, the line that says what the list is stands in the open's place.
  PrintErrorMessage(kErrOpen, rs.listFileName.c_str(), rs.allFiles == 0);
  // Past this point the list is the configuration file itself. The general line was held back by
  // the false `diagnose` above, so that the user gets one explanation and not two.
  if (rs.allFiles == 0) return;
  FlushOutput();
  TheHost().WriteDiagnostic("tamsel: /a reads the data files from the configuration file " +
                            ConfigFileLinuxName() + ", which cannot be opened\n");
}

// Only builds the line, newline included, and leaves its writing to the caller. `readAs` goes in
// as it is, without quotes or a limit.
std::string IgnoredTailLine(const char* argument, const char* readAs, const char* ignored) {
  return "tamsel: " + Shown(argument) + " is read as " + readAs + "; " + Shown(ignored) +
         " after it is ignored\n";
}

// Must be called while runState.dataFilePath still holds the path that was too long, since the
// line quotes it beside the name from the list.
void PPathTooLongMsg(const char* listFileName, const char* name) {
  FlushOutput();
  TheHost().WriteDiagnostic("tamsel: the Linux path of " + Shown(name) + " in " + listFileName +
                            " is longer than 255 bytes: " + Shown(runState.dataFilePath) +
                            "; it is skipped\n");
  runState.errorReported = true;
}

void PCommandLineNotes() {
  if (runState.commandLineNotes.empty()) return;
  FlushOutput();
  TheHost().WriteDiagnostic(runState.commandLineNotes);
}

void POwnerNotReadMsg() {
  const RunState& rs = runState;
  FlushOutput();
  // A length of 0 means that no owner name was given at all; otherwise one was tried and refused
  // before the prompt.
  TheHost().WriteDiagnostic(
      "tamsel: no owner name could be read for " + Shown(rs.dataFileName) + ": the input ended" +
      (rs.ownerNameLength == 0 ? " and none was given" : ", and the one given was refused") +
      "; give it with /o:NAME\n");
}

void PRefusedNameMsg(int16_t reason, const char* listFileName, const char* head) {
  // The formats below spell the limit out as %.40s, so a change of kLongNameShown without them
  // stops the build here.
  static_assert(kLongNameShown == 40, "the formats show 40 bytes");
  if (reason == kNameTooLong) {
    PrintFormat("\nName longer than 255 characters in %s: %.40s...\n\n", listFileName, head);
  } else if (reason == kNameWithHighByte) {
    // `head` may hold one byte more than is shown, and that byte tells whether the run goes on: 41
    // bytes give 40 and "...", exactly 40 give no dots. The case above needs no such test, as its
    // run is over 255 bytes.
    PrintFormat("\nName with a byte above 127 in %s: %.40s%s\n\n", listFileName, head,
                strlen(head) > kLongNameShown ? "..." : "");
  } else {
    StopProgram("Pgm error in PRefusedNameMsg\n");
  }
  runState.errorReported = true;
  FlushOnTerminal();
}

// Goes to standard output and leaves errorReported alone: ending at the entry the user asked for
// is not an error, even when the data file must be restored.
void PStoppedInTransactionMsg(int64_t endEntry, int64_t begun, bool undone) {
  PrintFormat(undone ? "Stopped after entry %lld: the transaction begun at entry %lld is undone\n"
                     : "Stopped after entry %lld: the transaction begun at entry %lld may not be "
                       "undone; the data file must be restored\n",
              static_cast<long long>(endEntry), static_cast<long long>(begun));
  FlushOnTerminal();
}

// `which` is put into the sentence as it is. With last 120, "end" and 200 the line reads: The log
// ends after entry 120, before the end entry 200.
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
      // The reservation covers the longest decimal and the text. PutDecimal returns the position
      // after the digits, std::copy the one after the text, and CommitPrint receives that end, so
      // unused reserved bytes are not printed.
      char* out = PutDecimal(ReservePrint(kMaxDecimalSize + kText.size()), count);
      CommitPrint(std::copy(kText.begin(), kText.end(), out));
      // The text ends in a carriage return and not a newline, so on a terminal the next count
      // overwrites this one.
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
