// Stop signals at random moments to runs whose standard output nobody reads:
// every run ends within two seconds after the record manager's call in progress
// returns, with the stop's status and its line on standard error.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/child.h"
#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};
// Runs at once, each on a data file and a log of its own (a log is opened
// exclusively): the time a run waits after its stop is spent side by side.
constexpr size_t kAtOnce = 25;

struct Case {
  std::vector<std::string> args;  // after the data file's name
  std::vector<std::string> env;   // for the scripted record manager, beside its path
  bool ownerPrompt = false;       // standard input: a pipe nobody writes to
  int callMs = 0;                 // the longest a record manager call takes
  // The lines a stop may end with, `%` standing for the data file's name.
  std::vector<std::string> lines;
};

std::string DataFile(size_t slot) { return "cust" + std::to_string(slot) + ".dat"; }

class RandomStopTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    sandbox_.MakeDirectory("work");
    // Long enough that no run ends before its stop: its output fills the
    // program's buffer and the pipe first.
    const std::string log = LogBytes(std::vector<LogEntryToWrite>(60000, Entry(2, "Ann", "k")));
    std::string config;
    for (size_t slot = 0; slot < kAtOnce; ++slot) {
      config += "\\WORK\\CUST" + std::to_string(slot) + ".DAT=\\LOGS\\" + std::to_string(slot) +
                ".LOG\r\n";
      sandbox_.WriteFile("logs/" + std::to_string(slot) + ".log", log);
    }
    WriteConfig(config);
  }

  // One run: the program started, stopped at a random moment once it catches
  // the stop signals, and watched until it ends.
  struct Run {
    Pipe in, out, err;
    std::string dataFile;
    std::unique_ptr<Child> child;
    pid_t program = 0;
    int sig = 0;
    milliseconds delay{0};
    Clock::time_point stopAt{};
    Clock::time_point stoppedAt{};
    std::optional<int> status;
    Clock::time_point endedAt{};
  };

  void Start(Run* run, const Case& c, size_t slot) {
    std::vector<std::string> env = {"LD_LIBRARY_PATH=/opt/tamsel/tests/scripted"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    run->dataFile = DataFile(slot);
    std::vector<std::string> args = {run->dataFile};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run->child = std::make_unique<Child>(sandbox_.CommandLine(args, "/work", env), &run->out,
                                         &run->err, c.ownerPrompt ? &run->in : nullptr);
    run->sig = kStops[random_() % std::size(kStops)];
    run->delay = milliseconds(random_() % 400);
  }

  // Moves `run` on; true once it has ended.
  bool Step(Run* run) {
    auto now = Clock::now();
    if (run->program == 0) {
      pid_t pid = run->child->ProgramPid();
      std::error_code ignored;
      std::string exe =
          std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
      if (pid > 0 && exe.ends_with("/tamsel") && Child::Catches(pid, run->sig)) {
        run->program = pid;
        run->stopAt = now + run->delay;
      }
    } else if (run->stoppedAt == Clock::time_point{} && now >= run->stopAt) {
      kill(run->program, run->sig);
      run->stoppedAt = Clock::now();
    }
    run->status = run->child->Ended();
    if (run->status) run->endedAt = Clock::now();
    return run->status.has_value();
  }

  void Check(Run* run, const Case& c) {
    SCOPED_TRACE(std::string(strsignal(run->sig)) + " " + std::to_string(run->delay.count()) +
                 " ms after the start");
    ASSERT_NE(run->stoppedAt, Clock::time_point{})
        << "ended before its stop, with status " << *run->status;
    EXPECT_EQ(*run->status, 128 + run->sig);
    auto took = std::chrono::duration_cast<milliseconds>(run->endedAt - run->stoppedAt);
    EXPECT_LE(took.count(), 2000 + c.callMs);
    std::string line = run->err.ReadAll(milliseconds(1000));
    bool expected = false;
    for (std::string form : c.lines) {
      if (size_t at = form.find('%'); at != std::string::npos) form.replace(at, 1, run->dataFile);
      expected = expected || line == form;
    }
    EXPECT_TRUE(expected) << line;
  }

  void Sweep(const Case& c, size_t runs) {
    for (size_t done = 0; done < runs;) {
      std::vector<Run> batch(std::min(kAtOnce, runs - done));
      for (size_t slot = 0; slot < batch.size(); ++slot) Start(&batch[slot], c, slot);
      const auto started = Clock::now();
      for (size_t ended = 0; ended < batch.size();) {
        ended = 0;
        for (Run& run : batch) ended += run.status.has_value() || Step(&run) ? 1 : 0;
        ASSERT_LT(Clock::now() - started, std::chrono::seconds(30)) << ended << " runs ended";
        usleep(1000);
      }
      for (Run& run : batch) Check(&run, c);
      done += batch.size();
    }
  }

  std::minstd_rand random_{20261224};
};

const std::vector<std::string> kRollForwardLines = {
    "tamsel: interrupted: % was not changed\n",
    "tamsel: interrupted: % is rolled forward only in part; restore its backup before you roll "
    "forward again\n"};

TEST_F(RandomStopTest, Listing) {
  Sweep({.args = {"/l"}, .env = {}, .lines = {"tamsel: interrupted\n"}}, 75);
}

TEST_F(RandomStopTest, RollForward) {
  Sweep({.args = {}, .env = {}, .lines = kRollForwardLines}, 75);
}

// Most stops come while a call is in progress; it completes first.
TEST_F(RandomStopTest, RollForwardWithSlowCalls) {
  Sweep({.args = {}, .env = {"KVN_SLOW_MS=40"}, .callMs = 40, .lines = kRollForwardLines}, 75);
}

TEST_F(RandomStopTest, OwnerPromptThatNobodyAnswers) {
  Sweep({.args = {},
         .env = {"KVN_OWNER_REFUSED=1"},
         .ownerPrompt = true,
         .lines = {kRollForwardLines[0]}},
        75);
}

}  // namespace
}  // namespace tamsel::e2e
