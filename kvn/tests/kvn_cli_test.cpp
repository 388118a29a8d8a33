// The kvn tool, run as a program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "kvn/kvn_admin.h"
#include "kvn/tests/test_files.h"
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

TEST(KvnToolUsage, MalformedCommandLinesPrintTheUsage) {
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
    EXPECT_NE(run.err.find("usage: kvn create FILE"), std::string::npos) << line;
    EXPECT_EQ(run.out, "") << line;
  }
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
