// The command line: what is accepted, and the usage message for the rest.
#include <string>
#include <vector>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

// Runs the program in a sandbox with one command line after another and compares its exit status,
// its standard output and, where the reason matters, its standard error. The shared fixture
// prepares a configured data file, its log of one entry and a list file before each test, so that
// an accepted listing ends in one known text and a refused command line in the usage line. Refused
// and accepted command lines are tables of parameters, each table run by one test body; the
// separate tests change the configuration or the environment first where they need to. Expected
// texts are compared whole, so a reworded message must be changed here as well.
class CommandLineTest : public TamselTest {
 protected:
  // cust.dat is configured and its log is fine, so that a refused command line
  // is the only thing that can go wrong.
  void SetUp() override {
    // The base class goes first, because the lines below use the sandbox. A skip raised in the
    // base SetUp only leaves that function, so it has to be asked for here before going on.
    TamselTest::SetUp();
    if (IsSkipped()) return;
    WriteConfig("\\CUST.DAT=\\LOGS\\CUST.LOG\n");
    // One entry is enough: the listings expected below are kAnnListed with a count of 1.
    sandbox_.WriteFile("logs/cust.log", LogBytes({Entry(2, "Ann")}));
    // Names the same data file, so that "@list.lst /l" must print exactly what "cust.dat /l"
    // prints.
    sandbox_.WriteFile("list.lst", "cust.dat\n");
  }
};

struct ArgsCase {
  // Becomes part of the test's name in GoogleTest, so it must be unique within its table and made
  // of letters and digits.
  const char* name;
  // The arguments after the program's name, in the order typed.
  std::vector<std::string> args;
};

// Without this function GoogleTest would number the cases, and a failure would show an index
// instead of the case's name.
std::string ArgsCaseName(const ::testing::TestParamInfo<ArgsCase>& info) { return info.param.name; }

// A refused command line: the usage line on standard output, and on standard
// error the argument and why.
struct RefusedCase {
  const char* name;
  // May be empty: the case NoArguments starts the program with nothing to read.
  std::vector<std::string> args;
  // The whole of standard error, with the "tamsel: " in front and the newline at the end, as it is
  // compared for equality and not searched.
  std::string err;
};

std::string RefusedCaseName(const ::testing::TestParamInfo<RefusedCase>& info) {
  return info.param.name;
}

class RefusedCommandLineTest : public CommandLineTest,
                               public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCommandLineTest, PrintsTheUsageAndWhy) {
  // Run through the sandbox directly, because the text on standard error is checked too. The
  // folder is the root, where the fixture's cust.dat is configured.
  RunResult r = sandbox_.Run(GetParam().args, "/");
  // The banner is expected even before a refusal, and nothing may follow the usage line: a listing
  // begun before the arguments were all read would fail here.
  EXPECT_EQ(r.out, std::string(kBanner) + std::string(kUsage));
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.status, 1);
}

// This text and those below start with the quote that closes the argument. A case puts "tamsel: '"
// and the argument in front: '/l' gives "tamsel: '/l' is an option: the data file, @list or /a
// comes first".
constexpr const char* kOptionFirst = "' is an option: the data file, @list or /a comes first\n";
constexpr const char* kUnknown = "': the options are /l, /o:NAME, /e:N and /b:M\n";
// The argument in front is the first one that is too many, not the last one typed.
constexpr const char* kTooMany =
    "' on: after the data file come at most /l, /o:NAME, /e:N and /b:M\n";
constexpr const char* kTwice = "' gives an option a second time\n";
// The upper limit is the largest signed 64-bit number, 2^63 - 1. The case EndEntryTooLarge gives
// 2^63, one more, which must be refused and not wrap round.
constexpr const char* kBadNumber =
    "': an entry is a number from 1 to 9223372036854775807, in digits only\n";
// Serves a number out of range (0, 257) as well as "--jobs" with no number at all.
constexpr const char* kBadJobs =
    "': the number of jobs is a number from 1 to 256, in digits only\n";
constexpr const char* kNotForLists = "' is for a single data file, not for @list or /a\n";

// Builds the message for a first argument that starts with a slash but is no option. `arg` is
// repeated as typed and `backslashed` is the spelling suggested instead: "/x" comes with "\x", and
// "/A\cust.dat" with "\A\cust.dat". The caller passes both, so the suggestion is checked against a
// text written out by hand.
std::string RootName(const std::string& arg, const std::string& backslashed) {
  return "tamsel: '" + arg +
         "' is read as an option: write a name from the root with backslashes, quoted ('" +
         backslashed + "'), or relative to the working directory\n";
}

// Several cases fix which complaint wins. After cust.dat, "/l /l" is an option given twice, but
// "/l /o:owner /l" is too many arguments, and an unknown "/x" behind that changes nothing. Limits
// are tried one step beyond: a name of 252 + 4 = 256 characters, an owner name of 32769, 257 jobs.
// Long arguments are shown by their first 40 characters and "...", which for the owner is "/o:"
// and 37 letters. The std::string around a literal is needed because two character pointers cannot
// be added.
INSTANTIATE_TEST_SUITE_P(
    Args, RefusedCommandLineTest,
    ::testing::Values(
        RefusedCase{
            "NoArguments", {}, "tamsel: no data file given: name a data file, @list or /a\n"},
        RefusedCase{"FourArguments",
                    {"cust.dat", "/l", "/o:owner", "/l"},
                    std::string("tamsel: too many arguments from '/l") + kTooMany},
        RefusedCase{"ListingOptionFirst", {"/l"}, std::string("tamsel: '/l") + kOptionFirst},
        RefusedCase{"ListingOptionFirstWithName",
                    {"/l", "cust.dat"},
                    std::string("tamsel: '/l") + kOptionFirst},
        RefusedCase{"OwnerFirst", {"/O:x"}, std::string("tamsel: '/O:x") + kOptionFirst},
        RefusedCase{
            "EndEntryFirst", {"/e:5", "cust.dat"}, std::string("tamsel: '/e:5") + kOptionFirst},
        RefusedCase{"UnknownOptionFirst", {"/x"}, RootName("/x", "\\x")},
        RefusedCase{"SlashAlone", {"/"}, RootName("/", "\\")},
        RefusedCase{"PathThatBeginsWithUpperA",
                    {"/A\\cust.dat", "/l"},
                    RootName("/A\\cust.dat", "\\A\\cust.dat")},
        RefusedCase{"UnknownOption",
                    {"cust.dat", "/x"},
                    std::string("tamsel: unknown option '/x") + kUnknown},
        RefusedCase{
            "SecondListingOption", {"cust.dat", "/l", "/l"}, std::string("tamsel: '/l") + kTwice},
        RefusedCase{"SecondListingOptionOtherCase",
                    {"cust.dat", "/L", "/l"},
                    std::string("tamsel: '/l") + kTwice},
        RefusedCase{
            "DashOption", {"cust.dat", "-l"}, std::string("tamsel: unknown option '-l") + kUnknown},
        RefusedCase{"OptionWithoutSlash",
                    {"cust.dat", "l"},
                    std::string("tamsel: unknown option 'l") + kUnknown},
        RefusedCase{
            "EmptyOption", {"cust.dat", ""}, std::string("tamsel: unknown option '") + kUnknown},
        RefusedCase{"ControlCharactersShownAsQuestionMarks",
                    {"cust.dat", "/x\n\ty"},
                    std::string("tamsel: unknown option '/x??y") + kUnknown},
        RefusedCase{"OwnerWithoutColon",
                    {"cust.dat", "/owner"},
                    "tamsel: unknown option '/owner': an owner name is given as /o:NAME\n"},
        RefusedCase{
            "SecondOwner", {"cust.dat", "/o:a", "/o:b"}, std::string("tamsel: '/o:b") + kTwice},
        RefusedCase{"OwnerNameTooLong",
                    {"cust.dat", "/o:" + std::string(32769, 'w')},
                    "tamsel: owner name longer than 32768 characters: '/o:" + std::string(37, 'w') +
                        "...'\n"},
        RefusedCase{"DashOptionAfterList",
                    {"@list.lst", "-l"},
                    std::string("tamsel: unknown option '-l") + kUnknown},
        RefusedCase{"SecondNameAfterAll",
                    {"/a", "cust.dat"},
                    std::string("tamsel: unknown option 'cust.dat") + kUnknown},
        RefusedCase{"NameOf256Characters",
                    {std::string(252, 'n') + ".dat", "/l"},
                    "tamsel: name longer than 255 characters: '" + std::string(40, 'n') + "...'\n"},
        RefusedCase{"FourOptionsWithoutAnEntry",
                    {"cust.dat", "/l", "/o:x", "/l", "/x"},
                    std::string("tamsel: too many arguments from '/l") + kTooMany},
        RefusedCase{"SixArguments",
                    {"cust.dat", "/l", "/o:x", "/b:1", "/e:2", "/l"},
                    std::string("tamsel: too many arguments from '/l") + kTooMany},
        RefusedCase{
            "EndEntryZero", {"cust.dat", "/l", "/e:0"}, std::string("tamsel: '/e:0") + kBadNumber},
        RefusedCase{"EndEntryEmpty", {"cust.dat", "/e:"}, std::string("tamsel: '/e:") + kBadNumber},
        RefusedCase{
            "EndEntrySigned", {"cust.dat", "/e:+1"}, std::string("tamsel: '/e:+1") + kBadNumber},
        RefusedCase{
            "EndEntryNotDigits", {"cust.dat", "/E:1x"}, std::string("tamsel: '/E:1x") + kBadNumber},
        RefusedCase{"EndEntryTooLarge",
                    {"cust.dat", "/e:9223372036854775808"},
                    std::string("tamsel: '/e:9223372036854775808") + kBadNumber},
        RefusedCase{
            "EndEntryTwice", {"cust.dat", "/e:1", "/E:1"}, std::string("tamsel: '/E:1") + kTwice},
        RefusedCase{
            "BeginEntryWithoutListing",
            {"cust.dat", "/b:1"},
            "tamsel: '/b:1' is for a listing (/l): a roll forward always begins at entry 1\n"},
        RefusedCase{"BeginAboveEnd",
                    {"cust.dat", "/l", "/b:3", "/e:2"},
                    "tamsel: the begin entry 3 is above the end entry 2\n"},
        RefusedCase{
            "EndEntryForAList", {"@list.lst", "/e:1"}, std::string("tamsel: '/e:1") + kNotForLists},
        RefusedCase{"BeginEntryForAllFiles",
                    {"/a", "/l", "/b:1"},
                    std::string("tamsel: '/b:1") + kNotForLists},
        RefusedCase{"JobsForASingleDataFile",
                    {"cust.dat", "--jobs=4"},
                    "tamsel: '--jobs=4' is for @list or /a, not for a single data file\n"},
        RefusedCase{
            "JobsZero", {"@list.lst", "--jobs=0"}, std::string("tamsel: '--jobs=0") + kBadJobs},
        RefusedCase{"JobsTooMany",
                    {"/a", "/l", "--jobs=257"},
                    std::string("tamsel: '--jobs=257") + kBadJobs},
        RefusedCase{
            "JobsWithoutNumber", {"/a", "--jobs"}, std::string("tamsel: '--jobs") + kBadJobs},
        RefusedCase{
            "JobsTwice", {"/a", "--jobs=2", "--jobs=2"}, std::string("tamsel: '--jobs=2") + kTwice},
        RefusedCase{"JobsMisspelt",
                    {"@list.lst", "--job=2"},
                    "tamsel: unknown option '--job=2': the long options are --quiet, --root=DIR, "
                    "--json, --stats, --op=LIST, --key-number=K, --transaction=B, --position=HEX, "
                    "--contains=TEXT, --contains-hex=HEX and --jobs=N\n"},
        RefusedCase{"JobsWithStats",
                    {"@list.lst", "/l", "--stats", "--jobs=2"},
                    "tamsel: '--jobs=2' does not go with --stats, whose totals are counted in one "
                    "process\n"}),
    RefusedCaseName);

// The banner's sign in the character set of the locale, where the locale has
// one; the byte of code page 850 under C and POSIX, or where the locale is missing.
TEST_F(CommandLineTest, BannerSignInTheLocalesCharacterSet) {
  // kBanner holds the sign as the single byte E1. Its place is where the expected banner is cut in
  // two, to put the locale's own bytes between the halves.
  const size_t signAt = kBanner.find('\xE1');
  // The cases follow the usual precedence: LC_ALL before LC_CTYPE before LANG. LANG=C.UTF-8 with
  // LC_CTYPE=C therefore keeps the byte E1, while LC_MESSAGES=C beside a UTF-8 LC_CTYPE has no
  // effect. The name xx_YY.UTF-8 ends like a UTF-8 locale but does not exist, so the ending alone
  // must not decide.
  struct Case {
    std::vector<std::string> env;
    // The bytes expected in the output: one for code page 850, two (C3 9F) in UTF-8.
    std::string sign;
  } cases[] = {
      {{}, "\xE1"},
      {{"LC_ALL=C"}, "\xE1"},
      {{"LANG=POSIX"}, "\xE1"},
      {{"LC_ALL=C.UTF-8"}, "\xC3\x9F"},
      {{"LANG=C.UTF-8"}, "\xC3\x9F"},
      {{"LC_CTYPE=C.UTF-8", "LC_MESSAGES=C"}, "\xC3\x9F"},
      {{"LANG=C.UTF-8", "LC_CTYPE=C"}, "\xE1"},
      {{"LC_ALL=xx_YY.UTF-8"}, "\xE1"},
  };
  for (const Case& c : cases) {
    // The first case has no variables, and front() on an empty vector is undefined, hence the
    // test.
    SCOPED_TRACE(c.env.empty() ? "no locale" : c.env.front());
    sandbox_.SetEnvironment(c.env);
    // The rest starts at signAt + 1, as the sign takes one byte in kBanner however many replace
    // it.
    const std::string banner =
        std::string(kBanner.substr(0, signAt)) + c.sign + std::string(kBanner.substr(signAt + 1));
    EXPECT_RUN(Run({"cust.dat", "/l"}),
               banner + ListedFile("cust.dat", "\\LOGS\\CUST.LOG", kAnnListed, 1), 0);
  }
}

// "/a" may be followed by anything but a path; what follows it is ignored, and
// standard error says so before any data file is handled.
TEST_F(CommandLineTest, AllFilesWithAnyEndingButAPath) {
  // This configuration must stand alone: with the fixture's \CUST.DAT still in it, /a would list
  // two data files. The line ends in CR LF, and the CR must not turn up in the log's name.
  WriteConfig("\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n");
  // With /a the heading shows the name as the configuration file has it, since none was typed.
  const std::string listed =
      std::string(kBanner) + ListedFile("\\WORK\\CUST.DAT", "\\LOGS\\CUST.LOG", kAnnListed, 1);
  // Begins after the quoted argument and ends with the quote that opens the ignored part. For
  // "/all" the message reads "... of the configuration file; 'll' after it is ignored".
  const std::string every = " is read as /a, every data file of the configuration file; '";
  // The ignored part keeps its letters as typed: "/Apps" leaves "pps". A bare "/A" leaves nothing,
  // so standard error stays empty. The opposite case, a path after the letter, is
  // PathThatBeginsWithUpperA among the refused command lines.
  const struct {
    const char* first;
    std::string err;
  } cases[] = {
      {"/a", ""},
      {"/A", ""},
      {"/all", "tamsel: '/all'" + every + "ll' after it is ignored\n"},
      {"/Apps", "tamsel: '/Apps'" + every + "pps' after it is ignored\n"},
      {"/a.dat", "tamsel: '/a.dat'" + every + ".dat' after it is ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    RunResult r = sandbox_.Run({c.first, "/l"}, "/");
    EXPECT_EQ(r.out, listed);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
  }
}

// /l followed by anything is read as /l: what follows is ignored, and standard
// error says so.
TEST_F(CommandLineTest, ListingOptionWithAnEndingIsReadAsTheOptionAndSaidSo) {
  ConfigureCustDat();
  const std::string listed =
      std::string(kBanner) + ListedFile("cust.dat", "\\LOGS\\CUST.LOG", kAnnListed, 1);
  // In "/l/e:5" the whole is one argument, so "/e:5" is an ignored ending and not an end entry;
  // the message is what tells the user that no limit was set.
  const struct {
    const char* option;
    std::string err;
  } cases[] = {
      {"/l", ""},
      {"/L", ""},
      {"/lx", "tamsel: '/lx' is read as /l; 'x' after it is ignored\n"},
      {"/list", "tamsel: '/list' is read as /l; 'ist' after it is ignored\n"},
      {"/l/e:5", "tamsel: '/l/e:5' is read as /l; '/e:5' after it is ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    RunResult r = sandbox_.Run({"cust.dat", c.option}, "/work");
    // Standard output must be the same in each case, so that a program reading the listing sees no
    // trace of the ignored ending.
    EXPECT_EQ(r.out, listed);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
  }
}

// Asked alone, help and version are answered without the banner; anywhere else
// such a text is read as any other argument would be.
TEST_F(CommandLineTest, HelpAndVersionAloneAndTheirNeighbours) {
  // Starts with the usage line that refusals print, without the banner. The option lines are
  // written out here, so a new or changed option needs its line in this text.
  const std::string help =
      std::string(kUsage) +
      "       tamsel <Korvane file name> /l [/b:M] [/e:N]    (a part of the log)\n"
      "       tamsel <Korvane file name> [/e:N] [/o:owner name]\n"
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
      "  --help              print this text; --version: print the version\n"
      "Exit status: 0 when no error was printed, 1 when one was or the command line was\n"
      "refused, 128+N when signal N stopped the run (141: the reader of a listing went\n"
      "away), 255 for an internal error.\n"
      "See the manual page tamsel(1).\n";
  // Only "--help", "-h" and "--version" as the sole argument, in this exact spelling, are
  // answered. "--Help", "-help" and "--help" with "/l" behind it are taken as names of data files,
  // which are not configured: hence the banner, the message and status 1. TAMSEL_VERSION is joined
  // to the literals beside it, so it must itself be defined as a string literal.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_RUN(Run(c.args), c.out, c.status);
  }
  // In second place "--help" is an unknown option, so the usage line comes with a reason and
  // status 1. The list of long options is the one the case JobsMisspelt expects too; a new long
  // option changes both.
  RunResult r = sandbox_.Run({"cust.dat", "--help"}, "/");
  EXPECT_EQ(r.out, std::string(kBanner) + std::string(kUsage));
  EXPECT_EQ(r.err,
            "tamsel: unknown option '--help': the long options are --quiet, --root=DIR, --json, "
            "--stats, --op=LIST, --key-number=K, --transaction=B, --position=HEX, --contains=TEXT, "
            "--contains-hex=HEX and --jobs=N\n");
  EXPECT_EQ(r.status, 1);
}

// A data file really named --help is reached through the working directory.
TEST_F(CommandLineTest, DataFileNamedLikeAnOption) {
  // Configured in capitals and asked for in small letters: the name is found without regard to
  // case, while the heading repeats it as typed, with its ".\" in front. That prefix keeps the
  // argument from starting with a dash.
  WriteConfig("\\--HELP=\\LOGS\\CUST.LOG\n");
  EXPECT_RUN(Run({".\\--help", "/l"}),
             std::string(kBanner) + ListedFile(".\\--help", "\\LOGS\\CUST.LOG", kAnnListed, 1), 0);
}

class AcceptedCommandLineTest : public CommandLineTest,
                                public ::testing::WithParamInterface<ArgsCase> {};

// Options are found in any order and in either case; an owner name is taken
// but plays no part in a listing.
TEST_P(AcceptedCommandLineTest, ListsTheLog) {
  // One expected text serves the whole table, so a case added to it must list the single entry of
  // cust.dat under that very name.
  EXPECT_RUN(Run(GetParam().args),
             std::string(kBanner) + ListedFile("cust.dat", "\\LOGS\\CUST.LOG", kAnnListed, 1), 0);
}

// The range "/B:1" to "/E:01" covers the log's only entry and shows that a leading zero is
// accepted. FiveArguments puts "/b:1" before "/l", so whether a begin entry goes with a listing
// can only be judged once all arguments are read. It also shows that five arguments are not too
// many when "/e" and "/b" are among them. For ListFile the heading's name comes from the line in
// list.lst.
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
  // 251 + 4 = 255 characters, one fewer than the refused NameOf256Characters. Status is 1 here
  // too, so the difference lies in the output: the message for a name that is not configured
  // instead of the usage line.
  const std::string name = std::string(251, 'n') + ".dat";
  EXPECT_RUN(Run({name, "/l"}), std::string(kBanner) + NotConfigured(name), 1);
}

}  // namespace
}  // namespace tamsel::e2e
