// A whole run on a command line from the input: the arguments after the
// program's name, separated by NUL bytes (at most six of them are used). The
// files of SetUpFiles are in place, with a longer log for cust.dat (below), so a
// good command line lists or rolls forward a log; every record manager call
// succeeds.
//
// Beside the invariants of every run, the command line's own rules are checked
// against a reading of the arguments made here: a command line that breaks one
// of the rules below never gets further than its error, and an end entry /e:N
// is never passed. A list run with --jobs=1 prints what it prints without the
// option; one with --jobs=N above 1, which would start worker processes, is
// only read, and must be accepted with its N.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "log/log_writer.h"
#include "names/config_lookup.h"
#include "replay/kvncall.h"
#include "run/command_line.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"

using namespace tamsel;
using namespace tamsel::fuzzing;

namespace {

constexpr size_t kMaxArguments = 6;
constexpr int16_t kInsert = 2;

// cust.dat's log: 40 inserts but for a transaction from entry 19 to 25 and one
// begun at entry 38 that the log never ends, so that end entries cut
// transactions and begin entries pass page breaks (every 18 entries).
std::string CustomerLog() {
  std::string log = LogHeaderBytes();
  for (int entry = 1; entry <= 40; ++entry) {
    int16_t operation = entry == 19 || entry == 38 ? kvncall::kBeginTransaction
                        : entry == 25              ? kvncall::kEndTransaction
                                                   : kInsert;
    AppendLogEntry(&log, EntryToWrite(operation, operation == kInsert ? "record" : "", "k"));
  }
  return log;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// /b:... or /e:... (`letter` 'b' or 'e'), whatever follows the colon.
bool IsEntryOption(const std::string& arg, char letter) {
  return arg.size() >= 3 && arg[0] == '/' && Lower(arg[1]) == letter && arg[2] == ':';
}

// The number of an entry option: decimal digits, 1 to 2^63-1; -1 for anything else.
// Compared as text, so that no arithmetic of the program's kind is repeated here.
int64_t EntryNumber(const std::string& arg) {
  std::string_view digits = std::string_view(arg).substr(3);
  if (digits.empty()) return -1;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
  }
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  constexpr std::string_view kLargest = "9223372036854775807";
  if (digits.empty() || digits.size() > kLargest.size() ||
      (digits.size() == kLargest.size() && digits > kLargest)) {
    return -1;
  }
  int64_t number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  return number;
}

// --jobs, alone or followed by "=" and anything.
bool IsJobsOption(const std::string& arg) {
  return arg.rfind("--jobs", 0) == 0 && (arg.size() == 6 || arg[6] == '=');
}

// The N of --jobs=N: decimal digits, 1 to 256; -1 for anything else. Compared
// as text, as the entry numbers are.
int JobsNumber(const std::string& arg) {
  if (arg.size() <= 7) return -1;
  std::string_view digits = std::string_view(arg).substr(7);
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
  }
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty() || digits.size() > 3 || (digits.size() == 3 && digits > "256")) return -1;
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  return number;
}

// What the arguments say about the entry options and --jobs.
struct EntryOptions {
  int begins = 0;
  int ends = 0;
  int64_t begin = -1;  // the number of the last /b:, -1 when it is no good
  int64_t end = -1;
  bool listing = false;  // an argument after the first that may be /l
  // --json, whose messages go to standard error, or --transaction=, which
  // may get a line there.
  bool speaksOnStandardError = false;
  int jobs = 0;         // --jobs options
  int jobsNumber = -1;  // the N of the last one, -1 when it is no good
  size_t jobsAt = 0;    // where the last one is
  bool stats = false;   // --stats, which --jobs=N above 1 does not go with
};

// A long option of a listing: its name, with a value or without.
bool IsListingOption(const std::string& arg) {
  for (std::string_view name : {"--json", "--stats", "--op", "--key-number", "--transaction",
                                "--position", "--contains", "--contains-hex"}) {
    if (arg.compare(0, name.size(), name) == 0 &&
        (arg.size() == name.size() || arg[name.size()] == '=')) {
      return true;
    }
  }
  return false;
}

EntryOptions ReadEntryOptions(const std::vector<std::string>& args) {
  EntryOptions o;
  for (size_t i = 1; i < args.size(); ++i) {
    if (IsListingOption(args[i])) {
      o.listing = o.listing || args[i] == "--json" || args[i] == "--stats";
      o.stats = o.stats || args[i] == "--stats";
      o.speaksOnStandardError = o.speaksOnStandardError || args[i] == "--json" ||
                                args[i].compare(0, 14, "--transaction=") == 0;
    } else if (IsEntryOption(args[i], 'b')) {
      ++o.begins;
      o.begin = EntryNumber(args[i]);
    } else if (IsEntryOption(args[i], 'e')) {
      ++o.ends;
      o.end = EntryNumber(args[i]);
    } else if (args[i].size() >= 2 && args[i][0] == '/' && Lower(args[i][1]) == 'l') {
      o.listing = true;
    }
    if (IsJobsOption(args[i])) {
      ++o.jobs;
      o.jobsNumber = JobsNumber(args[i]);
      o.jobsAt = i;
    }
  }
  return o;
}

// A first argument that begins with '/' and holds a second one names a data
// file by its Linux path.
bool IsLinuxPath(const std::string& arg) {
  return !arg.empty() && arg[0] == '/' && arg.find('/', 1) != std::string::npos;
}

// Whether there are more arguments than the entry options allow: 5, or 3
// without them; the long options after the first come on top.
bool TooManyArguments(const std::vector<std::string>& args, const EntryOptions& o) {
  size_t counted = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    counted += i > 0 && args[i].starts_with("--") ? 0 : 1;
  }
  return counted > (o.begins + o.ends > 0 ? 5u : 3u);
}

// Whether --jobs breaks a rule of its own: given twice, without a number from
// 1 to 256, above 1 with --stats, or for a single data file: a name without "/" or "@" first, or a
// Linux path.
bool BreaksJobsRules(const std::vector<std::string>& args, const EntryOptions& o) {
  if (o.jobs == 0) return false;
  if (o.jobs > 1 || o.jobsNumber < 0 || (o.jobsNumber > 1 && o.stats)) return true;
  return args[0].empty() || (args[0][0] != '/' && args[0][0] != '@') || IsLinuxPath(args[0]);
}

// Sets up the files of a run: SetUpFiles, a longer log for cust.dat and a list.
void SetUpRun(testing::FakeHost& host);

// Whether the entry options break a rule of their own.
bool BreaksEntryRules(const std::vector<std::string>& args, const EntryOptions& o) {
  if (o.begins + o.ends == 0) return false;
  if (o.begins > 1 || o.ends > 1) return true;
  if ((o.begins == 1 && o.begin < 0) || (o.ends == 1 && o.end < 0)) return true;
  // Only a single data file has entries: not /a or a list file.
  if (!args[0].empty() && ((args[0][0] == '/' && !IsLinuxPath(args[0])) || args[0][0] == '@')) {
    return true;
  }
  if (o.begins == 1 && !o.listing) return true;
  return o.begins == 1 && o.ends == 1 && o.begin > o.end;
}

// Whether the configuration file of SetUpFiles names the data file `name`.
bool Configured(const std::string& name) {
  testing::HostScope scope;
  SetUpFiles(scope.host());
  std::string log;
  return LookUpLogName(name, &log) == 1;
}

// What a usage error prints: the output of a run without arguments.
const std::string& UsageOutput() {
  static const std::string usage = [] {
    testing::HostScope scope;
    Check(Run({}) == 1, "a run without arguments is a usage error");
    return scope.Output();
  }();
  return usage;
}

// Whether an argument holds words of the lines checked below: a name is shown
// in the output as given, and could make a line of its own there.
bool EchoesCheckedWords(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.find("processed") != std::string::npos || arg.find("entry") != std::string::npos) {
      return true;
    }
  }
  return false;
}

constexpr std::string_view kCount = " entries have been processed \r";

// Every number that the output counts entries with: the progress lines and the
// count line; -1 for the words without a number.
std::vector<int64_t> Counts(std::string_view output) {
  std::vector<int64_t> counts;
  for (size_t at = output.find(kCount); at != std::string_view::npos;
       at = output.find(kCount, at + 1)) {
    size_t start = at;
    while (start > 0 && output[start - 1] >= '0' && output[start - 1] <= '9') --start;
    long long count = -1;
    if (start < at) sscanf(std::string(output.substr(start, at - start)).c_str(), "%lld", &count);
    counts.push_back(count);
  }
  return counts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!rest.empty() && args.size() < kMaxArguments) {
    size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  const std::string& usage = UsageOutput();
  EntryOptions o = ReadEntryOptions(args);
  bool tooMany = TooManyArguments(args, o);
  bool breaksRule = tooMany || BreaksEntryRules(args, o) || BreaksJobsRules(args, o);
  // A data file that is not configured is reported before the options are
  // read, with a message of its own; the count of the arguments comes first.
  bool notConfigured = breaksRule && !tooMany && (args[0][0] != '/' || IsLinuxPath(args[0])) &&
                       args[0][0] != '@' && !Configured(args[0]);

  testing::RecordingRecordManager& rm = testing::recordManager;
  rm.Reset();
  testing::HostScope scope;
  testing::FakeHost& host = scope.host();
  SetUpRun(host);

  if (!breaksRule && o.jobs == 1 && o.jobsNumber > 1) {
    std::vector<const char*> argv{"tamsel"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    if (ParseCommandLine(static_cast<int>(argv.size()), argv.data()) == 0) {
      Check(runState.jobs == o.jobsNumber, "--jobs=N asks for N workers");
      return 0;
    }
    // Refused for another reason, before any worker is started.
    ResetRunState();
  }
  int status = Run(args);
  const std::string& output = scope.Output();

  Check(status == 0 || status == 1, "a run ends with status 0 or 1");
  Check(host.OpenHandles() == 0, "every file of a run is closed at its end");
  // Standard error says why a command line was refused, in one line, and is
  // otherwise empty while output works.
  // A root folder that cannot serve (this host has none) is refused without
  // the usage line.
  const std::string banner = usage.substr(0, usage.size() - strlen(kUsage));
  const bool refused =
      output == usage || (output == banner && host.diagnostics.rfind("tamsel: '--root=", 0) == 0);
  // A name with a line end in it can show as a message of its own.
  const bool lineEnds = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg.find_first_of("\r\n") != std::string::npos;
  });
  // JSON has no messages on standard output: they go to standard error.
  Check(refused || lineEnds || o.speaksOnStandardError ||
            ErrorLines(host.diagnostics) == NumberedMessages(output),
        "standard error names each error message of a run");
  Check(!refused || !host.diagnostics.empty(),
        "standard error has a line when the command line was refused");
  if (refused) {
    Check(host.diagnostics.rfind("tamsel: ", 0) == 0 && host.diagnostics.back() == '\n' &&
              host.diagnostics.find('\n') == host.diagnostics.size() - 1,
          "a refused command line gets one line on standard error");
  }
  size_t opens = 0;
  size_t closes = 0;
  size_t entriesIssued = 0;
  for (const testing::RecordedCall& c : rm.calls) {
    opens += c.operation == kvncall::kOpen ? 1 : 0;
    closes += c.operation == kvncall::kClose ? 1 : 0;
    // The logs hold inserts, begins and ends: one call for each entry re-issued.
    entriesIssued += c.operation != kvncall::kOpen && c.operation != kvncall::kClose &&
                     c.operation != kvncall::kAbortTransaction;
  }
  Check(opens == closes, "every data file opened is closed");

  if (breaksRule) {
    Check(status == 1, "a command line that breaks a rule fails");
    Check(rm.calls.empty(), "a command line that breaks a rule reaches no record manager");
    for (const std::string& name : host.openedNames) {
      Check(name == kConfigFileName, "a command line that breaks a rule opens no log");
    }
    // A root folder that cannot serve is refused before anything else.
    Check(notConfigured || refused, "a command line that breaks a rule gets the usage line");
  }
  bool echoes = EchoesCheckedWords(args);
  if (o.ends == 1 && o.end > 0 && !echoes) {
    for (int64_t count : Counts(output)) {
      Check(count >= 0 && count <= o.end, "no count passes the end entry");
    }
    Check(entriesIssued <= static_cast<uint64_t>(o.end),
          "no entry after the end entry reaches the record manager");
    long long stopped = 0;
    long long begun = 0;
    size_t at = output.find("Stopped after entry ");
    if (at != std::string::npos) {
      Check(sscanf(output.c_str() + at,
                   "Stopped after entry %lld: the transaction begun at entry %lld", &stopped,
                   &begun) == 2,
            "the line of a cut transaction names both entries");
      Check(stopped == o.end && begun >= 1 && begun <= stopped,
            "a cut transaction is cut at the end entry and begun before it");
    }
  }
  // A log that ends first is said so with the entry that was asked for.
  size_t early = output.find("The log ends after entry ");
  if (early != std::string::npos && !echoes) {
    long long last = -1;
    char which[6] = "";
    long long asked = -1;
    Check(sscanf(output.c_str() + early, "The log ends after entry %lld, before the %5s entry %lld",
                 &last, which, &asked) == 3,
          "the line of a log that ends first names both entries");
    std::string_view kind = which;
    Check((kind == "begin" && asked == o.begin) || (kind == "end" && asked == o.end),
          "a log that ends first names the entry asked for");
    Check(last >= 0 && last < asked, "a log that ends first ends before the entry asked for");
  }
  if (!breaksRule && !refused && o.jobs == 1 && o.jobsNumber == 1) {
    // --jobs=1, once accepted, is the run without the option.
    std::vector<std::string> without = args;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(o.jobsAt));
    const std::string diagnostics = host.diagnostics;
    const std::vector<testing::RecordedCall> calls = rm.calls;
    rm.Reset();
    testing::HostScope again;
    SetUpRun(again.host());
    int statusWithout = Run(without);
    Check(statusWithout == status && again.Output() == output &&
              again.host().diagnostics == diagnostics && rm.calls.size() == calls.size(),
          "--jobs=1 runs as the command line without it");
  }
  rm.Reset();
  return 0;
}

namespace {

void SetUpRun(testing::FakeHost& host) {
  SetUpFiles(host);
  host.files["\\LOGS\\CUST.LOG"].bytes = CustomerLog();
  // A list file, so that @ runs have one to read.
  host.files["list.txt"].bytes = "cust.dat orders.dat\r\n\\data\\stock.dat\r\n";
}

}  // namespace
