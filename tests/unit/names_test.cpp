// Data file names: their normalised form, the configuration file's entries and
// the derived log file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names/config_lookup.h"
#include "names/normalise.h"
#include "tests/unit/fake_host.h"

namespace tamsel::testing {
namespace {

struct NameCase {
  std::string name;
  std::string expected;
};

std::string Normalised(std::string_view name) {
  std::string out = "not written";
  EXPECT_EQ(NormalisePath(name, &out), 0);
  return out;
}

void ExpectNormalised(const std::string& currentDirectory, const std::vector<NameCase>& cases) {
  HostScope scope;
  scope.host().currentDirectory = currentDirectory;
  for (const NameCase& c : cases) {
    EXPECT_EQ(Normalised(c.name), c.expected) << "name: " << c.name;
  }
}

// ---------------------------------------------------------------------------
// NormalisePath

TEST(NormalisePathTest, ResolvesAgainstTheCurrentDirectory) {
  ExpectNormalised("WORK\\SUB", {
                                    {"cust.dat", "\\WORK\\SUB\\CUST.DAT"},
                                    {"C:cust.dat", "\\WORK\\SUB\\CUST.DAT"},
                                    {"D:cust.dat", "\\WORK\\SUB\\CUST.DAT"},
                                    {"\\data\\cust.dat", "\\DATA\\CUST.DAT"},
                                    {"A:\\data\\cust.dat", "\\DATA\\CUST.DAT"},
                                    {".\\cust.dat", "\\WORK\\SUB\\CUST.DAT"},
                                    {"..\\cust.dat", "\\WORK\\CUST.DAT"},
                                    {"..\\..\\..\\cust.dat", "\\CUST.DAT"},
                                    {"data\\cust.dat", "\\WORK\\SUB\\DATA\\CUST.DAT"},
                                    {"data\\..\\cust.dat", "\\WORK\\SUB\\CUST.DAT"},
                                    {"\\a\\b\\..\\c\\x.dat", "\\A\\C\\X.DAT"},
                                    {"\\x.dat", "\\X.DAT"},
                                    {"\\data\\", "\\DATA\\"},
                                    {"", "\\WORK\\SUB\\"},
                                    // A slash separates as a backslash does.
                                    {"/d/x.dat", "\\D\\X.DAT"},
                                    {"data/cust.dat", "\\WORK\\SUB\\DATA\\CUST.DAT"},
                                    {"../data/cust.dat", "\\WORK\\DATA\\CUST.DAT"},
                                    {"./a/../b\\x.dat", "\\WORK\\SUB\\B\\X.DAT"},
                                    {"C:/data/x.dat", "\\DATA\\X.DAT"},
                                    // Dots inside a component act as they always have.
                                    {"\\x\\b..\\f", "\\X\\F"},
                                    {"\\x\\ab.\\f", "\\X\\A\\F"},
                                });
}

TEST(NormalisePathTest, ResolvesAgainstTheRoot) {
  ExpectNormalised("", {
                           {"cust.dat", "\\CUST.DAT"},
                           {"..\\cust.dat", "\\CUST.DAT"},
                           {"data\\cust.dat", "\\DATA\\CUST.DAT"},
                           {"C:cust.dat", "\\CUST.DAT"},
                       });
}

TEST(NormalisePathTest, FailingCurrentDirectoryMeansTheRoot) {
  HostScope scope;
  scope.host().currentDirectory = "WORK\\SUB";
  scope.host().currentDirectoryFails = true;
  EXPECT_EQ(Normalised("cust.dat"), "\\CUST.DAT");
  EXPECT_EQ(Normalised("data\\cust.dat"), "\\DATA\\CUST.DAT");
  EXPECT_EQ(Normalised("..\\cust.dat"), "\\CUST.DAT");
  EXPECT_EQ(Normalised("\\data\\cust.dat"), "\\DATA\\CUST.DAT");
}

TEST(NormalisePathTest, CurrentDirectoryKeepsItsCase) {
  ExpectNormalised("work\\sub", {
                                    {"cust.dat", "\\work\\sub\\CUST.DAT"},
                                    {"data\\cust.dat", "\\work\\sub\\DATA\\CUST.DAT"},
                                    {"..\\cust.dat", "\\work\\CUST.DAT"},
                                });
}

TEST(NormalisePathTest, UpperCasesOnlyTheLettersAToZ) {
  // Every byte from 1 to 255 but the separators and the dot, as a file name and
  // as a directory component.
  std::string bytes;
  std::string upper;
  for (int b = 1; b < 256; ++b) {
    char c = static_cast<char>(b);
    if (c == '\\' || c == '/' || c == '.') continue;
    bytes += c;
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  ExpectNormalised("WORK", {
                               {bytes, "\\WORK\\" + upper},
                               {"\\" + bytes + "\\x", "\\" + upper + "\\X"},
                               {"\xE4\xF6\xFC.dat", "\\WORK\\\xE4\xF6\xFC.DAT"},
                           });
}

TEST(NormalisePathTest, NeverShortensLongNames) {
  std::string longDirectory = "WORK\\" + std::string(120, 'D') + "\\SUB";
  std::string component(100, 'c');
  std::string fileName = std::string(40, 'f') + ".dat";
  std::string upperComponent(100, 'C');
  std::string upperFileName = std::string(40, 'F') + ".DAT";
  ExpectNormalised(
      longDirectory,
      {
          {fileName, "\\" + longDirectory + "\\" + upperFileName},
          {component + "\\" + fileName,
           "\\" + longDirectory + "\\" + upperComponent + "\\" + upperFileName},
          {"..\\" + fileName, "\\WORK\\" + std::string(120, 'D') + "\\" + upperFileName},
          {"\\" + component + "\\" + component + "\\" + fileName,
           "\\" + upperComponent + "\\" + upperComponent + "\\" + upperFileName},
      });
}

// ---------------------------------------------------------------------------
// DerivedLogName

TEST(DerivedLogNameTest, ReplacesAShortExtensionOrAppends) {
  const std::vector<NameCase> cases = {
      {"A.DAT", "A.log"},
      {"\\DATA\\CUST.DAT", "\\DATA\\CUST.log"},
      {"A.B.C", "A.B.log"},
      {"AB.CD", "AB.log"},
      {"AB.", "AB.log"},
      {"A", "A.log"},
      {"A.DATA", "A.DATA.log"},
      {"X.ABCD", "X.ABCD.log"},
      {"\\DIR.X\\F", "\\DIR.X\\F.log"},
      {"\\DIR.X\\FILE", "\\DIR.X\\FILE.log"},
      {"/DIR.X/F", "/DIR.X/F.log"},
      {"data/stock.dat", "data/stock.log"},
      {".X", ".log"},
      {"", ".log"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(DerivedLogName(c.name), c.expected) << "name: " << c.name;
  }
}

// ---------------------------------------------------------------------------
// LookUpLogName

constexpr const char* kConfig = "\\KLOG\\KLOG.CFG";

struct LookupCase {
  const char* what;
  std::string config;
  std::string name;
  int expectedResult;
  std::string expectedLog;  // what the buffer holds afterwards
};

// Runs each case with the current directory \WORK and a buffer that starts as
// "UNCHANGED", so that a miss shows that the buffer was left alone.
void ExpectLookups(const std::vector<LookupCase>& cases) {
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    HostScope scope;
    scope.host().currentDirectory = "WORK";
    scope.host().files[kConfig].bytes = c.config;
    std::string log = "UNCHANGED";
    EXPECT_EQ(LookUpLogName(c.name, &log), c.expectedResult);
    EXPECT_EQ(log, c.expectedLog);
    EXPECT_EQ(scope.host().OpenHandles(), 0u) << "the configuration file is left open";
  }
}

TEST(LookUpLogNameTest, FindsTheEntryOfEveryWayOfWritingTheName) {
  const std::string config = "\\WORK\\CUST.DAT=C.LOG\r\n";
  ExpectLookups({
      {"plain", config, "cust.dat", 1, "C.LOG"},
      {"upper case", config, "CUST.DAT", 1, "C.LOG"},
      {"absolute, lower case", config, "\\work\\cust.dat", 1, "C.LOG"},
      {"drive", config, "C:cust.dat", 1, "C.LOG"},
      {"through the parent", config, "..\\WORK\\cust.dat", 1, "C.LOG"},
      {"other file", config, "cust.da", 0, "UNCHANGED"},
      {"other directory", config, "\\cust.dat", 0, "UNCHANGED"},
  });
}

TEST(LookUpLogNameTest, ComparesEntriesWithTheNormalisedName) {
  ExpectLookups({
      {"first match wins", "\\WORK\\CUST.DAT=A.LOG \\work\\cust.dat=B.LOG", "cust.dat", 1, "A.LOG"},
      {"lower-case entry", "\\work\\cust.dat=B.LOG", "CUST.DAT", 1, "B.LOG"},
      {"entry with a drive", "C:\\WORK\\CUST.DAT=X.LOG", "cust.dat", 0, "UNCHANGED"},
      {"relative entry", "CUST.DAT=X.LOG", "cust.dat", 0, "UNCHANGED"},
      {"entry with slashes", "/WORK/CUST.DAT=X.LOG", "cust.dat", 1, "X.LOG"},
      {"entry with both separators", "/work\\Cust.dat=X.LOG", "cust.dat", 1, "X.LOG"},
      {"name with slashes", "\\WORK\\DATA\\STOCK.DAT=S.LOG", "data/stock.dat", 1, "S.LOG"},
      {"slash through the parent", "/DATA/STOCK.DAT=S.LOG", "../data/stock.dat", 1, "S.LOG"},
      {"entry without equals sign, with slashes", "/work/Stock.Dat", "stock.dat", 1,
       "/work/Stock.log"},
      {"entry longer than the name", "\\WORK\\CUST.DATX=X.LOG", "cust.dat", 0, "UNCHANGED"},
      {"entry shorter than the name", "\\WORK\\CUST.DA=X.LOG", "cust.dat", 0, "UNCHANGED"},
      {"empty left part", "=X.LOG", "cust.dat", 0, "UNCHANGED"},
      {"skips entries that do not match", "\\WORK\\A.DAT=A.LOG =B.LOG \\WORK\\CUST.DAT=C.LOG",
       "cust.dat", 1, "C.LOG"},
  });
}

TEST(LookUpLogNameTest, FoldsOnlyTheLettersAToZ) {
  // '@' and '`', '[' and '{', 0xC4 and 0xE4 differ in the same bit as 'A' and 'a'.
  ExpectLookups({
      {"@ is not `", "\\WORK\\@.DAT=X.LOG", "`.dat", 0, "UNCHANGED"},
      {"` is not @", "\\WORK\\`.DAT=X.LOG", "@.dat", 0, "UNCHANGED"},
      {"[ is not {", "\\WORK\\[.DAT=X.LOG", "{.dat", 0, "UNCHANGED"},
      {"0xC4 is not 0xE4", "\\WORK\\\xC4.DAT=X.LOG", "\xE4.dat", 0, "UNCHANGED"},
      {"0xE4 is 0xE4", "\\WORK\\\xE4.DAT=X.LOG", "\xE4.dat", 1, "X.LOG"},
      {"letters fold", "\\wOrK\\cUsT.dAt=X.LOG", "CuSt.DaT", 1, "X.LOG"},
  });
}

TEST(LookUpLogNameTest, TakesEverythingAfterTheFirstEqualsSignAsTheLogName) {
  ExpectLookups({
      {"further equals signs", "\\WORK\\CUST.DAT=L=1.LOG", "cust.dat", 1, "L=1.LOG"},
      {"empty log name", "\\WORK\\CUST.DAT=", "cust.dat", 1, ""},
      {"log name kept as written", "\\WORK\\CUST.DAT=c:..\\Logs\\c.log", "cust.dat", 1,
       "c:..\\Logs\\c.log"},
  });
}

TEST(LookUpLogNameTest, SplitsEntriesAtWhiteSpaceAndEndsAtCtrlZ) {
  const std::string wanted = "\\WORK\\CUST.DAT=C.LOG";
  ExpectLookups({
      {"blanks on one line", "\\WORK\\A.DAT=A.LOG  " + wanted + " \\WORK\\B.DAT=B.LOG", "cust.dat",
       1, "C.LOG"},
      {"CRLF lines", "\\WORK\\A.DAT=A.LOG\r\n" + wanted + "\r\n\\WORK\\B.DAT=B.LOG\r\n", "cust.dat",
       1, "C.LOG"},
      {"bytes 9 to 13", "\t\v\f" + wanted + "\t\n\v\f\r", "cust.dat", 1, "C.LOG"},
      {"no line end at the end", wanted, "cust.dat", 1, "C.LOG"},
      {"entry after Ctrl-Z", "\\WORK\\A.DAT=A.LOG\r\n\x1A" + wanted, "cust.dat", 0, "UNCHANGED"},
      {"Ctrl-Z ends the entry", wanted + "\x1A.OLD", "cust.dat", 1, "C.LOG"},
      {"byte 0 separates nothing", std::string("\\WORK\\A.DAT=A.LOG\0", 18) + wanted, "cust.dat", 0,
       "UNCHANGED"},
      {"byte 160 separates nothing", "\\WORK\\A.DAT=A.LOG\xA0" + wanted, "cust.dat", 0,
       "UNCHANGED"},
      {"empty file", "", "cust.dat", 0, "UNCHANGED"},
      {"only white space", " \r\n\t ", "cust.dat", 0, "UNCHANGED"},
  });
}

TEST(LookUpLogNameTest, EntryWithoutEqualsSignDerivesTheLogName) {
  ExpectLookups({
      {"extension replaced", "\\WORK\\STOCK.DAT", "stock.dat", 1, "\\WORK\\STOCK.log"},
      {"derived from the entry as written", "\\work\\Stock.Dat", "STOCK.DAT", 1,
       "\\work\\Stock.log"},
      {"no extension", "\\WORK\\STOCK", "stock", 1, "\\WORK\\STOCK.log"},
      {"other name", "\\WORK\\STOCK.DAT", "cust.dat", 0, "UNCHANGED"},
      {"before an entry with equals sign", "\\WORK\\CUST.DAT \\WORK\\CUST.DAT=C.LOG", "cust.dat", 1,
       "\\WORK\\CUST.log"},
  });
}

TEST(LookUpLogNameTest, UsesLongEntriesWhole) {
  std::string directory = std::string(150, 'D');
  std::string logName = "\\LOGS\\" + std::string(200, 'L') + ".LOG";
  std::string entry = "\\WORK\\" + directory + "\\CUST.DAT";
  ExpectLookups({
      {"long data file name", entry + "=" + logName, directory + "\\cust.dat", 1, logName},
      {"long entry that is only a prefix", entry + "X=" + logName, directory + "\\cust.dat", 0,
       "UNCHANGED"},
      {"long entry without equals sign", entry, directory + "\\cust.dat", 1,
       "\\WORK\\" + directory + "\\CUST.log"},
  });
}

TEST(LookUpLogNameTest, MissingConfigurationFileFindsNothing) {
  HostScope scope;
  scope.host().currentDirectory = "WORK";
  std::string log = "UNCHANGED";
  EXPECT_EQ(LookUpLogName("cust.dat", &log), 0);
  EXPECT_EQ(log, "UNCHANGED");
  EXPECT_EQ(scope.host().openedNames, std::vector<std::string>{kConfig});
}

TEST(LookUpLogNameTest, ReadsTheConfigurationFileByItsExactName) {
  HostScope scope;
  scope.host().currentDirectory = "WORK";
  scope.host().files["\\klog\\klog.cfg"].bytes = "\\WORK\\CUST.DAT=C.LOG";
  std::string log = "UNCHANGED";
  EXPECT_EQ(LookUpLogName("cust.dat", &log), 0);
  EXPECT_EQ(log, "UNCHANGED");
  EXPECT_EQ(scope.host().openedNames, std::vector<std::string>{kConfig});
}

TEST(LookUpLogNameTest, ReadsAConfigurationFileLongerThanItsReadBuffer) {
  // Entries before the wanted one fill several of the text file's reads, and the
  // wanted entry straddles a read boundary.
  std::string config;
  for (int i = 0; config.size() < 3 * 4096 + 4090; ++i) {
    config += "\\WORK\\F" + std::to_string(i) + ".DAT=F.LOG\r\n";
  }
  config.resize(3 * 4096 + 4089);
  config += ' ';
  config += "\\WORK\\CUST.DAT=C.LOG\r\n";
  ExpectLookups({{"straddling entry", config, "cust.dat", 1, "C.LOG"}});
}

}  // namespace
}  // namespace tamsel::testing
