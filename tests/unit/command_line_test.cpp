// The command line: the three ways of naming data files and the options.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "run/messages.h"
#include "run/run_state.h"
#include "tests/unit/fake_host.h"

namespace tamsel::testing {
namespace {

// The name a parse stores as both data file and list file when the first argument asks for all
// files. It is 14 characters long, the length AllFiles() expects beside it.
constexpr const char* kAllFiles = "/klog/klog.cfg";

// What a parse leaves behind.
struct Parsed {
  // Zero is success here and -1 a refusal. The builders of expected values leave this and
  // errorCode at zero, so comparing with one of them also checks that the parse succeeded.
  int result = 0;
  int errorCode = 0;
  int mode = 0;
  int action = 0;
  int allFiles = 0;
  std::string dataFileName;
  // Kept beside the string because the run state stores the length separately; comparing both
  // catches a name and a length that disagree.
  unsigned dataFileNameLength = 0;
  std::string listFileName;
  std::string logFileName;
  std::string ownerName;
  unsigned ownerNameLength = 0;
  // Zero means that no entry was named. It can't be mistaken for a given number, since /b:0 and
  // /e:0 are refused.
  int64_t beginEntry = 0;
  int64_t endEntry = 0;
  // Compares every field, so an expected value also pins down what a parse must leave alone, such
  // as an empty logFileName after /a.
  bool operator==(const Parsed&) const = default;
};

// Lets the test framework print a readable mismatch. Names are cut to 40 characters because an
// owner name can have 32768; the data file and owner lengths are printed in full, so a difference
// past the cut in those can still show up as a length.
std::ostream& operator<<(std::ostream& os, const Parsed& p) {
  return os << "{result " << p.result << ", error " << p.errorCode << ", mode " << p.mode
            << ", action " << p.action << ", allFiles " << p.allFiles << ", data \""
            << p.dataFileName.substr(0, 40) << "\" (" << p.dataFileNameLength << "), list \""
            << p.listFileName.substr(0, 40) << "\", log \"" << p.logFileName.substr(0, 40)
            << "\", owner \"" << p.ownerName.substr(0, 40) << "\" (" << p.ownerNameLength
            << "), entries " << p.beginEntry << " to " << p.endEntry << "}";
}

// Parses `args` (without the program name) with the current directory \WORK and
// a configuration file that names CUST.DAT and -L there.
Parsed Parse(const std::vector<std::string>& args, bool withConfig = true,
             const std::string& extraConfig = "") {
  // Must be in place before the parse, which runs against this host's directory and files. The
  // result holds its own copies of the strings, so it can be compared after the scope has ended.
  HostScope scope;
  scope.host().currentDirectory = "WORK";
  if (withConfig) {
    // The configuration goes in whole before the parse. With withConfig false there is no such
    // file at all, and extraConfig is ignored.
    scope.host().files["\\KLOG\\KLOG.CFG"].bytes =
        "\\WORK\\CUST.DAT=CUST.LOG\r\n\\WORK\\-L=DASH.LOG\r\n" + extraConfig;
  }
  // The pointers refer to the strings in args, which outlive the call. The closing null pointer is
  // not counted: one argument gives a count of 2 and an array of three.
  std::vector<const char*> argv = {"tamsel"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  Parsed p;
  p.result = ParseCommandLine(static_cast<int>(args.size() + 1), argv.data());
  const RunState& rs = runState;
  p.errorCode = rs.errorCode;
  p.mode = rs.mode;
  p.action = rs.action;
  p.allFiles = rs.allFiles;
  p.dataFileName = rs.dataFileName;
  p.dataFileNameLength = rs.dataFileNameLength;
  p.listFileName = rs.listFileName;
  p.logFileName = rs.logFileName;
  if (rs.ownerName != nullptr) {
    // Copied by length and not up to a terminator, so the comparison covers exactly the characters
    // that the run state claims to hold.
    p.ownerName.assign(rs.ownerName.get(), rs.ownerNameLength);
  } else if (rs.ownerNameLength != 0) {
    // A length without storage becomes a marker text that no expected owner name equals, so the
    // comparison fails instead of reading through a null pointer.
    p.ownerName = "<no storage>";
  }
  p.ownerNameLength = rs.ownerNameLength;
  p.beginEntry = rs.beginEntry;
  p.endEntry = rs.endEntry;
  return p;
}

// The state expected after /a: list mode with allFiles set, the configuration file under both
// names and no log name.
Parsed AllFiles(RunAction action = RollForward, const std::string& owner = "") {
  Parsed p;
  p.mode = FileList;
  p.action = action;
  p.allFiles = 1;
  p.dataFileName = kAllFiles;
  p.dataFileNameLength = 14;
  p.listFileName = kAllFiles;
  p.ownerName = owner;
  p.ownerNameLength = static_cast<unsigned>(owner.size());
  return p;
}

// The state expected for one configured data file: its name as typed, the log name from the
// configuration, and no list file name.
Parsed SingleFileState(const std::string& name, const std::string& log,
                       RunAction action = RollForward, const std::string& owner = "") {
  Parsed p;
  p.mode = SingleFile;
  p.action = action;
  p.dataFileName = name;
  p.dataFileNameLength = static_cast<unsigned>(name.size());
  p.logFileName = log;
  p.ownerName = owner;
  p.ownerNameLength = static_cast<unsigned>(owner.size());
  return p;
}

// The state expected after @list: the same mode as /a, but allFiles stays 0 and both names hold
// the text after the at sign.
Parsed ListFileState(const std::string& list) {
  Parsed p;
  p.mode = FileList;
  p.action = RollForward;
  p.dataFileName = list;
  p.dataFileNameLength = static_cast<unsigned>(list.size());
  p.listFileName = list;
  return p;
}

using Args = std::vector<std::string>;

// Covers no argument and four arguments. In the third case cust.dat is configured, so the usage
// error can't come from a failed lookup.
TEST(CommandLineTest, NeedsOneToThreeArguments) {
  for (const Args& args :
       {Args{}, Args{"/a", "/l", "/o:x", "/l"}, Args{"cust.dat", "/l", "/o:x", "extra"}}) {
    SCOPED_TRACE(args.size());
    Parsed p = Parse(args);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.errorCode, kErrUsage);
  }
  // Parse() puts a program name in front of its arguments, so a count of zero has to be passed
  // directly, with a host scope of its own.
  HostScope scope;
  const char* argv[] = {nullptr};
  EXPECT_EQ(ParseCommandLine(0, argv), -1);
  EXPECT_EQ(runState.errorCode, kErrUsage);
}

// Only the letter after the slash decides, in either case, and what follows is ignored. There is
// no configuration file here, so /a is accepted without one being found.
TEST(CommandLineTest, SlashAMeansAllConfiguredFiles) {
  for (const char* first : {"/a", "/A", "/all", "/Axyz"}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(Parse({first}, false), AllFiles());
  }
}

// /l and /o:x are good options, but not in first place. A first argument with a slash is not tried
// as a data file name either, or the error would be kErrNotConfigured.
TEST(CommandLineTest, OtherSlashArgumentsAreUsageErrors) {
  for (const char* first : {"/", "/b", "/l", "/o:x", "/ a", "/x\\y"}) {
    SCOPED_TRACE(first);
    Parsed p = Parse({first});
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.errorCode, kErrUsage);
  }
}

// Just one at sign is removed and the rest is kept unchanged: @@x gives @x, and @/a names a file
// instead of meaning /a. A lone @ is accepted with an empty name of length 0.
TEST(CommandLineTest, AtSignNamesAListFile) {
  EXPECT_EQ(Parse({"@list"}, false), ListFileState("list"));
  EXPECT_EQ(Parse({"@"}, false), ListFileState(""));
  EXPECT_EQ(Parse({"@C:..\\Lists\\My.Lst"}, false), ListFileState("C:..\\Lists\\My.Lst"));
  EXPECT_EQ(Parse({"@@x"}, false), ListFileState("@x"));
  EXPECT_EQ(Parse({"@/a"}, false), ListFileState("/a"));
}

// The lookup ignores case and resolves the path, while the state keeps the spelling given. From
// \WORK, C:..\work\Cust.Dat leads to \WORK\CUST.DAT and so to CUST.LOG.
TEST(CommandLineTest, DataFileNameIsLookedUpAndKeptAsWritten) {
  for (const char* first : {"cust.dat", "CUST.DAT", "C:..\\work\\Cust.Dat", "\\WORK\\CUST.DAT"}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(Parse({first}), SingleFileState(first, "CUST.LOG"));
  }
  // A leading minus is no option here: "-l" is a data file.
  EXPECT_EQ(Parse({"-l"}), SingleFileState("-l", "DASH.LOG"));
  EXPECT_EQ(Parse({"-l", "/l"}), SingleFileState("-l", "DASH.LOG", Listing));
}

// The lookup comes before the options are judged: /x, a repeated /l or a bare /o would each be a
// usage error after a configured name.
TEST(CommandLineTest, UnconfiguredDataFileIsReportedBeforeTheOptions) {
  const std::vector<Args> cases = {
      {"other.dat"},
      {"other.dat", "/l"},
      {"other.dat", "/x"},
      {"other.dat", "-l", "/o"},
      {"other.dat", "/l", "/l"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(args.back());
    Parsed p = Parse(args);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.errorCode, kErrNotConfigured);
  }
  // A missing configuration file gives the same error as a name that is not in it.
  Parsed p = Parse({"cust.dat", "/l"}, false);
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.errorCode, kErrNotConfigured);
}

struct OptionCase {
  Args options;
  int expectedError;  // 0: accepted
  // The action and the owner are compared only in accepted cases; in refused ones they are
  // fillers.
  RunAction action;
  std::string owner;
};

// /l goes by its letter alone, while /o needs the colon and takes all that follows, spaces and
// colons included, with its case kept. An empty /o: still counts as given, so /o: with /o:x is a
// repeat.
TEST(CommandLineTest, Options) {
  const std::vector<OptionCase> cases = {
      {{}, 0, RollForward, ""},
      {{"/l"}, 0, Listing, ""},
      {{"/L"}, 0, Listing, ""},
      {{"/list"}, 0, Listing, ""},
      {{"/Lx"}, 0, Listing, ""},
      {{"/o:NAME"}, 0, RollForward, "NAME"},
      {{"/o:x"}, 0, RollForward, "x"},
      {{"/O:Name"}, 0, RollForward, "Name"},
      {{"/o:a:b c=d"}, 0, RollForward, "a:b c=d"},
      {{"/o:"}, 0, RollForward, ""},
      {{"/l", "/o:Me"}, 0, Listing, "Me"},
      {{"/o:Me", "/l"}, 0, Listing, "Me"},
      {{"/o:", "/L"}, 0, Listing, ""},
      {{"/l", "/l"}, kErrUsage, RollForward, ""},
      {{"/L", "/list"}, kErrUsage, RollForward, ""},
      {{"/o:x", "/o:x"}, kErrUsage, RollForward, ""},
      {{"/o:", "/o:x"}, kErrUsage, RollForward, ""},
      {{"/o:x", "/o:"}, kErrUsage, RollForward, ""},
      {{"/o"}, kErrUsage, RollForward, ""},
      {{"/O"}, kErrUsage, RollForward, ""},
      {{"/ox"}, kErrUsage, RollForward, ""},
      {{"/o=x"}, kErrUsage, RollForward, ""},
      {{"-l"}, kErrUsage, RollForward, ""},
      {{"-o:x"}, kErrUsage, RollForward, ""},
      {{"l"}, kErrUsage, RollForward, ""},
      {{""}, kErrUsage, RollForward, ""},
      {{"/"}, kErrUsage, RollForward, ""},
      {{"/x"}, kErrUsage, RollForward, ""},
      {{"/a"}, kErrUsage, RollForward, ""},
      {{"/l", "-o:x"}, kErrUsage, RollForward, ""},
      {{"/o:x", "l"}, kErrUsage, RollForward, ""},
  };
  for (const OptionCase& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += "[" + o + "]";
    SCOPED_TRACE(shown);
    // Each case runs after both kinds of first argument, since the options must mean the same for
    // all files and for one.
    for (const char* first : {"/a", "cust.dat"}) {
      SCOPED_TRACE(first);
      Args args = {first};
      args.insert(args.end(), c.options.begin(), c.options.end());
      Parsed p = Parse(args);
      if (c.expectedError != 0) {
        EXPECT_EQ(p.result, -1);
        EXPECT_EQ(p.errorCode, c.expectedError);
      } else if (std::string(first) == "/a") {
        EXPECT_EQ(p, AllFiles(c.action, c.owner));
      } else {
        EXPECT_EQ(p, SingleFileState(first, "CUST.LOG", c.action, c.owner));
      }
    }
  }
}

// /b:M and /e:N name entries of a single data file's log: digits only, 1 to
// the largest entry count, each once, M not above N, /b: with /l only. They
// widen the count of arguments to five; without them it stays at three.
TEST(CommandLineTest, EntryOptions) {
  // The limit is on the value, not the digits: 9223372036854775807 passes even with a leading
  // zero, and one more is refused.
  constexpr int64_t kMax = INT64_MAX;
  const struct {
    Args args;  // after cust.dat; empty `error` with the entries they give
    int error;
    // Zero stands for an option not given. The pairs /b:3 with /e:3 and /b:10 with /e:9 mark the
    // border: equal is accepted, above is refused.
    int64_t begin, end;
    RunAction action;
  } cases[] = {
      {{"/e:5"}, 0, 0, 5, RollForward},
      {{"/E:5"}, 0, 0, 5, RollForward},
      {{"/e:0007"}, 0, 0, 7, RollForward},
      {{"/e:1"}, 0, 0, 1, RollForward},
      {{"/e:9223372036854775807"}, 0, 0, kMax, RollForward},
      {{"/e:09223372036854775807"}, 0, 0, kMax, RollForward},
      {{"/l", "/b:3"}, 0, 3, 0, Listing},
      {{"/B:3", "/L"}, 0, 3, 0, Listing},
      {{"/b:3", "/e:3", "/l"}, 0, 3, 3, Listing},
      {{"/e:40", "/l", "/b:20"}, 0, 20, 40, Listing},
      {{"/o:pw", "/e:9", "/l", "/b:2"}, 0, 2, 9, Listing},
      {{"/e:9", "/o:pw"}, 0, 0, 9, RollForward},
      {{"/e:0"}, kErrUsage, 0, 0, RollForward},
      {{"/e:"}, kErrUsage, 0, 0, RollForward},
      {{"/e"}, kErrUsage, 0, 0, RollForward},
      {{"/e5"}, kErrUsage, 0, 0, RollForward},
      {{"/e:+5"}, kErrUsage, 0, 0, RollForward},
      {{"/e:-5"}, kErrUsage, 0, 0, RollForward},
      {{"/e: 5"}, kErrUsage, 0, 0, RollForward},
      {{"/e:5 "}, kErrUsage, 0, 0, RollForward},
      {{"/e:5x"}, kErrUsage, 0, 0, RollForward},
      {{"/e:0x10"}, kErrUsage, 0, 0, RollForward},
      {{"/e:9223372036854775808"}, kErrUsage, 0, 0, RollForward},
      {{"/e:99999999999999999999"}, kErrUsage, 0, 0, RollForward},
      {{"/e:5", "/e:5"}, kErrUsage, 0, 0, RollForward},
      {{"/e:5", "/E:6"}, kErrUsage, 0, 0, RollForward},
      {{"/b:2"}, kErrUsage, 0, 0, RollForward},
      {{"/b:2", "/e:9"}, kErrUsage, 0, 0, RollForward},
      {{"/l", "/b:2", "/b:2"}, kErrUsage, 0, 0, RollForward},
      {{"/l", "/b:0"}, kErrUsage, 0, 0, RollForward},
      {{"/l", "/b:10", "/e:9"}, kErrUsage, 0, 0, RollForward},
      {{"/l", "/b:2", "/e:9", "/o:pw", "/l"}, kErrUsage, 0, 0, RollForward},
      {{"/l", "/b:2", "/e:9", "/o:pw", "/x"}, kErrUsage, 0, 0, RollForward},
      {{"/l", "/o:pw", "/e:9", "/b:2", "/e:9"}, kErrUsage, 0, 0, RollForward},
      // Without an entry option the old count stands: four options are too many.
      {{"/l", "/o:pw", "/bx", "/x"}, kErrUsage, 0, 0, RollForward},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& o : c.args) shown += "[" + o + "]";
    SCOPED_TRACE(shown);
    Args args = {"cust.dat"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Parsed p = Parse(args);
    if (c.error != 0) {
      EXPECT_EQ(p.result, -1);
      EXPECT_EQ(p.errorCode, c.error);
      continue;
    }
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.action, c.action);
    EXPECT_EQ(p.beginEntry, c.begin);
    EXPECT_EQ(p.endEntry, c.end);
  }
  // Only a single data file's log has entries to name; an unconfigured one is
  // reported first, as with every option.
  for (const Args& args : {Args{"/a", "/e:5"}, Args{"@list", "/e:5"}, Args{"@list", "/l", "/b:2"},
                           Args{"/A", "/l", "/b:1", "/e:2"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    Parsed p = Parse(args);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.errorCode, kErrUsage);
  }
  // Five arguments, allowed because /e: is among them, so the lookup is reached and its error wins
  // over the repeated /l.
  Parsed p = Parse({"other.dat", "/l", "/o:x", "/l", "/e:5"});
  EXPECT_EQ(p.errorCode, kErrNotConfigured);
  // Without /e: four arguments are too many, and the count is checked before the lookup, so the
  // same unknown file now gives a usage error.
  p = Parse({"other.dat", "/l", "/o:x", "/l"});
  EXPECT_EQ(p.errorCode, kErrUsage);
}

// The limit of 255 counts the whole first argument, prefix included: the at sign with 254
// characters, or /a with 253 more.
TEST(CommandLineTest, FirstArgumentOfUpTo255Characters) {
  const std::string list254(254, 'l');
  EXPECT_EQ(Parse({"@" + list254}, false), ListFileState(list254));
  EXPECT_EQ(Parse({"/a" + std::string(253, 'x')}, false), AllFiles());

  const std::string data255(255, 'c');
  // The name of 256 characters is configured too, so its refusal below can only come from its
  // length; a failed lookup would give another error.
  const std::string config = "\\WORK\\" + std::string(255, 'C') + "=LONG.LOG\r\n" + "\\WORK\\" +
                             std::string(256, 'C') + "=LONGER.LOG\r\n";
  EXPECT_EQ(Parse({data255}, true, config), SingleFileState(data255, "LONG.LOG"));

  for (const std::string& first : {"@" + std::string(255, 'l'), "/a" + std::string(254, 'x'),
                                   std::string(256, 'c'), std::string(1000, 'c')}) {
    SCOPED_TRACE(first.size());
    Parsed p = Parse({first}, true, config);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.errorCode, kErrUsage);
  }
}

TEST(CommandLineTest, OwnerNameOfUpTo32768Characters) {
  // The limit applies to the name without its /o: prefix. Different first and last characters
  // would reveal a name that is shifted or cut at either end.
  std::string owner(32768, 'o');
  owner[0] = 'A';
  owner[32767] = 'Z';
  EXPECT_EQ(Parse({"/a", "/o:" + owner}, false), AllFiles(RollForward, owner));
  EXPECT_EQ(Parse({"/a", "/l", "/o:" + owner}, false), AllFiles(Listing, owner));

  // One character more, 32769, is refused as a usage error and not shortened.
  Parsed p = Parse({"/a", "/o:" + owner + "x"}, false);
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.errorCode, kErrUsage);
}

}  // namespace
}  // namespace tamsel::testing
