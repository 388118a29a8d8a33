// The kvn tool, run as a program; and the backup and restore calls that it
// makes, where a test needs them in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvn/kvn_admin.h"
#include "kvn/kvn_codes.h"
#include "kvn/tests/test_files.h"
#include "kvn/tool/session.h"
#include "log/log_writer.h"

namespace kvn::test {
namespace {

tamsel::LogEntryToWrite Entry(int16_t operation, std::string_view data = {}, uint32_t position = 0,
                              int8_t keyNumber = 0) {
  tamsel::LogEntryToWrite e = tamsel::EntryToWrite(operation, data);
  e.entry.keyNumber = keyNumber;
  if (position != 0) EncodePosition(position, e.entry.position);
  return e;
}

std::string LogOf(const std::vector<tamsel::LogEntryToWrite>& entries) {
  std::string log = tamsel::LogHeaderBytes();
  for (const tamsel::LogEntryToWrite& e : entries) tamsel::AppendLogEntry(&log, e);
  return log;
}

std::vector<LoggedEntry> EntriesOf(const std::string& log) {
  std::vector<LoggedEntry> entries;
  EXPECT_TRUE(ReadLogEntries(log, &entries));
  return entries;
}

class KvnTool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RunKvn({"create", file_}).exitCode, 0); }

  ToolRun Dump(const std::string& owner = "") {
    if (owner.empty()) return RunKvn({"dump", file_});
    return RunKvn({"dump", file_, "--owner", owner});
  }

  TempDir dir_;
  std::string file_ = dir_ / "data.kvn";
  std::string log_ = dir_ / "data.log";
};

TEST_F(KvnTool, ApplyLogsEachChangeAsTheWriterWould) {
  const std::string script =
      "insert 48656c6c6f\n"
      "insert\n"
      "\n"
      "begin\n"
      "insert 0102\n"
      "update 1 FFee\n"
      "end\n"
      "begin\n"
      "insert 03\n"
      "abort\n"
      "delete 2\r\n"
      "owner Big Boss 2\n";
  ToolRun run = RunKvn({"apply", file_, "--log", log_}, script);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(log_), LogOf({
                                Entry(2, "Hello"),
                                Entry(2),
                                Entry(19),
                                Entry(2, "\x01\x02"),
                                Entry(3, "\xff\xee", 1),
                                Entry(20),
                                Entry(19),
                                Entry(2, "\x03"),
                                Entry(21),
                                Entry(4, {}, 2),
                                Entry(29, "Big Boss", 0, 2),
                            }));
  ToolRun dump = Dump("Big Boss");
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, "1 ffee\n3 0102\n");

  // A second run appends to the log; the aborted insert gave position 4 back.
  run = RunKvn({"apply", file_, "--log", log_, "--owner", "Big Boss"}, "insert aa\ndelete 3\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<LoggedEntry> entries = EntriesOf(ReadFile(log_));
  ASSERT_EQ(entries.size(), 13u);
  EXPECT_EQ(entries[11], (LoggedEntry{2, 0, 0, "\xaa", ""}));
  EXPECT_EQ(entries[12], (LoggedEntry{4, 0, 3, "", ""}));
  EXPECT_EQ(Dump("Big Boss").out, "1 ffee\n4 aa\n");

  ToolRun refused = Dump("big boss");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("owner name is missing or wrong (status 51)"), std::string::npos)
      << refused.err;
}

TEST_F(KvnTool, ApplyStopsAtTheFirstFailure) {
  // A transaction that the failure leaves open is rolled back, and the log says
  // so with an abort: later runs append to the same log, and a replay of it must
  // not carry their work into a transaction that never ended.
  struct Case {
    const char* script;
    const char* message;
    std::vector<int16_t> logged;
    const char* dump;
  };
  const Case cases[] = {
      {"insert aa\nupdate 9 bb\ninsert cc\n",
       "kvn: line 2: update 9: get by position: no such record (status 4)",
       {2},
       "1 aa\n"},
      {"insert aa\ndelete 1\ndelete 1\n",
       "kvn: line 3: delete 1: get by position: no such record (status 4)",
       {2, 4},
       ""},
      {"insert aa\nfrobnicate\n", "kvn: line 2: unknown operation \"frobnicate\"", {2}, "1 aa\n"},
      {"insert abc\n", "kvn: line 1: insert: bad hexadecimal data", {}, ""},
      {"end\n", "kvn: line 1: end: no transaction is active (status 8)", {}, ""},
      {"begin\nbegin\n",
       "kvn: line 2: begin: a transaction is active already (status 7)",
       {19, 21},
       ""},
      {"insert aa\nbegin\ninsert bb\n",
       "kvn: the script ended inside a transaction",
       {2, 19, 2, 21},
       "1 aa\n"},
      {"begin\ninsert aa\nupdate 7 bb\n",
       "kvn: line 3: update 7: get by position: no such record (status 4)",
       {19, 2, 21},
       ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string file = dir / "f.kvn", log = dir / "f.log";
    ASSERT_EQ(RunKvn({"create", file}).exitCode, 0);
    ToolRun run = RunKvn({"apply", file, "--log", log}, c.script);
    EXPECT_EQ(run.exitCode, 1) << c.script;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.script << run.err;
    std::vector<int16_t> logged;
    for (const LoggedEntry& e : EntriesOf(ReadFile(log))) logged.push_back(e.operation);
    EXPECT_EQ(logged, c.logged) << c.script;
    EXPECT_EQ(RunKvn({"dump", file}).out, c.dump) << c.script;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"f.kvn", "f.log"})) << c.script;
  }
}

TEST_F(KvnTool, ApplyRefusesALockedLog) {
  int fd = open(log_.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ToolRun run = RunKvn({"apply", file_, "--log", log_}, "insert aa\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "kvn: " + log_ + ": the log is locked by another process\n");
  EXPECT_EQ(ReadFile(log_), "");
  EXPECT_EQ(Dump().out, "");
  close(fd);

  run = RunKvn({"apply", file_, "--log", log_}, "insert aa\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(log_), LogOf({Entry(2, "\xaa")}));
}

TEST_F(KvnTool, ApplyRefusesWhatIsNoLog) {
  WriteFile(log_, "not a log at all, but some text that is long enough");
  ToolRun run = RunKvn({"apply", file_, "--log", log_}, "insert aa\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "kvn: " + log_ + ": not a change log of this version\n");
}

TEST_F(KvnTool, ApplyAfterACrashLogsTheRollBackFirst) {
  // A run that crashed inside a transaction: the log holds its begin and insert,
  // the data file (reopened) does not hold the insert.
  WriteFile(log_, LogOf({Entry(2, "\x01"), Entry(19), Entry(2, "\x02")}));
  ToolRun run = RunKvn({"apply", file_, "--log", log_}, "insert aa\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(log_),
            LogOf({Entry(2, "\x01"), Entry(19), Entry(2, "\x02"), Entry(21), Entry(2, "\xaa")}));

  // A log that ends in part of an entry is not appended to.
  const std::string whole = LogOf({Entry(2, "\x01"), Entry(19)});
  for (size_t cut : {1, 21, 22, 23, 24, 25, 27, 28, 29}) {
    std::string bytes = whole + LogOf({Entry(2, "\x02\x03")}).substr(40, cut);
    WriteFile(log_, bytes);
    run = RunKvn({"apply", file_, "--log", log_}, "insert bb\n");
    EXPECT_EQ(run.exitCode, 1) << cut;
    EXPECT_EQ(run.err, "kvn: " + log_ + ": the log ends in an incomplete entry at byte " +
                           std::to_string(whole.size()) + "\n")
        << cut;
    EXPECT_EQ(ReadFile(log_), bytes) << cut;
  }
}

TEST_F(KvnTool, CreateAndOpenFailuresAreReported) {
  ToolRun again = RunKvn({"create", file_});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "kvn: " + file_ + ": the file exists already (status 17)\n");

  std::string owned = dir_ / "owned.kvn";
  ASSERT_EQ(RunKvn({"create", owned, "--owner", "me"}).exitCode, 0);
  EXPECT_EQ(RunKvn({"dump", owned}).exitCode, 1);
  ToolRun dump = RunKvn({"dump", owned, "--owner", "me"});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, "");

  // A data file that cannot be opened is reported before any log is made.
  const std::string missing = dir_ / "missing.kvn";
  const std::vector<std::vector<std::string>> commands = {
      {"dump", missing},
      {"apply", missing, "--log", log_},
      {"workload", missing, "--log", log_, "--ops", "1", "--seed", "1"},
  };
  for (const auto& args : commands) {
    ToolRun run = RunKvn(args);
    EXPECT_EQ(run.exitCode, 1) << args[0];
    EXPECT_EQ(run.err, "kvn: " + missing + ": no such data file (status 12)\n") << args[0];
  }
  EXPECT_FALSE(FileExists(log_));
}

// Changes made through KVNCALL; false when one fails.
using Changes = bool (*)(tool::Session*);

// The changes made in a process that then ends without closing the data file,
// as a crash would: the work it committed is in the -wal file only.
void Crash(const std::string& file, Changes changes) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    tool::Session session(nullptr);
    _exit(session.Open(file, "") && changes(&session) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Another process that has a data file open, with work committed in its -wal
// only, until it is told to close it. (This process could not hold it so while
// it reads the file's companions: closing a file drops the process's locks on
// it.)
class OpenElsewhere : public test::HeldElsewhere {
 public:
  explicit OpenElsewhere(const std::string& file)
      : OpenElsewhere(file, std::make_shared<tool::Session>(nullptr)) {}

 private:
  OpenElsewhere(const std::string& file, const std::shared_ptr<tool::Session>& session)
      : HeldElsewhere([=] { return session->Open(file, "") && session->Insert("\x01", nullptr); },
                      [=] { return session->Close(); }) {}
};

// A plain copy of the file `from` to `to`, made by another process: this one's
// closing the file would drop its locks on it.
void CopyElsewhere(const std::string& from, const std::string& to) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    WriteFile(to, ReadFile(from));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A new data file at `file` that holds "1 aa" and "2 bb".
void MakeTwoRecords(const std::string& file) {
  ASSERT_EQ(RunKvn({"create", file}).exitCode, 0);
  ToolRun run = RunKvn({"apply", file, "--log", file + ".log"}, "insert aa\ninsert bb\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(unlink((file + ".log").c_str()), 0);
}

TEST(KvnBackup, HoldsWhatIsCommittedAlsoWhileTheFileIsInUse) {
  enum class User { kNone, kThisProcess, kCrashedProcess };
  struct Case {
    const char* what;
    User user;
    Changes changes;
    // The dumps of a plain copy of the data file alone and of the backup, both
    // taken while the user has it; and of the data file once the user is gone
    // (this process commits what it left open, the crashed one loses it).
    const char* plainCopy;
    const char* backup;
    const char* file;
  };
  const Changes none = [](tool::Session*) { return true; };
  const Changes committed = [](tool::Session* s) {
    return s->Insert("\xcc", nullptr) && s->Update(1, "\xa1") && s->Delete(2);
  };
  const Changes uncommitted = [](tool::Session* s) {
    return s->Insert("\xcc", nullptr) && s->Begin() && s->Insert("\xdd", nullptr) &&
           s->Update(1, "\xa2");
  };
  const Changes ended = [](tool::Session* s) {
    return s->Begin() && s->Delete(1) && s->Insert("\xee", nullptr) && s->End();
  };
  const Case cases[] = {
      {"closed", User::kNone, none, "1 aa\n2 bb\n", "1 aa\n2 bb\n", "1 aa\n2 bb\n"},
      {"open", User::kThisProcess, none, "1 aa\n2 bb\n", "1 aa\n2 bb\n", "1 aa\n2 bb\n"},
      {"committed changes", User::kThisProcess, committed, "1 aa\n2 bb\n", "1 a1\n3 cc\n",
       "1 a1\n3 cc\n"},
      {"inside a transaction", User::kThisProcess, uncommitted, "1 aa\n2 bb\n",
       "1 aa\n2 bb\n3 cc\n", "1 a2\n2 bb\n3 cc\n4 dd\n"},
      {"a transaction ended", User::kThisProcess, ended, "1 aa\n2 bb\n", "2 bb\n3 ee\n",
       "2 bb\n3 ee\n"},
      {"crashed inside a transaction", User::kCrashedProcess, uncommitted, "1 aa\n2 bb\n",
       "1 aa\n2 bb\n3 cc\n", "1 aa\n2 bb\n3 cc\n"},
  };
  for (const Case& c : cases) {
    TempDir dir, copies;
    const std::string file = dir / "f.kvn";
    MakeTwoRecords(file);
    tool::Session session(nullptr);
    if (c.user == User::kThisProcess) {
      ASSERT_TRUE(session.Open(file, "")) << session.error();
      ASSERT_TRUE(c.changes(&session)) << c.what << ": " << session.error();
    }
    if (c.user == User::kCrashedProcess) Crash(file, c.changes);
    EXPECT_EQ(FileExists(file + "-wal"), c.user != User::kNone) << c.what;
    CopyElsewhere(file, copies / "plain.kvn");

    ToolRun run = RunKvn({"backup", file, copies / "f.bak"});
    // A file in use keeps its log; a crashed run's is folded in.
    EXPECT_EQ(FileExists(file + "-wal"), c.user == User::kThisProcess) << c.what;
    EXPECT_EQ(run.exitCode, 0) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(copies.Entries(), (std::vector<std::string>{"f.bak", "plain.kvn"})) << c.what;
    EXPECT_EQ(RunKvn({"dump", copies / "plain.kvn"}).out, c.plainCopy) << c.what;
    EXPECT_EQ(RunKvn({"dump", copies / "f.bak"}).out, c.backup) << c.what;

    if (c.user == User::kThisProcess) {
      if (session.inTransaction()) {
        ASSERT_TRUE(session.End()) << session.error();
      }
      ASSERT_TRUE(session.Close()) << session.error();
    }
    EXPECT_EQ(RunKvn({"dump", file}).out, c.file) << c.what;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.kvn"}) << c.what;
  }
}

// A run cut short inside a transaction: its -wal holds an owner name, which
// read into a plain copy of a backup would lock the copy with it.
void LeaveACrashedRun(const std::string& file) {
  Crash(file, [](tool::Session* s) {
    return s->Insert("\xcc", nullptr) && s->SetOwner("Big Boss", 0) && s->Begin() && s->Delete(1);
  });
}

TEST(KvnBackup, ByTheProcessThatHasTheFileOpen) {
  TempDir dir;
  const std::string file = dir / "f.kvn", copy = dir / "f.bak";
  MakeTwoRecords(file);
  tool::Session session(nullptr);
  ASSERT_TRUE(session.Open(file, "")) << session.error();
  ASSERT_TRUE(session.Insert("\xcc", nullptr) && session.Begin() && session.Delete(1))
      << session.error();
  bool aboutCopy = true;
  EXPECT_EQ(BackupDataFile(file.c_str(), copy.c_str(), &aboutCopy), kOk);
  EXPECT_FALSE(aboutCopy);
  EXPECT_EQ(RunKvn({"dump", copy}).out, "1 aa\n2 bb\n3 cc\n");
  // This process's locks on the file held: another process sees it in use.
  EXPECT_TRUE(FileExists(file + "-wal"));
  ToolRun run = RunKvn({"restore", copy, file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "kvn: " + file + ": the data file is in use by another user or process (status 10)\n");
  ASSERT_TRUE(session.End() && session.Close()) << session.error();
  EXPECT_EQ(RunKvn({"dump", file}).out, "2 bb\n3 cc\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"f.bak", "f.kvn"}));
}

TEST(KvnRestore, PutsTheBackupInPlaceAndRemovesTheOldFilesCompanions) {
  struct Case {
    const char* what;
    // What lies where the backup goes: the data file (or not) and its companions.
    void (*leave)(const std::string& file);
    std::vector<std::string> before;
  };
  const Case cases[] = {
      {"a closed data file", [](const std::string&) {}, {"f.kvn"}},
      {"a crashed run's -wal and -shm", LeaveACrashedRun, {"f.kvn", "f.kvn-shm", "f.kvn-wal"}},
      {"the -wal and -shm without the data file",
       [](const std::string& file) {
         LeaveACrashedRun(file);
         ASSERT_EQ(unlink(file.c_str()), 0);
       },
       {"f.kvn-shm", "f.kvn-wal"}},
      {"a damaged data file and a -journal",
       [](const std::string& file) {
         WriteFile(file, "damaged");
         WriteFile(file + "-journal", "stale journal");
       },
       {"f.kvn", "f.kvn-journal"}},
      {"nothing", [](const std::string& file) { ASSERT_EQ(unlink(file.c_str()), 0); }, {}},
  };
  for (const Case& c : cases) {
    TempDir dir, copies;
    const std::string file = dir / "f.kvn", copy = copies / "f.bak";
    MakeTwoRecords(file);
    ASSERT_EQ(RunKvn({"backup", file, copy}).exitCode, 0);
    const std::string backup = ReadFile(copy);
    ToolRun more = RunKvn({"apply", file, "--log", copies / "f.log"}, "insert ff\ndelete 2\n");
    ASSERT_EQ(more.exitCode, 0) << more.err;
    c.leave(file);
    ASSERT_EQ(dir.Entries(), c.before) << c.what;

    ToolRun run = RunKvn({"restore", copy, file});
    EXPECT_EQ(run.exitCode, 0) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.kvn"}) << c.what;
    EXPECT_EQ(ReadFile(file), backup) << c.what;
    EXPECT_EQ(RunKvn({"dump", file}).out, "1 aa\n2 bb\n") << c.what;
    EXPECT_EQ(ReadFile(copy), backup) << c.what;
    EXPECT_EQ(copies.Entries(), (std::vector<std::string>{"f.bak", "f.log"})) << c.what;
  }
}

// Every file under `dir`, with the size and a hash of its contents; a folder's
// name ends in "/".
std::map<std::string, std::string> Contents(const TempDir& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    std::string name = e.path().string().substr(dir.path().size() + 1);
    if (e.is_directory()) {
      contents[name + "/"] = "";
      continue;
    }
    std::string bytes = ReadFile(e.path());
    contents[name] = std::to_string(bytes.size()) + " bytes, hash " +
                     std::to_string(std::hash<std::string>()(bytes));
  }
  return contents;
}

TEST(KvnBackupRestore, RefusalsLeaveEverythingAsItWas) {
  TempDir dir;
  auto at = [&](const std::string& name) { return dir / name; };
  // A data file with a crashed run's -wal and -shm beside it, a good backup
  // of it, another data file that another process has open, and things that
  // are no data file.
  MakeTwoRecords(at("f.kvn"));
  ASSERT_EQ(RunKvn({"backup", at("f.kvn"), at("f.bak")}).exitCode, 0);
  Crash(at("f.kvn"), [](tool::Session* s) { return s->Insert("\xcc", nullptr); });
  MakeTwoRecords(at("open.kvn"));
  OpenElsewhere open(at("open.kvn"));
  ASSERT_TRUE(open.ok());
  WriteFile(at("text"), "not a data file, but some text that is long enough");
  WriteFile(at("empty"), "");
  ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink(at("f.kvn").c_str(), at("link.kvn").c_str()), 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(at("other.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  MakeTwoRecords(at("damaged.bak"));
  {
    std::string bytes = ReadFile(at("damaged.bak"));
    ASSERT_GE(bytes.size(), 3u * 4096);
    // Page 3 is the root of the records' table.
    for (size_t i = 2 * 4096; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(i * 37);
    WriteFile(at("damaged.bak"), bytes);
  }
  WriteFile(at("in-use.bak"), ReadFile(at("f.bak")));
  WriteFile(at("in-use.bak-wal"), "");
  WriteFile(at("cut-short.bak"), ReadFile(at("f.bak")));
  WriteFile(at("cut-short.bak-journal"), "");
  WriteFile(at("taken.bak-wal"), "");

  struct Case {
    std::vector<std::string> args;
    std::string about;
    int16_t status;
  };
  const Case cases[] = {
      {{"backup", at("missing.kvn"), at("x.bak")}, at("missing.kvn"), kFileNotFound},
      {{"backup", at("text"), at("x.bak")}, at("text"), kBadDataFile},
      {{"backup", at("other.db"), at("x.bak")}, at("other.db"), kBadDataFile},
      {{"backup", at("folder"), at("x.bak")}, at("folder"), kBadDataFile},
      {{"backup", at("f.kvn"), at("f.bak")}, at("f.bak"), kFileExists},
      {{"backup", at("f.kvn"), at("f.kvn")}, at("f.kvn"), kFileExists},
      {{"backup", at("f.kvn"), at("empty")}, at("empty"), kFileExists},
      {{"backup", at("f.kvn"), at("folder")}, at("folder"), kFileExists},
      {{"backup", at("f.kvn"), at("taken.bak")}, at("taken.bak"), kCompanionFiles},
      {{"backup", at("f.kvn"), at("nowhere/x.bak")}, at("nowhere/x.bak"), kFileNotFound},
      {{"restore", at("missing.bak"), at("f.kvn")}, at("missing.bak"), kFileNotFound},
      {{"restore", at("text"), at("f.kvn")}, at("text"), kBadDataFile},
      {{"restore", at("empty"), at("f.kvn")}, at("empty"), kBadDataFile},
      {{"restore", at("other.db"), at("f.kvn")}, at("other.db"), kBadDataFile},
      {{"restore", at("folder"), at("f.kvn")}, at("folder"), kBadDataFile},
      {{"restore", at("damaged.bak"), at("f.kvn")}, at("damaged.bak"), kBadDataFile},
      {{"restore", at("in-use.bak"), at("f.kvn")}, at("in-use.bak"), kCompanionFiles},
      {{"restore", at("cut-short.bak"), at("f.kvn")}, at("cut-short.bak"), kCompanionFiles},
      {{"restore", at("f.bak"), at("open.kvn")}, at("open.kvn"), kFileBusy},
      {{"restore", at("f.bak"), at("folder")}, at("folder"), kBadDataFile},
      {{"restore", at("f.bak"), at("link.kvn")}, at("link.kvn"), kBadDataFile},
      {{"restore", at("f.bak"), at("nowhere/f.kvn")}, at("nowhere/f.kvn"), kFileNotFound},
  };
  const std::map<std::string, std::string> before = Contents(dir);
  for (const Case& c : cases) {
    std::string line = c.args[0] + " " + c.args[1] + " " + c.args[2];
    ToolRun run = RunKvn(c.args);
    EXPECT_EQ(run.exitCode, 1) << line;
    EXPECT_EQ(run.out, "") << line;
    EXPECT_EQ(run.err, "kvn: " + c.about + ": " + StatusText(c.status) + " (status " +
                           std::to_string(c.status) + ")\n")
        << line;
    EXPECT_EQ(Contents(dir), before) << line;
  }
  EXPECT_TRUE(open.Finish());
  EXPECT_EQ(RunKvn({"dump", at("open.kvn")}).out, "1 aa\n2 bb\n3 01\n");
}

TEST(KvnRestore, RefusesAFileThatThisProcessHasOpen) {
  TempDir dir;
  const std::string file = dir / "f.kvn", copy = dir / "f.bak";
  MakeTwoRecords(file);
  ASSERT_EQ(RunKvn({"backup", file, copy}).exitCode, 0);
  tool::Session session(nullptr);
  ASSERT_TRUE(session.Open(file, "")) << session.error();
  ASSERT_TRUE(session.Insert("\xcc", nullptr)) << session.error();
  bool aboutCopy = true;
  EXPECT_EQ(RestoreDataFile(copy.c_str(), file.c_str(), &aboutCopy), kFileBusy);
  EXPECT_FALSE(aboutCopy);
  // This process's locks on the file held: another process sees it in use.
  ToolRun run = RunKvn({"restore", copy, file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "kvn: " + file + ": the data file is in use by another user or process (status 10)\n");
  ASSERT_TRUE(session.Insert("\xdd", nullptr)) << session.error();
  ASSERT_TRUE(session.Close()) << session.error();
  EXPECT_EQ(RunKvn({"dump", file}).out, "1 aa\n2 bb\n3 cc\n4 dd\n");
}

// Works in the folder `path` while it lives, so that names as long as a file
// name may be fit into the key buffer.
class InFolder {
 public:
  explicit InFolder(const std::string& path) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  ~InFolder() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

// Data file names up to the longest that leaves room for "-wal" and "-shm"
// after it work for every command, whatever the temporary names are; longer
// ones are refused before anything is touched.
TEST(KvnNames, EveryCommandTakesTheLongestNameThatItsCompanionsFit) {
  struct Command {
    std::vector<std::string> args;
    std::string about;  // the name that a refusal names
  };
  for (size_t length : {230, 231, 251, 252}) {
    const bool fits = length <= kMaxNameLength;
    const std::string what = std::to_string(length) + " bytes";
    TempDir dir;
    InFolder in(dir.path());
    const std::string file = std::string(length - 4, 'f') + ".kvn";
    const std::string copy = std::string(length - 4, 'c') + ".bak";
    ToolRun create = RunKvn({"create", file});
    if (fits) {
      ASSERT_EQ(create.exitCode, 0) << what << ": " << create.err;
    } else {
      EXPECT_EQ(create.err, "kvn: " + file + ": the name is too long (status 19)\n") << what;
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{}) << what;
      // One that came by another way.
      MakeTwoRecords("short.kvn");
      ASSERT_EQ(rename("short.kvn", file.c_str()), 0);
      WriteFile(copy, ReadFile(file));
    }
    const std::vector<Command> commands = {
        {{"apply", file, "--log", "f.log"}, file}, {{"backup", file, "short.bak"}, file},
        {{"backup", "short.bak", copy}, copy},     {{"restore", copy, "short.kvn"}, copy},
        {{"restore", "short.bak", file}, file},
    };
    if (!fits) MakeTwoRecords("short.bak");
    const std::vector<std::string> before = dir.Entries();
    for (const Command& c : commands) {
      const std::string line = what + ": " + c.args[0] + " " + c.args[1] + " " + c.args[2];
      ToolRun run = RunKvn(c.args, "insert aa\ninsert bb\n");
      if (fits) {
        EXPECT_EQ(run.exitCode, 0) << line << ": " << run.err;
      } else {
        EXPECT_EQ(run.err, "kvn: " + c.about + ": the name is too long (status 19)\n") << line;
        EXPECT_EQ(dir.Entries(), before) << line;
      }
    }
    if (fits) {
      EXPECT_EQ(RunKvn({"dump", file}).out, "1 aa\n2 bb\n") << what;
      EXPECT_EQ(RunKvn({"dump", "short.kvn"}).out, "1 aa\n2 bb\n") << what;
      EXPECT_EQ(dir.Entries(),
                (std::vector<std::string>{copy, "f.log", file, "short.bak", "short.kvn"}))
          << what;
    } else {
      EXPECT_EQ(RunKvn({"dump", file}).err, "kvn: " + file + ": the name is too long (status 19)\n")
          << what;
    }
  }
}

// The check of the copy that restore makes reads it through a URI, in which
// these characters of the folder's name mean something else.
TEST(KvnRestore, FolderNamesWithTheCharactersOfAUri) {
  TempDir dir;
  const std::string folder = dir / "a%41?b#c", file = folder + "/f.kvn", copy = dir / "f.bak";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  MakeTwoRecords(copy);
  ToolRun run = RunKvn({"restore", copy, file});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(RunKvn({"dump", file}).out, "1 aa\n2 bb\n");
}

TEST(KvnToolUsage, MalformedCommandLinesSayWhatIsWrongInOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frob", "f"},
      {"dump"},
      {"dump", "a", "b"},
      {"dump", "f", "--log", "l"},
      {"dump", "f", "--owner"},
      {"apply", "f"},
      {"apply", "f", "--log", "l", "--log", "m"},
      {"workload", "f", "--log", "l", "--ops", "10"},
      {"workload", "f", "--log", "l", "--ops", "ten", "--seed", "1"},
      {"workload", "f", "--log", "l", "--ops", "10", "--seed", "-1"},
      {"create", "f", "--unfinished"},
  };
  for (const auto& args : cases) {
    ToolRun run = RunKvn(args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(run.exitCode, 2) << line;
    EXPECT_EQ(run.err.rfind("kvn: ", 0), 0u) << line << run.err;
    EXPECT_NE(run.err.find("; see kvn --help\n"), std::string::npos) << line;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << line << run.err;
    EXPECT_EQ(run.out, "") << line;
  }
}

const char* const kUsage =
    "usage: kvn create FILE [--owner NAME]\n"
    "       kvn dump FILE [--owner NAME]\n"
    "       kvn apply FILE --log LOG [--owner NAME] < SCRIPT\n"
    "       kvn workload FILE --log LOG --ops N --seed S [--unfinished] [--owner NAME]\n"
    "       kvn backup FILE COPY\n"
    "       kvn restore COPY FILE\n"
    "backup copies FILE, also while it is in use, to COPY, which must not exist yet;\n"
    "restore puts COPY in place of FILE and removes FILE's -wal, -shm and -journal.\n"
    "FILE is a DOS-style name, as tamsel gives it; COPY is a path.\n";

TEST(KvnToolUsage, HelpAndTheProblemWithACommandLine) {
  for (const char* help : {"--help", "-h"}) {
    ToolRun run = RunKvn({help});
    EXPECT_EQ(run.exitCode, 0) << help;
    EXPECT_EQ(run.out, kUsage) << help;
    EXPECT_EQ(run.err, "") << help;
  }
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  const Case cases[] = {
      {{"backup", "f"}, "no COPY given"},
      {{"backup"}, "no FILE given"},
      {{"backup", "f", "c", "x"}, "\"x\" given after COPY"},
      {{"backup", "f", "c", "--owner", "o"}, "option --owner does not go with backup"},
      {{"restore"}, "no COPY given"},
      {{"restore", "c"}, "no FILE given"},
      {{"restore", "c", "f", "f"}, "\"f\" given after FILE"},
      {{"restore", "c", "f", "--unfinished"}, "option --unfinished does not go with restore"},
      {{"dump", "a", "b"}, "more than one FILE given"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunKvn(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.problem;
    EXPECT_EQ(run.out, "") << c.problem;
    EXPECT_EQ(run.err, "kvn: " + std::string(c.problem) + "; see kvn --help\n");
  }
  ToolRun version = RunKvn({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "kvn " KVN_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

// Runs a workload on a new file in `dir`; returns its standard output.
ToolRun Workload(const TempDir& dir, const std::string& seed, const std::string& ops,
                 bool unfinished = false) {
  std::vector<std::string> args = {"workload", dir / "w.kvn", "--log",  dir / "w.log",
                                   "--ops",    ops,           "--seed", seed};
  if (unfinished) args.push_back("--unfinished");
  EXPECT_EQ(RunKvn({"create", dir / "w.kvn"}).exitCode, 0);
  return RunKvn(args);
}

std::string OwnerOf(const ToolRun& run) {
  const std::string prefix = "owner ";
  if (run.out.rfind(prefix, 0) != 0 || run.out.back() != '\n') return "";
  return run.out.substr(prefix.size(), run.out.size() - prefix.size() - 1);
}

TEST(KvnWorkload, SameSeedSameLogAndRecords) {
  TempDir a, b, c;
  ToolRun runA = Workload(a, "7", "1200");
  ToolRun runB = Workload(b, "7", "1200");
  ToolRun runC = Workload(c, "8", "1200");
  ASSERT_EQ(runA.exitCode, 0) << runA.err;
  ASSERT_EQ(runB.exitCode, 0) << runB.err;
  EXPECT_EQ(runA.err, "");
  std::string owner = OwnerOf(runA);
  ASSERT_NE(owner, "") << runA.out;
  EXPECT_EQ(runB.out, runA.out);

  std::string log = ReadFile(a / "w.log");
  EXPECT_EQ(ReadFile(b / "w.log"), log);
  EXPECT_NE(ReadFile(c / "w.log"), log);
  ToolRun dumpA = RunKvn({"dump", a / "w.kvn", "--owner", owner});
  ASSERT_EQ(dumpA.exitCode, 0) << dumpA.err;
  EXPECT_NE(dumpA.out, "");
  EXPECT_EQ(RunKvn({"dump", b / "w.kvn", "--owner", owner}).out, dumpA.out);
  EXPECT_EQ(RunKvn({"dump", a / "w.kvn"}).exitCode, 1);

  // N logged operations, of every kind, one owner change among them.
  std::vector<LoggedEntry> entries = EntriesOf(log);
  EXPECT_EQ(entries.size(), 1200u);
  std::multiset<int16_t> operations;
  for (const LoggedEntry& e : entries) operations.insert(e.operation);
  for (int16_t op : {2, 3, 4, 19, 20, 21}) EXPECT_GT(operations.count(op), 0u) << op;
  EXPECT_EQ(operations.count(29), 1u);
  EXPECT_EQ(a.Entries(), (std::vector<std::string>{"w.kvn", "w.log"}));
}

// The log says all that was done: carried out again on an empty file, it gives
// the same records and, logged again, the same log.
TEST(KvnWorkload, LogReplaysToTheSameRecords) {
  TempDir dir;
  ToolRun run = Workload(dir, "11", "1100");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string owner = OwnerOf(run);
  std::string log = ReadFile(dir / "w.log");

  ASSERT_EQ(RunKvn({"create", dir / "r.kvn"}).exitCode, 0);
  ToolRun replay =
      RunKvn({"apply", dir / "r.kvn", "--log", dir / "r.log"}, ScriptOf(EntriesOf(log)));
  ASSERT_EQ(replay.exitCode, 0) << replay.err;
  EXPECT_EQ(ReadFile(dir / "r.log"), log);
  EXPECT_EQ(RunKvn({"dump", dir / "r.kvn", "--owner", owner}).out,
            RunKvn({"dump", dir / "w.kvn", "--owner", owner}).out);
}

TEST(KvnWorkload, UnfinishedRunKeepsOnlyCommittedWork) {
  for (const char* ops : {"1", "300"}) {
    TempDir dir;
    ToolRun run = Workload(dir, "3", ops, true);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    std::vector<LoggedEntry> entries = EntriesOf(ReadFile(dir / "w.log"));
    ASSERT_EQ(entries.size(), std::stoul(ops));
    size_t lastBegin = entries.size();
    while (lastBegin > 0 && entries[lastBegin - 1].operation != 19) --lastBegin;
    ASSERT_GT(lastBegin, 0u) << "no transaction at the end";
    --lastBegin;
    for (size_t i = lastBegin + 1; i < entries.size(); ++i) {
      EXPECT_NE(entries[i].operation, 20);
      EXPECT_NE(entries[i].operation, 21);
    }
    EXPECT_LE(entries.size() - lastBegin, 4u);

    // What the file holds is what the log holds before that begin.
    entries.resize(lastBegin);
    ASSERT_EQ(RunKvn({"create", dir / "r.kvn"}).exitCode, 0);
    ASSERT_EQ(RunKvn({"apply", dir / "r.kvn", "--log", dir / "r.log"}, ScriptOf(entries)).exitCode,
              0);
    ToolRun dump = RunKvn({"dump", dir / "w.kvn"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out, RunKvn({"dump", dir / "r.kvn"}).out) << ops;
    // The dump's close folded the crashed run's write-ahead log back in.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"r.kvn", "r.log", "w.kvn", "w.log"}));
  }
}

}  // namespace
}  // namespace kvn::test
