// A site in a folder of its own (--root=DIR), a Linux path as the data file,
// --quiet, and the lines on standard error that a run without a terminal needs.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

const std::vector<std::string> kScriptedRecordManager = {
    "LD_LIBRARY_PATH=/opt/tamsel/tests/scripted"};

class SiteRootTest : public TamselTest {
 protected:
  // The site lies in /site. The machine's own configuration, at the root of the
  // sandbox, pairs cust.dat with another log: a run that reads it lists that.
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    sandbox_.WriteFile("site/KLOG/KLOG.CFG", "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n");
    sandbox_.WriteFile("site/logs/cust.log", LogBytes({Entry(2, "Ann")}));
    sandbox_.WriteFile("site/lists/all.lst", "\\WORK\\CUST.DAT\r\n");
    sandbox_.MakeDirectory("site/work");
    WriteConfig("\\WORK\\CUST.DAT=\\LOGS\\OTHER.LOG\r\n");
    sandbox_.WriteFile("logs/other.log", LogBytes({Entry(3, "Bo"), Entry(4, "")}));
    sandbox_.MakeDirectory("work");
  }

  // A run whose standard error must be `err`.
  RunResult RunWithErr(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& err) {
    RunResult r = sandbox_.Run(args, cwd);
    EXPECT_EQ(r.err, err);
    return r;
  }

  std::string Kvn(const std::string& command, const std::string& relative) {
    std::string line = std::string(TAMSEL_BUILD_DIR) + "/kvn " + command + " '" +
                       sandbox_.HostPath(relative) + "' >'" + sandbox_.HostPath("kvn.out") + "'";
    EXPECT_EQ(system(line.c_str()), 0) << line;
    return ReadHostFile("kvn.out");
  }

  std::string ReadHostFile(const std::string& relative) {
    std::string text;
    FILE* f = fopen(sandbox_.HostPath(relative).c_str(), "rb");
    if (f == nullptr) return text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
    return text;
  }
};

// Every name from the root, the configuration file's among them, is found in
// the site's folder, and a ".." at its top stays there; relative names start at
// the working directory's place below it. Names are shown as written.
TEST_F(SiteRootTest, NamesAreFoundBelowTheRoot) {
  const struct {
    const char* cwd;
    std::string first;
    std::string shown;
  } cases[] = {
      {"/site/work", "cust.dat", "cust.dat"},
      {"/site/work", "\\WORK\\CUST.DAT", "\\WORK\\CUST.DAT"},
      {"/site/work", "\\..\\..\\work\\cust.dat", "\\..\\..\\work\\cust.dat"},
      {"/site/work", "..\\..\\..\\WORK\\CUST.DAT", "..\\..\\..\\WORK\\CUST.DAT"},
      {"/site", "work\\cust.dat", "work\\cust.dat"},
      {"/site/work", "/site/work/cust.dat", "/site/work/cust.dat"},
      {"/site/work", "/site/../site/work/cust.dat", "/site/../site/work/cust.dat"},
      {"/site", "@\\lists\\all.lst", "\\WORK\\CUST.DAT"},
      {"/site/work", "/a", "\\WORK\\CUST.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " in " + c.cwd);
    EXPECT_RUN(RunWithErr({c.first, "/l", "--root=/site"}, c.cwd, ""),
               std::string(kBanner) + ListedFile(c.shown, "\\LOGS\\CUST.LOG", kAnnListed, 1), 0);
  }
  // The same folder named with a trailing slash.
  EXPECT_RUN(RunWithErr({"cust.dat", "--root=/site/", "/l"}, "/site/work", ""),
             std::string(kBanner) + ListedFile("cust.dat", "\\LOGS\\CUST.LOG", kAnnListed, 1), 0);
  // Without the option, the machine's own configuration serves, and a Linux
  // path is the data file there.
  const std::string other =
      "     1  3   0  00000000     2  Bo\n"
      "                               46\n"
      "                               2f\n"
      "     2  4   0  00000000     0  \n"
      "\n"
      "\n";
  EXPECT_RUN(RunWithErr({"/work/cust.dat", "/l"}, "/", ""),
             std::string(kBanner) + ListedFile("/work/cust.dat", "\\LOGS\\OTHER.LOG", other, 2), 0);
}

// The record manager cannot know the root: it is handed the data file's Linux
// path, so a name from the root reaches the site's file.
TEST_F(SiteRootTest, RecordManagerGetsTheLinuxPath) {
  for (const char* first : {"\\WORK\\CUST.DAT", "cust.dat", "/site/work/cust.dat"}) {
    SCOPED_TRACE(first);
    Kvn("create", "site/work/cust.dat");
    RunResult r = RunWithErr({first, "--root=/site"}, "/site/work", "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(Kvn("dump", "site/work/cust.dat"), "");
    ASSERT_EQ(system(("rm -f '" + sandbox_.HostPath("site/work/cust.dat") + "'*").c_str()), 0);
  }
}

// A root that cannot serve ends the run before anything is opened, with one
// line on standard error; a command line of the wrong form gets the usage line.
TEST_F(SiteRootTest, RootsAndLongOptionsThatAreRefused) {
  sandbox_.MakeDirectory("elsewhere");
  const struct {
    std::vector<std::string> args;
    const char* cwd;
    bool usage;
    std::string err;
  } cases[] = {
      {{"cust.dat", "--root="},
       "/site/work",
       false,
       "tamsel: '--root=': the root folder is empty\n"},
      {{"cust.dat", "--root=site"},
       "/",
       false,
       "tamsel: '--root=site': the root folder must be an absolute path\n"},
      {{"cust.dat", "--root=/nope"},
       "/",
       false,
       "tamsel: '--root=/nope': cannot use the root folder: No such file or directory\n"},
      {{"cust.dat", "--root=/site/lists/all.lst"},
       "/site",
       false,
       "tamsel: '--root=/site/lists/all.lst': cannot use the root folder: Not a directory\n"},
      {{"cust.dat", "--root=/site"},
       "/elsewhere",
       false,
       "tamsel: '--root=/site': the working directory /elsewhere lies outside the root folder\n"},
      {{"/work/cust.dat", "--root=/site"},
       "/site/work",
       true,
       "tamsel: '/work/cust.dat' lies outside the root folder /site\n"},
      {{"cust.dat", "--root"}, "/work", true, "tamsel: '--root' names its folder: --root=DIR\n"},
      {{"cust.dat", "--root=/site", "--root=/site"},
       "/site/work",
       true,
       "tamsel: '--root=/site' gives an option a second time\n"},
      {{"cust.dat", "--quiet", "/l", "--quiet"},
       "/work",
       true,
       "tamsel: '--quiet' gives an option a second time\n"},
      {{"cust.dat", "--bogus"},
       "/work",
       true,
       "tamsel: unknown option '--bogus': the long options are --quiet, --root=DIR, --json, "
       "--stats, --op=LIST, --key-number=K, --transaction=B, --position=HEX, --contains=TEXT, "
       "--contains-hex=HEX and --jobs=N\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_RUN(RunWithErr(c.args, c.cwd, c.err),
               std::string(kBanner) + (c.usage ? std::string(kUsage) : ""), 1);
  }
}

// A Linux path longer than the record manager's call takes is refused whole.
TEST_F(SiteRootTest, LinuxPathTooLongForTheRecordManagerIsRefused) {
  const std::string deep = "site/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  const std::string root = "/" + deep;
  sandbox_.WriteFile(deep + "/KLOG/KLOG.CFG", "\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n");
  sandbox_.WriteFile(deep + "/logs/cust.log", LogBytes({Entry(2, "Ann")}));
  sandbox_.WriteFile(deep + "/lists/l.lst", "\\WORK\\CUST.DAT\r\n");
  sandbox_.MakeDirectory(deep + "/work");
  const std::string path = root + "/work/CUST.DAT";
  ASSERT_GT(path.size(), 255u);
  std::string shown = "'";
  shown.append(path, 0, 40);
  shown += "...'";
  EXPECT_RUN(RunWithErr({"\\WORK\\CUST.DAT", "--root=" + root}, root + "/work",
                        "tamsel: the Linux path of '\\WORK\\CUST.DAT' is longer than 255 bytes: " +
                            shown + "\n"),
             std::string(kBanner) + std::string(kUsage), 1);
  EXPECT_RUN(RunWithErr({"@\\lists\\l.lst", "--root=" + root}, root + "/work",
                        "tamsel: the Linux path of '\\WORK\\CUST.DAT' in \\lists\\l.lst is longer "
                        "than 255 bytes: " +
                            shown + "; it is skipped\n"),
             std::string(kBanner), 1);
  // A listing never hands the record manager anything, and reads the log.
  EXPECT_RUN(RunWithErr({"\\WORK\\CUST.DAT", "/l", "--root=" + root}, root + "/work",
                        "tamsel: the Linux path of '\\WORK\\CUST.DAT' is longer than 255 bytes: " +
                            shown + "\n"),
             std::string(kBanner) + std::string(kUsage), 1);
}

// --quiet leaves out the progress lines of a roll forward and nothing else.
TEST_F(SiteRootTest, QuietLeavesOutTheProgressLinesOnly) {
  sandbox_.SetEnvironment(kScriptedRecordManager);
  sandbox_.WriteFile("site/logs/cust.log",
                     LogBytes(std::vector<LogEntryToWrite>(25, Entry(2, "Ann"))));
  const std::string start =
      "\ncust.dat roll forward in progress\naccording to \\LOGS\\CUST.LOG\n\n";
  const std::string end = CountLine(25) + std::string(kSuccess);
  std::string progress;
  for (int k = 0; k < 25; k += 10)
    progress += std::to_string(k) + " entries have been processed \r";
  EXPECT_RUN(RunWithErr({"cust.dat", "--root=/site"}, "/site/work", ""),
             std::string(kBanner) + start + progress + end, 0);
  EXPECT_RUN(RunWithErr({"cust.dat", "--quiet", "--root=/site"}, "/site/work", ""),
             std::string(kBanner) + start + end, 0);
  EXPECT_RUN(RunWithErr({"cust.dat", "/l", "--quiet", "--root=/site"}, "/site/work", ""),
             RunWithErr({"cust.dat", "/l", "--root=/site"}, "/site/work", "").out, 0);
}

// At the end of the input the owner prompt gets no name: standard error says
// so, and how to give one.
TEST_F(SiteRootTest, OwnerPromptAtTheEndOfTheInputSaysSo) {
  std::vector<std::string> env = kScriptedRecordManager;
  env.push_back("KVN_OWNER_REFUSED=1");
  sandbox_.SetEnvironment(env);
  const std::string out = std::string(kBanner) +
                          "\ncust.dat roll forward in progress\naccording to \\LOGS\\CUST.LOG\n\n" +
                          "*** Invalid owner, enter correct owner: ";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"cust.dat", "--root=/site"},
       "tamsel: no owner name could be read for 'cust.dat': the input ended and none was given; "
       "give it with /o:NAME\n"},
      {{"cust.dat", "/o:wrong", "--root=/site"},
       "tamsel: no owner name could be read for 'cust.dat': the input ended, and the one given "
       "was refused; give it with /o:NAME\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    // The scripted record manager takes the second open: the run goes on.
    RunResult r = RunWithErr(c.args, "/site/work", c.err);
    EXPECT_EQ(r.out.substr(0, out.size()), out);
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace tamsel::e2e
