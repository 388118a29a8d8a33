// Finding the configuration file \KLOG\KLOG.CFG and the entry of a data file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

class ConfigTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    for (const char* dir : {"work/sub", "Work"}) sandbox_.MakeDirectory(dir);
    sandbox_.WriteFile("logs/cust.log", LogBytes({Entry(2, "Ann")}));
    sandbox_.WriteFile("logs/other.log", LogBytes({Entry(2, "Oz")}));
  }

  // The listing of a log of the single entry "Ann" or "Oz".
  static std::string Listing(std::string_view dataFileName, std::string_view logFileName) {
    constexpr std::string_view kOzListed =
        "     1  2   0               2  Oz\n"
        "                               47\n"
        "                               fa\n";
    bool ann = logFileName.find("CUST") != std::string_view::npos;
    return std::string(kBanner) +
           ListedFile(dataFileName, logFileName, ann ? kAnnListed : kOzListed, 1);
  }
};

// Without a configuration file to read, no data file is configured; standard
// error says why once in a run, and that /a reads that file.
TEST_F(ConfigTest, UnreadableConfigurationFileIsSaidOnce) {
  struct Case {
    const char* name;
    void (*make)(Sandbox&);
    const char* reason;
  } cases[] = {
      {"missing", [](Sandbox&) {}, "No such file or directory"},
      {"a folder", [](Sandbox& s) { s.MakeDirectory("KLOG/KLOG.CFG"); }, "Is a directory"},
      {"unreadable",
       [](Sandbox& s) {
         s.WriteFile("KLOG/KLOG.CFG", "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\n");
         chmod(s.HostPath("KLOG/KLOG.CFG").c_str(), 0);
         s.RunAsUser(true);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.MakeDirectory("work");
    sandbox.MakeDirectory("KLOG");
    sandbox.WriteFile("work/two.lst", "cust.dat\r\nother.dat\r\n");
    c.make(sandbox);
    const std::string line =
        std::string("tamsel: cannot read the configuration file /KLOG/KLOG.CFG: ") + c.reason +
        "\n";

    // Each name that is not found has its own line too.
    auto notNamed = [](const std::string& name, const std::string& normalised) {
      return "tamsel: " + name + " is " + normalised +
             " on the drive, which the configuration file /KLOG/KLOG.CFG does not name\n";
    };
    RunResult r = sandbox.Run({"cust.dat", "/l"}, "/work");
    EXPECT_EQ(r.out, std::string(kBanner) + NotConfigured("cust.dat"));
    EXPECT_EQ(r.err, line + notNamed("cust.dat", "\\work\\CUST.DAT"));
    EXPECT_EQ(r.status, 1);

    r = sandbox.Run({"@two.lst"}, "/work");
    EXPECT_EQ(r.out, std::string(kBanner) + NotConfigured("cust.dat") + NotConfigured("other.dat"));
    EXPECT_EQ(r.err, line + notNamed("cust.dat", "\\work\\CUST.DAT") +
                         notNamed("other.dat", "\\work\\OTHER.DAT"));
    EXPECT_EQ(r.status, 1);

    r = sandbox.Run({"/a", "/l"}, "/work");
    EXPECT_EQ(r.out, std::string(kBanner) + "Unable to open /klog/klog.cfg " + c.reason + "\n\n\n");
    EXPECT_EQ(r.err,
              "tamsel: /a reads the data files from the configuration file /KLOG/KLOG.CFG, which "
              "cannot be opened\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Other entries, white space of every kind and DOS line ends around the one
// that is looked for.
constexpr const char* kBusyConfig =
    "\\WORK\\OTHER.DAT=\\LOGS\\OTHER.LOG\r\n"
    "\t \\WORK\\SUB\\A.DAT=\\LOGS\\OTHER.LOG\v\f"
    "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG   \r\n"
    "\\WORK\\CUST.DAT=\\LOGS\\OTHER.LOG\r\n";

struct NameCase {
  const char* name;
  const char* cwd;
  const char* typed;
};

class ConfiguredNameTest : public ConfigTest, public ::testing::WithParamInterface<NameCase> {};

// Every form of the data file name reaches \WORK\CUST.DAT; the first entry of
// that name counts, and the listing shows the name as it was typed.
TEST_P(ConfiguredNameTest, FindsTheEntry) {
  const NameCase& c = GetParam();
  WriteConfig(kBusyConfig);
  EXPECT_RUN(Run({c.typed, "/l"}, c.cwd), Listing(c.typed, "\\LOGS\\CUST.LOG"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ConfiguredNameTest,
    ::testing::Values(NameCase{"Plain", "/work", "cust.dat"},
                      NameCase{"UpperCase", "/work", "CUST.DAT"},
                      NameCase{"MixedCase", "/work", "Cust.Dat"},
                      NameCase{"Absolute", "/", "\\WORK\\CUST.DAT"},
                      NameCase{"AbsoluteLowerCase", "/work/sub", "\\work\\cust.dat"},
                      NameCase{"DriveRelative", "/work", "C:cust.dat"},
                      NameCase{"DriveAbsolute", "/logs", "c:\\Work\\Cust.dat"},
                      NameCase{"Dot", "/work", ".\\cust.dat"},
                      NameCase{"DotDotBack", "/work", "..\\work\\cust.dat"},
                      NameCase{"DotDotFromSub", "/work/sub", "..\\cust.dat"},
                      NameCase{"TwoDotDots", "/work/sub", "..\\..\\WORK\\CUST.DAT"},
                      NameCase{"DriveAndDotDot", "/work/sub", "D:..\\cust.dat"},
                      NameCase{"RelativeFromRoot", "/", "work\\cust.dat"},
                      NameCase{"WorkingDirectoryOfOtherCase", "/Work", "cust.dat"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, KeysAreComparedWithoutCase) {
  WriteConfig("\\work\\Cust.Dat=\\LOGS\\CUST.LOG\n");
  EXPECT_RUN(Run({"CUST.DAT", "/l"}, "/work"), Listing("CUST.DAT", "\\LOGS\\CUST.LOG"), 0);
}

TEST_F(ConfigTest, DataFileInTheRootDirectory) {
  WriteConfig("\\CUST.DAT=\\LOGS\\CUST.LOG\n");
  EXPECT_RUN(Run({"cust.dat", "/l"}, "/"), Listing("cust.dat", "\\LOGS\\CUST.LOG"), 0);
}

// An entry without '=' names a data file whose log is the data file name with
// ".log" in place of its extension.
TEST_F(ConfigTest, EntryWithoutLogNameHasItsLogNameDerived) {
  sandbox_.WriteFile("data/cust.log", LogBytes({Entry(2, "Ann")}));
  WriteConfig("\\DATA\\CUST.DAT\n");
  EXPECT_RUN(Run({"\\Data\\Cust.Dat", "/l"}, "/work"),
             Listing("\\Data\\Cust.Dat", "\\DATA\\CUST.log"), 0);
}

struct UnknownCase {
  const char* name;
  const char* cwd;
  const char* typed;
};

class UnconfiguredNameTest : public ConfigTest,
                             public ::testing::WithParamInterface<UnknownCase> {};

// The message shows the name exactly as typed; nothing else follows it.
TEST_P(UnconfiguredNameTest, IsReportedAsTyped) {
  const UnknownCase& c = GetParam();
  WriteConfig(kBusyConfig);
  EXPECT_RUN(Run({c.typed, "/l"}, c.cwd), std::string(kBanner) + NotConfigured(c.typed), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnconfiguredNameTest,
    ::testing::Values(UnknownCase{"OtherFolder", "/work/sub", "cust.dat"},
                      UnknownCase{"OtherName", "/work", "stock.dat"},
                      UnknownCase{"LogName", "/", "\\LOGS\\CUST.LOG"},
                      UnknownCase{"PrefixOfAKey", "/work", "cust.da"},
                      UnknownCase{"KeyWithEquals", "/work", "cust.dat=\\LOGS\\CUST.LOG"},
                      UnknownCase{"NameWithBlank", "/work", "cust dat"}),
    [](const ::testing::TestParamInfo<UnknownCase>& info) { return std::string(info.param.name); });

// A Ctrl-Z ends the configuration file: what follows it is not read.
TEST_F(ConfigTest, CtrlZEndsTheConfigurationFile) {
  WriteConfig("\\WORK\\OTHER.DAT=\\LOGS\\OTHER.LOG\r\n\x1a\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n");
  EXPECT_RUN(Run({"cust.dat", "/l"}, "/work"), std::string(kBanner) + NotConfigured("cust.dat"), 1);
  EXPECT_RUN(Run({"other.dat", "/l"}, "/work"), Listing("other.dat", "\\LOGS\\OTHER.LOG"), 0);
}

// ---- Where the configuration file is --------------------------------------

struct PlaceCase {
  const char* name;
  std::vector<const char*> otherPlaces;  // configuration files naming OTHER.LOG
  const char* place;                     // the one that must be read
};

class ConfigPlaceTest : public ConfigTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(ConfigPlaceTest, ReadsTheRightFile) {
  const PlaceCase& c = GetParam();
  for (const char* other : c.otherPlaces) {
    sandbox_.WriteFile(other, "\\WORK\\CUST.DAT=\\LOGS\\OTHER.LOG\n");
  }
  sandbox_.WriteFile(c.place, "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\n");
  EXPECT_RUN(Run({"cust.dat", "/l"}, "/work"), Listing("cust.dat", "\\LOGS\\CUST.LOG"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ConfigPlaceTest,
    ::testing::Values(
        PlaceCase{"LowerCase", {}, "klog/klog.cfg"}, PlaceCase{"MixedCase", {}, "Klog/kLog.Cfg"},
        PlaceCase{"ExactCaseFolderWins", {"klog/KLOG.CFG", "Klog/KLOG.CFG"}, "KLOG/KLOG.CFG"},
        PlaceCase{"ExactCaseFileWins", {"KLOG/klog.cfg", "KLOG/Klog.Cfg"}, "KLOG/KLOG.CFG"},
        // "Klog" < "kLOG" < "klog" in byte order.
        PlaceCase{"FirstFolderInByteOrder", {"klog/KLOG.CFG", "kLOG/KLOG.CFG"}, "Klog/KLOG.CFG"},
        PlaceCase{"FirstFileInByteOrder", {"KLOG/klog.cfg", "KLOG/kLOG.CFG"}, "KLOG/Klog.cfg"}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// A folder in place of the configuration file configures nothing.
}  // namespace
}  // namespace tamsel::e2e
