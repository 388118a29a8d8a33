// The command line: what is accepted, and the usage message for the rest.
#include <string>
#include <vector>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

class CommandLineTest : public TamselTest {
 protected:
  // cust.dat is configured and its log is fine, so that a refused command line
  // is the only thing that can go wrong.
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    WriteConfig("\\CUST.DAT=\\LOGS\\CUST.LOG\n");
    sandbox_.WriteFile("logs/cust.log", LogBytes({Entry(2, "Ann")}));
    sandbox_.WriteFile("list.lst", "cust.dat\n");
  }
};

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
};

std::string ArgsCaseName(const ::testing::TestParamInfo<ArgsCase>& info) { return info.param.name; }

class RefusedCommandLineTest : public CommandLineTest,
                               public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(RefusedCommandLineTest, PrintsOnlyTheUsage) {
  EXPECT_RUN(Run(GetParam().args), std::string(kBanner) + std::string(kUsage), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Args, RefusedCommandLineTest,
    ::testing::Values(ArgsCase{"NoArguments", {}},
                      ArgsCase{"FourArguments", {"cust.dat", "/l", "/o:owner", "/l"}},
                      ArgsCase{"ListingOptionFirst", {"/l"}},
                      ArgsCase{"ListingOptionFirstWithName", {"/l", "cust.dat"}},
                      ArgsCase{"UnknownOptionFirst", {"/x"}}, ArgsCase{"SlashAlone", {"/"}},
                      ArgsCase{"UnknownOption", {"cust.dat", "/x"}},
                      ArgsCase{"SecondListingOption", {"cust.dat", "/l", "/l"}},
                      ArgsCase{"SecondListingOptionOtherCase", {"cust.dat", "/L", "/l"}},
                      ArgsCase{"DashOption", {"cust.dat", "-l"}},
                      ArgsCase{"OptionWithoutSlash", {"cust.dat", "l"}},
                      ArgsCase{"EmptyOption", {"cust.dat", ""}},
                      ArgsCase{"OwnerWithoutColon", {"cust.dat", "/owner"}},
                      ArgsCase{"SecondOwner", {"cust.dat", "/o:a", "/o:b"}},
                      ArgsCase{"DashOptionAfterList", {"@list.lst", "-l"}},
                      ArgsCase{"SecondNameAfterAll", {"/a", "cust.dat"}},
                      ArgsCase{"NameOf256Characters", {std::string(252, 'n') + ".dat", "/l"}},
                      ArgsCase{"FourOptionsWithoutAnEntry", {"cust.dat", "/l", "/o:x", "/l", "/x"}},
                      ArgsCase{"SixArguments", {"cust.dat", "/l", "/o:x", "/b:1", "/e:2", "/l"}},
                      ArgsCase{"EndEntryZero", {"cust.dat", "/l", "/e:0"}},
                      ArgsCase{"EndEntryEmpty", {"cust.dat", "/e:"}},
                      ArgsCase{"EndEntrySigned", {"cust.dat", "/e:+1"}},
                      ArgsCase{"EndEntryTooLarge", {"cust.dat", "/e:9223372036854775808"}},
                      ArgsCase{"EndEntryTwice", {"cust.dat", "/e:1", "/E:1"}},
                      ArgsCase{"BeginEntryWithoutListing", {"cust.dat", "/b:1"}},
                      ArgsCase{"BeginAboveEnd", {"cust.dat", "/l", "/b:3", "/e:2"}},
                      ArgsCase{"EndEntryForAList", {"@list.lst", "/e:1"}},
                      ArgsCase{"BeginEntryForAllFiles", {"/a", "/l", "/b:1"}}),
    ArgsCaseName);

// Asked alone, help and version are answered without the banner; anywhere else
// such a text is read as any other argument would be.
TEST_F(CommandLineTest, HelpAndVersionAloneAndTheirNeighbours) {
  const std::string help = std::string(kUsage) +
                           "  /l        list the log instead of rolling forward\n"
                           "  /o:NAME   the owner name that opens the data file\n"
                           "  /e:N      handle entries 1 to N of the log only\n"
                           "  /b:M      with /l: list from entry M on\n"
                           "See the manual page tamsel(1).\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"--help"}, help, 0},
      {{"-h"}, help, 0},
      {{"--version"}, "tamsel " TAMSEL_VERSION "\n", 0},
      {{"--help", "/l"}, std::string(kBanner) + NotConfigured("--help"), 1},
      {{"-help"}, std::string(kBanner) + NotConfigured("-help"), 1},
      {{"--Help"}, std::string(kBanner) + NotConfigured("--Help"), 1},
      {{"cust.dat", "--help"}, std::string(kBanner) + std::string(kUsage), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_RUN(Run(c.args), c.out, c.status);
  }
}

// A data file really named --help is reached through the working directory.
TEST_F(CommandLineTest, DataFileNamedLikeAnOption) {
  WriteConfig("\\--HELP=\\LOGS\\CUST.LOG\n");
  EXPECT_RUN(Run({".\\--help", "/l"}),
             std::string(kBanner) + ListedFile(".\\--help", "\\LOGS\\CUST.LOG", kAnnListed, 1), 0);
}

class AcceptedCommandLineTest : public CommandLineTest,
                                public ::testing::WithParamInterface<ArgsCase> {};

// Options are found in any order and in either case; an owner name is taken
// but plays no part in a listing.
TEST_P(AcceptedCommandLineTest, ListsTheLog) {
  EXPECT_RUN(Run(GetParam().args),
             std::string(kBanner) + ListedFile("cust.dat", "\\LOGS\\CUST.LOG", kAnnListed, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Args, AcceptedCommandLineTest,
    ::testing::Values(ArgsCase{"Listing", {"cust.dat", "/l"}},
                      ArgsCase{"ListingUpperCase", {"cust.dat", "/L"}},
                      ArgsCase{"OwnerThenListing", {"cust.dat", "/o:owner", "/l"}},
                      ArgsCase{"ListingThenOwner", {"cust.dat", "/l", "/O:owner"}},
                      ArgsCase{"EmptyOwner", {"cust.dat", "/o:", "/l"}},
                      ArgsCase{"OwnerWithBlanksAndSigns", {"cust.dat", "/l", "/o:a b\\c@d=e"}},
                      ArgsCase{"ListFile", {"@list.lst", "/l"}},
                      ArgsCase{"EntryRange", {"cust.dat", "/B:1", "/l", "/E:01"}},
                      ArgsCase{"FiveArguments", {"cust.dat", "/e:1", "/o:x", "/b:1", "/l"}}),
    ArgsCaseName);

// The longest name that is taken is 255 characters; it is looked up as usual.
TEST_F(CommandLineTest, NameOf255CharactersIsLookedUp) {
  const std::string name = std::string(251, 'n') + ".dat";
  EXPECT_RUN(Run({name, "/l"}), std::string(kBanner) + NotConfigured(name), 1);
}

}  // namespace
}  // namespace tamsel::e2e
