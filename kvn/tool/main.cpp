// kvn: the client of the stand-in record manager. It makes, lists and changes
// data files through KVNCALL, logging the changes as tamsel reads them, and
// backs them up and restores them.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"
#include "kvn/tool/change_log.h"
#include "kvn/tool/hex.h"
#include "kvn/tool/script.h"
#include "kvn/tool/session.h"
#include "kvn/tool/workload.h"

namespace kvn::tool {
namespace {

// Turns one command line into one run of a command and its exit code. Main answers --help and
// --version itself; otherwise Parse checks the words against the table in Forms and fills an
// Arguments, which the function for that command then reads without checking again that its names
// and needed options are there. Dump, Apply and Workload do their work through a Session, Create
// uses one only to set an owner, and Backup and Restore call the library directly. Failures go to
// standard error: a malformed command line ends with 2, a command that failed with 1.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: kvn create FILE [--owner NAME]\n"
    "       kvn dump FILE [--owner NAME]\n"
    "       kvn apply FILE --log LOG [--owner NAME] < SCRIPT\n"
    "       kvn workload FILE --log LOG --ops N --seed S [--unfinished] [--owner NAME]\n"
    "       kvn backup FILE COPY\n"
    "       kvn restore COPY FILE\n"
    "backup copies FILE, also while it is in use, to COPY, which must not exist yet;\n"
    "restore puts COPY in place of FILE and removes FILE's -wal, -shm and -journal.\n"
    "FILE is a DOS-style name, as tamsel gives it; COPY is a path.\n";

struct Arguments {
  std::string command;
  std::string file;
  std::string copy;
  std::map<std::string, std::string> values;  // --log, --owner, --ops, --seed
  bool unfinished = false;

  bool Has(const std::string& option) const { return values.count(option) != 0; }
  // An option that was not given reads as an empty string, so Create treats an empty --owner like
  // none; Has tells the two apart.
  std::string Get(const std::string& option) const {
    auto it = values.find(option);
    return it != values.end() ? it->second : std::string();
  }
};

// One line: what is wrong, and where the whole usage is.
int Usage(const std::string& problem) {
  fprintf(stderr, "kvn: %s; see kvn --help\n", problem.c_str());
  return kUsage;
}

int Fail(const std::string& message) {
  fprintf(stderr, "kvn: %s\n", message.c_str());
  return kFailed;
}

// A failure with a status of the record manager, about the file `name`.
int Fail(const std::string& name, int16_t status) {
  return Fail(name + ": " + kvn::StatusText(status) + " (status " + std::to_string(status) + ")");
}

// The names each command takes, in order, the options it takes, and the ones
// it needs.
struct CommandForm {
  // Parse compares these with "FILE" and stores a word for any other name as the copy, so a third
  // kind of name would need a branch there.
  std::vector<std::string> names;
  std::set<std::string> allowed;
  std::set<std::string> required;
};

const std::map<std::string, CommandForm>& Forms() {
  // Built on the first call and kept until the program ends, so Parse can hold references into it.
  static const std::map<std::string, CommandForm> forms = {
      {"create", {{"FILE"}, {"--owner"}, {}}},
      {"dump", {{"FILE"}, {"--owner"}, {}}},
      {"apply", {{"FILE"}, {"--owner", "--log"}, {"--log"}}},
      {"workload",
       {{"FILE"},
        {"--owner", "--log", "--ops", "--seed", "--unfinished"},
        {"--log", "--ops", "--seed"}}},
      {"backup", {{"FILE", "COPY"}, {}, {}}},
      {"restore", {{"COPY", "FILE"}, {}, {}}},
  };
  return forms;
}

// Empty when the arguments are well formed; else what is wrong with them.
std::string Parse(int argc, char** argv, Arguments* args) {
  if (argc < 2) return "no command given";
  args->command = argv[1];
  auto form = Forms().find(args->command);
  if (form == Forms().end()) return "unknown command \"" + args->command + "\"";
  const std::vector<std::string>& names = form->second.names;
  size_t given = 0;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    // The two dashes alone make a word an option: "-x" counts as a name. The value after an option
    // never gets here, so it may begin with dashes.
    if (word.rfind("--", 0) != 0) {
      // Checked before names[given] is used, which would otherwise run past the end. For "restore
      // a b" the order in the table makes a the COPY and b the FILE.
      if (given == names.size()) {
        if (names.size() == 1) return "more than one FILE given";
        return "\"" + word + "\" given after " + names.back();
      }
      (names[given++] == "FILE" ? args->file : args->copy) = word;
      continue;
    }
    if (form->second.allowed.count(word) == 0) {
      return "option " + word + " does not go with " + args->command;
    }
    // Handled before the step that takes the next word as a value, since this option has none.
    if (word == "--unfinished") {
      args->unfinished = true;
      continue;
    }
    if (i + 1 >= argc) return "option " + word + " needs a value";
    // Stepping i here keeps the value from being read as a name. emplace does not replace an
    // entry, so "--seed 1 --seed 2" is refused.
    if (!args->values.emplace(word, argv[++i]).second) return "option " + word + " given twice";
  }
  // The count of names given is also the index of the first one lacking: "backup a" gives 1, which
  // is COPY.
  if (given < names.size()) return "no " + names[given] + " given";
  for (const std::string& option : form->second.required) {
    if (!args->Has(option)) return args->command + " needs " + option;
  }
  return {};
}

int Create(const Arguments& args) {
  int16_t status = kvn::CreateDataFile(args.file.c_str());
  if (status != kvn::kOk) return Fail(args.file, status);
  std::string owner = args.Get("--owner");
  if (owner.empty()) return 0;
  Session session(nullptr);
  if (!session.Open(args.file, "") || !session.SetOwner(owner, 0) || !session.Close()) {
    return Fail(args.file + ": " + session.error());
  }
  return 0;
}

int Backup(const Arguments& args) {
  // Picks the path that the message names: FILE, unless the call says that the failure concerns
  // the copy.
  bool aboutCopy = false;
  int16_t status = kvn::BackupDataFile(args.file.c_str(), args.copy.c_str(), &aboutCopy);
  return status == kvn::kOk ? 0 : Fail(aboutCopy ? args.copy : args.file, status);
}

int Restore(const Arguments& args) {
  bool aboutCopy = false;
  int16_t status = kvn::RestoreDataFile(args.copy.c_str(), args.file.c_str(), &aboutCopy);
  return status == kvn::kOk ? 0 : Fail(aboutCopy ? args.copy : args.file, status);
}

int Dump(const Arguments& args) {
  Session session(nullptr);
  if (!session.Open(args.file, args.Get("--owner"))) return Fail(session.error());
  std::string out;
  bool ok = session.ForEachRecord([&](uint32_t position, std::string_view record) {
    out += std::to_string(position);
    out += ' ';
    out += ToHex(record);
    out += '\n';
    // Written out from 65536 bytes on, so a large file's listing is not gathered in memory whole.
    // A later failure can therefore follow a partial listing; only the exit code tells that it is
    // complete.
    if (out.size() >= (1 << 16)) {
      fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  });
  if (!ok) return Fail(args.file + ": " + session.error());
  if (!session.Close()) return Fail(args.file + ": " + session.error());
  fwrite(out.data(), 1, out.size(), stdout);
  // The results of fwrite are not looked at one by one: the stream's error mark stays set, so
  // ferror also reports an earlier write that failed.
  if (fflush(stdout) != 0 || ferror(stdout)) return Fail("cannot write the listing");
  return 0;
}

int Apply(const Arguments& args) {
  // Declared before the session, which is given a pointer to it, so that it is destroyed after the
  // session.
  ChangeLog log;
  Session session(&log);
  if (!session.Open(args.file, args.Get("--owner"))) return Fail(session.error());
  std::string error;
  // Opened after the data file: opening that rolls back what a crashed run left, and the log's
  // Open then records the abort. A data file that cannot be opened also leaves the log untouched.
  if (!log.Open(args.Get("--log"), &error)) return Fail(error);
  if (!RunScript(&session, std::cin, &error)) return Fail(error);
  if (!session.Close()) return Fail(args.file + ": " + session.error());
  return 0;
}

int Workload(const Arguments& args) {
  WorkloadOptions options;
  // Both numbers are read before anything is opened, so a bad one changes neither file nor log.
  if (!ParseNumber(args.Get("--ops"), &options.operations)) {
    return Usage("--ops needs a count, not \"" + args.Get("--ops") + "\"");
  }
  if (!ParseNumber(args.Get("--seed"), &options.seed)) {
    return Usage("--seed needs a number, not \"" + args.Get("--seed") + "\"");
  }
  options.unfinished = args.unfinished;

  ChangeLog log;
  Session session(&log);
  if (!session.Open(args.file, args.Get("--owner"))) return Fail(session.error());
  std::string error;
  if (!log.Open(args.Get("--log"), &error)) return Fail(error);
  std::string owner;
  if (!RunWorkload(&session, options, &owner, &error)) return Fail(error);
  if (!owner.empty()) printf("owner %s\n", owner.c_str());
  if (options.unfinished) {
    // As a crash would: no commit, no close. The log is written already.
    fflush(stdout);
    // _exit runs no destructors and flushes no streams, hence the fflush before it, without which
    // a buffered owner line would be lost.
    _exit(ferror(stdout) ? kFailed : 0);
  }
  if (!session.Close()) return Fail(args.file + ": " + session.error());
  return fflush(stdout) == 0 ? 0 : Fail("cannot write to standard output");
}

}  // namespace

int Main(int argc, char** argv) {
  // Only as the sole argument: "kvn dump --help" goes to Parse, which refuses the option.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    fputs(kUsageText, stdout);
    return fflush(stdout) == 0 ? 0 : kFailed;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    printf("kvn %s\n", KVN_VERSION);
    return fflush(stdout) == 0 ? 0 : kFailed;
  }
  Arguments args;
  std::string problem = Parse(argc, argv, &args);
  if (!problem.empty()) return Usage(problem);
  if (args.command == "create") return Create(args);
  if (args.command == "dump") return Dump(args);
  if (args.command == "apply") return Apply(args);
  if (args.command == "backup") return Backup(args);
  if (args.command == "restore") return Restore(args);
  // Parse lets through only the commands in Forms, so workload is what remains; a command added
  // there needs its own line above.
  return Workload(args);
}

}  // namespace kvn::tool

int main(int argc, char** argv) { return kvn::tool::Main(argc, argv); }
