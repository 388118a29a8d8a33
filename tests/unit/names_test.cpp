// Data file names: their normalised form, the configuration file's entries and
// the derived log file names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "names/config_lookup.h"
#include "names/normalise.h"
#include "run/driver.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"
#include "tests/unit/run_texts.h"

namespace tamsel::testing {
namespace {

// Checks how a data file name leads to the name of its log, with a fake host in place of the real
// directories, files and clock. The normalising tests feed pairs of name and expected result
// through one helper that sets the current directory. The lookup tests put text into the fake
// configuration file, call LookUpLogName, and check both its result and the buffer. A HostScope
// must be in place before such a call, since the functions under test take no host argument. The
// later tests move the clock and the file's times, and count opens to tell a fresh read from an
// answer out of the copy.
struct NameCase {
  std::string name;
  std::string expected;
};

// The marker text makes a call that returns 0 without writing anything fail the caller's
// comparison. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value. The result depends on the current directory of the HostScope the caller
// holds.
std::string Normalised(std::string_view name) {
  std::string out = "not written";
  EXPECT_EQ(NormalisePath(name, &out), 0);
  return out;
}

// All cases share one host, so a table holds names for a single current directory. The failing
// name is added to the message because every case fails at the same source line.
void ExpectNormalised(const std::string& currentDirectory, const std::vector<NameCase>& cases) {
  HostScope scope;
  // The host gives the directory without a drive or a leading backslash: "WORK\\SUB" stands for
  // \WORK\SUB, and an empty string for the root.
  scope.host().currentDirectory = currentDirectory;
  for (const NameCase& c : cases) {
    EXPECT_EQ(Normalised(c.name), c.expected) << "name: " << c.name;
  }
}

// ---------------------------------------------------------------------------
// NormalisePath

TEST(NormalisePathTest, ResolvesAgainstTheCurrentDirectory) {
  // A drive letter is dropped and does not select another directory, so C: and D: give the same
  // result. With WORK\SUB current, "..\\..\\..\\cust.dat" uses up SUB and WORK, and the third step
  // stays at the root. An empty name or a bare drive gives the directory with a closing backslash.
  // In the last two cases "b.." vanishes whole, while "ab." loses its dot and the letter before
  // it.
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
                                    {"C:", "\\WORK\\SUB\\"},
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
  // With no directory to remove, a parent step has no effect, and the result has one leading
  // backslash, not two.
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
  // The directory set above stays in place, so a result that used it in spite of the failure would
  // show \WORK\SUB. NormalisePath still returns 0, which Normalised checks.
  scope.host().currentDirectoryFails = true;
  EXPECT_EQ(Normalised("cust.dat"), "\\CUST.DAT");
  EXPECT_EQ(Normalised("data\\cust.dat"), "\\DATA\\CUST.DAT");
  EXPECT_EQ(Normalised("..\\cust.dat"), "\\CUST.DAT");
  EXPECT_EQ(Normalised("\\data\\cust.dat"), "\\DATA\\CUST.DAT");
}

TEST(NormalisePathTest, CurrentDirectoryKeepsItsCase) {
  // Upper-casing applies to the part that comes from the name; the part supplied by the host is
  // copied as it is. One result can therefore mix cases, as \work\sub\CUST.DAT does.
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
  // The expected text is built by hand here, so that it does not depend on the locale as toupper
  // would.
  std::string upper;
  // The loop variable is an int because a char could not count to 255 on platforms where char is
  // signed.
  for (int b = 1; b < 256; ++b) {
    char c = static_cast<char>(b);
    // These three bytes shape a path and would change the number of components. The colon stays
    // in: it comes far behind the second position, so it is not read as the end of a drive.
    if (c == '\\' || c == '/' || c == '.') continue;
    bytes += c;
    // Capital and small letters lie 32 apart: 'a' is 97 and becomes 65. Bytes above 127 fall
    // outside the range test whether char is signed or not, so they stay as they are.
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  ExpectNormalised("WORK", {
                               {bytes, "\\WORK\\" + upper},
                               {"\\" + bytes + "\\x", "\\" + upper + "\\X"},
                               {"\xE4\xF6\xFC.dat", "\\WORK\\\xE4\xF6\xFC.DAT"},
                           });
}

TEST(NormalisePathTest, NeverShortensLongNames) {
  // The directory has 5 + 120 + 4 = 129 characters. Together with the 100-character component and
  // the 44-character file name, the second case expects 1 + 129 + 1 + 100 + 1 + 44 = 276
  // characters, all of which must survive.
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
  // An extension is replaced when at most three characters follow the last dot, none of them a
  // separator; otherwise ".log" is appended. "AB." has zero such characters and loses only its
  // dot, while "A.DATA" has four and is kept. In "\\DIR.X\\F" three characters follow the dot, but
  // one is a backslash, so the dot belongs to the directory. The short name is there to catch a
  // rule that only counts characters.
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

// One lookup: the whole text of the configuration file, the name asked for, and both outcomes.
// Result and buffer are checked separately because a hit may leave an empty log name.
struct LookupCase {
  const char* what;
  std::string config;
  std::string name;
  // 1 when an entry matched and the buffer was written, 0 when none did and the buffer was left
  // alone.
  int expectedResult;
  std::string expectedLog;  // what the buffer holds afterwards
};

// Nanoseconds, the unit of the fake clock and of the file times. The product is computed as int
// and still fits; later products such as 10 * kSecond are 64-bit.
constexpr int64_t kSecond = 1000 * 1000 * 1000;

// Runs each case with the current directory \WORK and a buffer that starts as
// "UNCHANGED", so that a miss shows that the buffer was left alone. The lookup
// is made on a configuration file that has just changed, and then twice on one
// that has not changed for ten seconds: the second of those answers from the
// copy that the first read, and gives the same.
void ExpectLookups(const std::vector<LookupCase>& cases) {
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own host, so that no file, clock value or open count carries over from
    // the case before.
    HostScope scope;
    scope.host().currentDirectory = "WORK";
    scope.host().files[kConfig].bytes = c.config;
    std::string log = "UNCHANGED";
    EXPECT_EQ(LookUpLogName(c.name, &log), c.expectedResult);
    EXPECT_EQ(log, c.expectedLog);
    EXPECT_EQ(scope.host().OpenHandles(), 0u) << "the configuration file is left open";

    // The first lookup read the file too soon after its change for its copy to be reused. From
    // here on the file counts as settled, and a copy read now may serve again.
    scope.host().clockNs = 10 * kSecond;
    // The values are the opens expected in each pass, so their order matters: the first pass must
    // read the file and the second must not.
    for (int opens : {1, 0}) {
      SCOPED_TRACE(opens == 1 ? "read ten seconds after the change" : "from the copy");
      // The count runs on over the host's whole life, so only the difference belongs to this
      // lookup.
      const int before = scope.host().openCount;
      // Without this reset, the text from the previous hit would hide a lookup that returns 1 but
      // writes nothing.
      log = "UNCHANGED";
      EXPECT_EQ(LookUpLogName(c.name, &log), c.expectedResult);
      EXPECT_EQ(log, c.expectedLog);
      EXPECT_EQ(scope.host().openCount - before, opens);
    }
    EXPECT_EQ(scope.host().OpenHandles(), 0u);
  }
}

// The name is normalised before the search, so one absolute entry serves all spellings.
// "..\\WORK\\cust.dat" leaves WORK and enters it again. The two misses show that the whole name
// and its directory must match.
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

// Entries are not normalised as the name is: only letter case and the kind of separator are
// ignored. An entry with a drive or without a leading separator therefore matches nothing, even
// where it seems to mean the same file. Entries are tried in file order, and one with an empty
// left part is passed over without ending the search.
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

// A comparison that simply ignored that bit would pass the last case but wrongly match in the
// first four.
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

// Only the first equals sign divides an entry. An empty right part is still a hit, returning 1 and
// emptying the buffer, which differs from a miss. The log name is neither resolved nor
// upper-cased.
TEST(LookUpLogNameTest, TakesEverythingAfterTheFirstEqualsSignAsTheLogName) {
  ExpectLookups({
      {"further equals signs", "\\WORK\\CUST.DAT=L=1.LOG", "cust.dat", 1, "L=1.LOG"},
      {"empty log name", "\\WORK\\CUST.DAT=", "cust.dat", 1, ""},
      {"log name kept as written", "\\WORK\\CUST.DAT=c:..\\Logs\\c.log", "cust.dat", 1,
       "c:..\\Logs\\c.log"},
  });
}

// The bytes 9 to 13 and the blank separate entries; bytes 0 and 160 do not, so there the wanted
// text becomes part of A.DAT's log name and is not found. The explicit length 18 covers the 17
// characters and the zero byte, which a plain literal would drop. Ctrl-Z ends the file but still
// completes the entry before it: "C.LOG" is kept and ".OLD" is lost.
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

// The entry has 6 + 150 + 9 = 165 characters and the log name 6 + 200 + 4 = 210, so the longest
// matching line has 376. The case with the added X would match wrongly if the comparison stopped
// early.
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

// A missing file gives the same answer as a file without a matching entry. The recorded names show
// one attempt to open it, under the exact name.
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
  // The fake host tells names apart by case, so this file is not the one the lookup asks for,
  // although its entry would match.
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
  // Filling stops at 12288 + 4090 = 16378 bytes or more, so the resize below always shortens the
  // text and never pads it with zero bytes.
  for (int i = 0; config.size() < 3 * 4096 + 4090; ++i) {
    config += "\\WORK\\F" + std::to_string(i) + ".DAT=F.LOG\r\n";
  }
  // Together with the blank that follows, this puts the wanted entry at offset 16378, six bytes
  // before the boundary at 4 * 4096 = 16384. Its "\\WORK\\" lies in one block and "CUST.DAT" in
  // the next. The cut may leave a broken filler entry; the blank ends it, so it cannot run into
  // the wanted one.
  config.resize(3 * 4096 + 4089);
  config += ' ';
  config += "\\WORK\\CUST.DAT=C.LOG\r\n";
  ExpectLookups({{"straddling entry", config, "cust.dat", 1, "C.LOG"}});
}

// Every change of the configuration file reaches the lookups after it. The file
// holds \WORK\CUST.DAT=A.LOG; after a first lookup it is changed, and a second
// lookup a moment later must see what the change left.
TEST(LookUpLogNameTest, SeesEveryChangeOfTheConfigurationFile) {
  struct Case {
    const char* what;
    int64_t modifiedAt;  // the file's times before the change
    int64_t changedAt;
    // Takes the host as well as the file because some changes, such as removing the file or moving
    // it to another device, are made on the host.
    std::function<void(FakeHost&, FakeFile&)> change;
    int expectedResult;
    std::string expectedLog;
    // 1 when the file had to be opened again, 0 when the copy answered. Trying to open a removed
    // file counts as well.
    int opens;  // by the second lookup
  };
  // The contents change, size kept; what else moves is the case's.
  auto rewrite = [](std::function<void(FakeHost&, FakeFile&)> also) {
    // The returned function is called long after rewrite has ended, so it must hold its own copy
    // of the callable.
    return [also](FakeHost& host, FakeFile& file) {
      // As long as the text with A.LOG, so the size gives no hint of the change.
      file.bytes = "\\WORK\\CUST.DAT=B.LOG";
      also(host, file);
    };
  };
  auto nothingElse = [](FakeHost&, FakeFile&) {};
  const int64_t longAgo = 0;
  const int64_t firstRead = 10 * kSecond;
  // At the first read the file is 999,999,999 ns old, one short of a second, and the copy must not
  // be reused.
  const int64_t withinTheSecond = firstRead - kSecond + 1;
  // Exactly one second old at the first read, the youngest age at which the copy may serve. With
  // the value above, this pins the limit to the nanosecond.
  const int64_t aSecondBefore = firstRead - kSecond;
  const std::vector<Case> cases = {
      // No real change leaves every part of the stamp as it was; this shows that
      // the copy is used.
      {"nothing moves", longAgo, longAgo, rewrite(nothingElse), 1, "A.LOG", 0},
      {"modification time moves", longAgo, longAgo,
       rewrite([](FakeHost&, FakeFile& f) { f.modifiedNs += 1; }), 1, "B.LOG", 1},
      {"change time moves", longAgo, longAgo,
       rewrite([](FakeHost&, FakeFile& f) { f.changedNs += 1; }), 1, "B.LOG", 1},
      {"another file in its place", longAgo, longAgo,
       rewrite([](FakeHost&, FakeFile& f) { f.inode = NewFakeIdentity(); }), 1, "B.LOG", 1},
      {"another device", longAgo, longAgo,
       rewrite([](FakeHost& h, FakeFile&) { h.device = NewFakeIdentity(); }), 1, "B.LOG", 1},
      {"size changes", longAgo, longAgo,
       [](FakeHost&, FakeFile& f) { f.bytes = "\\WORK\\CUST.DAT=BB.LOG"; }, 1, "BB.LOG", 1},
      {"removed", longAgo, longAgo, [](FakeHost& h, FakeFile&) { h.files.erase(kConfig); }, 0,
       "UNCHANGED", 1},
      // The first read came within the second of the file's last change: a
      // change in the same tick leaves size and times as they were.
      {"read within the second after its modification", withinTheSecond, withinTheSecond,
       rewrite(nothingElse), 1, "B.LOG", 1},
      {"read within the second after its change", longAgo, withinTheSecond, rewrite(nothingElse), 1,
       "B.LOG", 1},
      {"read a second after its change", aSecondBefore, aSecondBefore, rewrite(nothingElse), 1,
       "A.LOG", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostScope scope;
    FakeHost& host = scope.host();
    host.currentDirectory = "WORK";
    FakeFile& config = host.files[kConfig];
    config.bytes = "\\WORK\\CUST.DAT=A.LOG";
    config.modifiedNs = c.modifiedAt;
    config.changedNs = c.changedAt;
    // Set before the first lookup, because the file's age at that read decides whether the copy
    // may be reused.
    host.clockNs = firstRead;
    std::string log = "UNCHANGED";
    EXPECT_EQ(LookUpLogName("cust.dat", &log), 1);
    EXPECT_EQ(log, "A.LOG");
    // In the "removed" case this erases the file that config refers to, so config must not be used
    // below this line.
    c.change(host, config);
    // One millisecond on, the file from the 999,999,999 ns case is more than a second old. The
    // copy must still be refused, so the age has to be judged at the time of the first read, not
    // of the second lookup.
    host.clockNs += kSecond / 1000;
    const int before = host.openCount;
    log = "UNCHANGED";
    EXPECT_EQ(LookUpLogName("cust.dat", &log), c.expectedResult);
    EXPECT_EQ(log, c.expectedLog);
    EXPECT_EQ(host.openCount - before, c.opens);
  }
}

// A failed open must not be remembered as an empty configuration: the second lookup has to try
// again.
TEST(LookUpLogNameTest, ConfigurationFileThatAppearsIsRead) {
  HostScope scope;
  scope.host().currentDirectory = "WORK";
  scope.host().clockNs = 10 * kSecond;
  std::string log = "UNCHANGED";
  EXPECT_EQ(LookUpLogName("cust.dat", &log), 0);
  EXPECT_EQ(log, "UNCHANGED");
  scope.host().files[kConfig].bytes = "\\WORK\\CUST.DAT=C.LOG";
  EXPECT_EQ(LookUpLogName("cust.dat", &log), 1);
  EXPECT_EQ(log, "C.LOG");
}

// A read that fails ends the configuration file there, as the end of the file
// would; the next lookup reads it again.
TEST(LookUpLogNameTest, ReadThatFailsServesOnlyItsOwnLookup) {
  for (BadRead badRead : {BadRead::kBytesBefore, BadRead::kNothing}) {
    SCOPED_TRACE(badRead == BadRead::kNothing ? "nothing" : "bytes before");
    HostScope scope;
    scope.host().currentDirectory = "WORK";
    scope.host().clockNs = 10 * kSecond;
    FakeFile& config = scope.host().files[kConfig];
    config.bytes = "\\WORK\\A.DAT=A.LOG \\WORK\\CUST.DAT=C.LOG";
    // The offset is 24: 18 bytes for the first entry and its blank, then 6 for "\\WORK\\". The
    // first entry is whole before the bad byte, the second is cut off inside its name.
    config.badBytes = {config.bytes.find("CUST")};
    config.badRead = badRead;
    std::string log = "UNCHANGED";
    // A block read that fails is made again byte by byte: A.DAT's entry is read.
    EXPECT_EQ(LookUpLogName("a.dat", &log), 1);
    EXPECT_EQ(log, "A.LOG");
    log = "UNCHANGED";
    // The remaining "\\WORK\\" matches nothing, so the failed read looks like a plain miss, not an
    // error.
    EXPECT_EQ(LookUpLogName("cust.dat", &log), 0);
    EXPECT_EQ(log, "UNCHANGED");
    // The medium reads well again, size and times unchanged.
    config.badBytes.clear();
    // The file is long settled and its stamp is the same, so a copy kept from the failed read
    // would answer 0 here.
    EXPECT_EQ(LookUpLogName("cust.dat", &log), 1);
    EXPECT_EQ(log, "C.LOG");
  }
}

// In a list run, the configuration file changes while the first data file is
// rolled forward: the second data file is looked up in the changed file, also
// when the change keeps its size and lands in the second in which it was read.
TEST(LookUpLogNameTest, ListRunSeesTheConfigurationFileChangeDuringTheRun) {
  // The expected text for a log with exactly one entry: the count is printed at 0 and again at 1.
  auto rolledForward = [](const std::string& dataFile, const std::string& logFile) {
    return "\n" + dataFile + " roll forward in progress\naccording to " + logFile + "\n\n" +
           "0 entries have been processed \r1 entries have been processed \r\nOperation successful "
           "\n\n";
  };
  std::string log = LogHeaderBytes();
  AppendLogEntry(&log, EntryToWrite(2, "record"));
  const struct {
    const char* what;
    int64_t changedAt;
    bool timesMove;
  } cases[] = {
      {"long after the last change; the times move", 0, true},
      {"within the second of the last change; size and times stay", 10 * kSecond - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostScope scope;
    FakeHost& host = scope.host();
    // The record manager double is shared between tests, and the hook below relies on a call count
    // that starts at zero.
    recordManager.Reset();
    host.currentDirectory = "WORK";
    host.clockNs = 10 * kSecond;
    FakeFile& config = host.files[kConfig];
    config.bytes = "\\WORK\\A.DAT=A.LOG \\WORK\\B.DAT=B.LOG";
    config.modifiedNs = config.changedNs = c.changedAt;
    host.files["list"].bytes = "a.dat b.dat";
    host.files["A.LOG"].bytes = log;
    // B.LOG is deliberately not created: a lookup from the old copy would name a log that does not
    // exist, and the run would fail.
    host.files["C.LOG"].bytes = log;
    // The hook refers to variables of this pass of the loop, so it must not be called after the
    // pass ends.
    recordManager.afterCall = [&] {
      // The first call is the open of a.dat. By then a.dat has been looked up and b.dat has not,
      // so the change lands between the two lookups, and only once.
      if (recordManager.calls.size() != 1) return;
      config.bytes = "\\WORK\\A.DAT=A.LOG \\WORK\\B.DAT=C.LOG";
      // Without this step, size and times stay as they were. Only the rule about files read within
      // a second of their change then brings about the second read.
      if (c.timesMove) config.modifiedNs = config.changedNs = host.clockNs;
    };
    const char* args[] = {"tamsel", "@list"};
    EXPECT_EQ(RunTamsel(2, args), 0);
    EXPECT_EQ(scope.Output(),
              kBanner + rolledForward("a.dat", "A.LOG") + rolledForward("b.dat", "C.LOG"));
    recordManager.Reset();
  }
}

}  // namespace
}  // namespace tamsel::testing
