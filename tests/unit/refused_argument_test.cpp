// How a refused command line is told: which arguments are refused, how a
// refused argument is shown on standard error, and that the usage text comes
// before the line that says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_writer.h"
#include "run/driver.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"
#include "tests/unit/run_texts.h"

namespace tamsel::testing {
namespace {

class RefusedArgumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordManager.Reset();
    scope.host().currentDirectory = "WORK";
    scope.host().files["\\KLOG\\KLOG.CFG"].bytes = "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n";
    std::string log = LogHeaderBytes();
    for (int i = 0; i < 5; ++i) AppendLogEntry(&log, EntryToWrite(2, "record"));
    scope.host().files["\\LOGS\\CUST.LOG"].bytes = log;
  }
  void TearDown() override { recordManager.Reset(); }

  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "tamsel");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return RunTamsel(static_cast<int>(argv.size()), argv.data());
  }

  HostScope scope;
};

TEST_F(RefusedArgumentTest, EntryOptionsNeedTheirColonAndCountForTheBound) {
  // /e12 is no /e:12, nor /e:2.
  EXPECT_EQ(Run({"cust.dat", "/e12"}), 1);
  EXPECT_EQ(scope.Output(), kBanner + kUsageLine);
  EXPECT_EQ(scope.host().diagnostics,
            "tamsel: unknown option '/e12': the options are /l, /o:NAME, /e:N and /b:M\n");
  // An entry option right after the data file makes room for itself.
  HostScope again;
  again.host().currentDirectory = "WORK";
  again.host().files = scope.host().files;
  EXPECT_EQ(Run({"cust.dat", "/e:3", "/l", "/o:NAME"}), 0);
  EXPECT_NE(again.Output().find("3 entries have been processed \r\n"), std::string::npos)
      << again.Output();
  EXPECT_EQ(again.Output().find("     4  2 "), std::string::npos);
  EXPECT_EQ(again.host().diagnostics, "");
}

// A refused argument is shown whole up to 40 bytes, cut after 40 with "...",
// and with control characters and DEL as '?', so that it stays one line.
TEST_F(RefusedArgumentTest, RefusedArgumentIsShownOnOneLine) {
  const std::string forty(40, 'x');
  const struct {
    std::string option;
    std::string shown;
  } cases[] = {
      {"/" + forty.substr(1), "'/" + forty.substr(1) + "'"},
      {"/" + forty, "'/" + forty.substr(1) + "...'"},
      {"/x\x7Fy", "'/x?y'"},
      {"/x\ty\nz", "'/x?y?z'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    HostScope fresh;
    fresh.host().currentDirectory = "WORK";
    fresh.host().files = scope.host().files;
    EXPECT_EQ(Run({"cust.dat", c.option}), 1);
    EXPECT_EQ(fresh.host().diagnostics, "tamsel: unknown option " + c.shown +
                                            ": the options are /l, /o:NAME, /e:N and /b:M\n");
  }
}

// A long option's refusal quotes the part that is wrong: it too stays on one
// line.
TEST_F(RefusedArgumentTest, RefusedLongOptionStaysOnOneLine) {
  EXPECT_EQ(Run({"cust.dat", "/l", "--op=x\ny"}), 1);
  const std::string& line = scope.host().diagnostics;
  EXPECT_EQ(line.rfind("tamsel: '--op=x?y': unknown operation 'x?y': the names are ", 0), 0u)
      << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

// Where standard output and standard error reach one file (2>&1), the usage
// text comes first: it is written out before the line that says why.
TEST_F(RefusedArgumentTest, UsageTextIsWrittenBeforeTheReason) {
  EXPECT_EQ(Run({"cust.dat", "/x"}), 1);
  ASSERT_EQ(scope.host().outputAtDiagnostics.size(), 1u);
  EXPECT_EQ(scope.host().outputAtDiagnostics[0], (kBanner + kUsageLine).size());
}

}  // namespace
}  // namespace tamsel::testing
