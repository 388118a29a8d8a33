// --json: every field of every entry, the round trip of a log through its lines,
// damaged logs, and the lines of a list.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/json_lines.h"
#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

constexpr std::string_view kLogName = "\\\\LOGS\\\\CUST.LOG";  // as a JSON string holds it

class JsonTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    if (IsSkipped()) return;
    ConfigureCustDat();
  }

  RunResult Json(const std::string& log, std::vector<std::string> options = {}) {
    sandbox_.WriteFile("logs/cust.log", log);
    std::vector<std::string> args = {"cust.dat", "--json"};
    args.insert(args.end(), options.begin(), options.end());
    return sandbox_.Run(args, "/work");
  }
};

std::string HeaderLine(std::string_view rest = std::string(32, '\0')) {
  return "{\"log\": \"" + std::string(kLogName) +
         "\", \"magic\": \"KLOG\", \"version\": \"5.10\", \"header_rest\": \"" + Hex(rest) +
         "\"}\n";
}

// The 40 header bytes with `rest` after the first 8.
std::string HeaderWith(std::string_view rest) {
  return LogHeaderBytes().substr(0, 8) + std::string(rest);
}

// Each field of each entry against a log written with known values, and the
// last line of a clean end.
TEST_F(JsonTest, EveryFieldOfKnownEntries) {
  LogEntryToWrite insert = Entry(2, "Ann", "ANN");
  const uint8_t position[4] = {0x34, 0x12, 0x00, 0xFE};
  std::copy(position, position + 4, insert.entry.position);
  for (int i = 0; i < 13; ++i) insert.entry.unused[i] = static_cast<uint8_t>(0xF0 + i);
  insert.skipLength = 3;
  LogEntryToWrite begin = Entry(19, "");
  // An unknown code, key number -1, the largest data and the largest key.
  std::string largest(32768, '\0');
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i * 7);
  const std::string longestKey(255, '\xA5');
  LogEntryToWrite unknown = Entry(-300, largest, longestKey);
  unknown.entry.keyNumber = -1;
  LogEntryToWrite update = Entry(3, "x");
  update.entry.keyLength = -5;  // a negative key length: no key bytes
  std::copy(position, position + 4, update.entry.position);
  LogEntryToWrite end = Entry(20, "");
  const std::string ownerName("own\0", 4);
  LogEntryToWrite owner = Entry(29, ownerName);
  owner.entry.keyNumber = 127;

  RunResult r = Json(LogBytes({insert, begin, unknown, update, end, owner}));
  const size_t unknownSize = 22 + 2 + 32768 + 2 + 255 + 2;
  const std::string zeros13 = Hex(std::string(13, '\0'));
  const std::string expected =
      HeaderLine() +
      "{\"entry\": 1, \"offset\": 40, \"size\": 37, \"op\": 2, \"name\": \"insert\", "
      "\"key_number\": 0, \"position\": \"341200fe\", \"data_length\": 3, \"data\": \"416e6e\", "
      "\"key_length\": 3, \"key\": \"414e4e\", \"transaction\": null, "
      "\"unused\": \"f0f1f2f3f4f5f6f7f8f9fafbfc\", \"skipped\": \"5a5a5a\", \"trailer\": "
      "\"0000\"}\n"
      "{\"entry\": 2, \"offset\": 77, \"size\": 28, \"op\": 19, \"name\": \"begin\", "
      "\"key_number\": 0, \"position\": \"00000000\", \"data_length\": 0, \"data\": \"\", "
      "\"key_length\": 0, \"key\": \"\", \"transaction\": 2, \"unused\": \"" +
      zeros13 + "\", \"skipped\": \"\", \"trailer\": \"0000\"}\n" +
      "{\"entry\": 3, \"offset\": 105, \"size\": " + std::to_string(unknownSize) +
      ", \"op\": -300, \"name\": null, \"key_number\": -1, \"position\": \"00000000\", "
      "\"data_length\": 32768, \"data\": \"" +
      Hex(largest) + "\", \"key_length\": 255, \"key\": \"" + Hex(longestKey) +
      "\", \"transaction\": 2, \"unused\": \"" + zeros13 +
      "\", \"skipped\": \"\", \"trailer\": \"0000\"}\n" +
      "{\"entry\": 4, \"offset\": " + std::to_string(105 + unknownSize) +
      ", \"size\": 29, \"op\": 3, \"name\": \"update\", \"key_number\": 0, \"position\": "
      "\"341200fe\", \"data_length\": 1, \"data\": \"78\", \"key_length\": -5, \"key\": \"\", "
      "\"transaction\": 2, \"unused\": \"" +
      zeros13 + "\", \"skipped\": \"\", \"trailer\": \"0000\"}\n" +
      "{\"entry\": 5, \"offset\": " + std::to_string(105 + unknownSize + 29) +
      ", \"size\": 28, \"op\": 20, \"name\": \"end\", \"key_number\": 0, \"position\": "
      "\"00000000\", \"data_length\": 0, \"data\": \"\", \"key_length\": 0, \"key\": \"\", "
      "\"transaction\": 2, \"unused\": \"" +
      zeros13 + "\", \"skipped\": \"\", \"trailer\": \"0000\"}\n" +
      "{\"entry\": 6, \"offset\": " + std::to_string(105 + unknownSize + 57) +
      ", \"size\": 32, \"op\": 29, \"name\": \"set-owner\", \"key_number\": 127, \"position\": "
      "\"00000000\", \"data_length\": 4, \"data\": \"6f776e00\", \"key_length\": 0, \"key\": "
      "\"\", \"transaction\": null, \"unused\": \"" +
      zeros13 + "\", \"skipped\": \"\", \"trailer\": \"0000\"}\n" +
      "{\"end\": \"clean\", \"entries\": 6, \"error\": null, \"message\": null, \"offset\": "
      "null}\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Each operation of the call interface by its name; a code that has none is null.
TEST_F(JsonTest, OperationNames) {
  const std::pair<int16_t, const char*> names[] = {
      {0, "\"open\""},       {1, "\"close\""},  {2, "\"insert\""},
      {3, "\"update\""},     {4, "\"delete\""}, {19, "\"begin\""},
      {20, "\"end\""},       {21, "\"abort\""}, {23, "\"get-by-position\""},
      {29, "\"set-owner\""}, {32, "\"keyed\""}, {5, "null"},
      {22, "null"},          {-1, "null"},      {32767, "null"}};
  std::vector<LogEntryToWrite> entries;
  for (const auto& [code, name] : names) entries.push_back(Entry(code, ""));
  RunResult r = Json(LogBytes(entries));
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), std::size(names) + 2);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i].first);
    EXPECT_EQ(Field(lines[i + 1], "op"), std::to_string(names[i].first));
    EXPECT_EQ(Field(lines[i + 1], "name"), names[i].second);
  }
}

// The transaction of each entry: from its begin to its end or abort, a begin
// inside an open one starting a new one, counted from entry 1 also when /b:
// or a filter hides the entries before.
TEST_F(JsonTest, TransactionOfEachEntry) {
  const int16_t ops[] = {2, 19, 2, 20, 2, 19, 3, 19, 4, 21, 20, 19, 2};
  const char* transactions[] = {"null", "2", "2", "2",    "null", "6", "6",
                                "8",    "8", "8", "null", "12",   "12"};
  std::vector<LogEntryToWrite> entries;
  for (int16_t op : ops) entries.push_back(Entry(op, ""));
  const std::string log = LogBytes(entries);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"/b:3"}, {"/b:7", "/e:12"}, {"--op=2,3,4"}}) {
    SCOPED_TRACE(options.empty() ? "" : options[0]);
    RunResult r = Json(log, options);
    for (const std::string& line : Lines(r.out)) {
      if (!IsEntryLine(line)) continue;
      const int entry = std::stoi(Field(line, "entry"));
      EXPECT_EQ(Field(line, "transaction"), transactions[entry - 1]) << line;
    }
  }
}

// The bytes after the checked 8 header bytes, as many as the file holds; a
// last entry without all of its trailer is read whole, and both are shown.
TEST_F(JsonTest, HeaderRestAndShortTrailer) {
  std::string rest;
  for (int i = 0; i < 32; ++i) rest.push_back(static_cast<char>(0xE0 + i));
  const std::string log = HeaderWith(rest) + LogBytes({Entry(2, "A")}).substr(40);
  RunResult r = Json(log.substr(0, log.size() - 1));
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0] + "\n", HeaderLine(rest));
  EXPECT_EQ(Field(lines[1], "trailer"), "\"00\"");
  EXPECT_EQ(Field(lines[1], "size"), "28");
  r = Json(log.substr(0, 20));
  EXPECT_EQ(r.out, HeaderLine(rest.substr(0, 12)) +
                       "{\"end\": \"clean\", \"entries\": 0, \"error\": null, \"message\": null, "
                       "\"offset\": null}\n");
  EXPECT_EQ(r.status, 0);
}

// A log cut at every byte: each output is JSON alone and ends in its end line,
// with the error and the offset of the entry that could not be read, and the
// listing's status. The message goes to standard error as well.
TEST_F(JsonTest, LogCutAtEveryByte) {
  LogEntryToWrite skipping = Entry(3, "Bob", "B");
  skipping.skipLength = 4;
  LogEntryToWrite negative = Entry(4, "");
  negative.entry.keyLength = -1;
  const std::vector<LogEntryToWrite> entries = {Entry(2, "Ann", "AN"), skipping, negative,
                                                Entry(19, "")};
  const std::string log = LogBytes(entries);
  // Where each entry's key ends and where the entry ends.
  std::vector<size_t> keyEnds, ends;
  size_t at = 40;
  for (const LogEntryToWrite& e : entries) {
    at += 22 + e.skipLength + 2 + e.data.size() + 2 + e.key.size();
    keyEnds.push_back(at);
    at += 2;
    ends.push_back(at);
  }
  ASSERT_EQ(at, log.size());
  const std::string eof = "Unexpected EOF encountered in \\\\LOGS\\\\CUST.LOG Tamsel stop!";
  for (size_t cut = 0; cut <= log.size(); ++cut) {
    SCOPED_TRACE(cut);
    RunResult r = Json(log.substr(0, cut));
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
    }
    std::string expectedEnd;
    size_t read = 0;
    if (cut < 8) {
      expectedEnd =
          "{\"end\": \"error\", \"entries\": 0, \"error\": 5, \"message\": \"No Header in " +
          std::string(kLogName) + "\", \"offset\": 0}";
      EXPECT_EQ(lines.size(), 1u);
      EXPECT_EQ(
          r.err,
          "tamsel: No Header in \\LOGS\\CUST.LOG\n"
          "tamsel: \\LOGS\\CUST.LOG (/logs/cust.log): the file is shorter than a log's header\n");
    } else {
      while (read < entries.size() && cut >= keyEnds[read]) ++read;
      const size_t next = read == 0 ? 40 : ends[read - 1];
      const bool clean = cut <= 40 || cut <= next;
      expectedEnd = clean ? "{\"end\": \"clean\", \"entries\": " + std::to_string(read) +
                                ", \"error\": null, \"message\": null, \"offset\": null}"
                          : "{\"end\": \"error\", \"entries\": " + std::to_string(read) +
                                ", \"error\": 3, \"message\": \"" + eof +
                                "\", \"offset\": " + std::to_string(next) + "}";
      EXPECT_EQ(lines.size(), read + 2);
      EXPECT_EQ(r.err, clean
                           ? ""
                           : "tamsel: Unexpected EOF encountered in \\LOGS\\CUST.LOG Tamsel stop!\n"
                             "tamsel: \\LOGS\\CUST.LOG (/logs/cust.log): entry " +
                                 std::to_string(read + 1) +
                                 " is cut short: the log ends inside it or is damaged there\n");
    }
    EXPECT_EQ(lines.back(), expectedEnd);
    EXPECT_EQ(r.status, expectedEnd.find("\"clean\"") != std::string::npos ? 0 : 1);
  }
}

// Logs that cannot be read at all give the end line alone, with offset 0; a
// data length over 32768 is reported at the head of its entry.
TEST_F(JsonTest, LogsThatFailEarly) {
  std::string badVersion = LogBytes({Entry(2, "A")});
  badVersion[6] = 11;
  std::string tooLong = LogBytes({Entry(2, "A"), Entry(2, "B")});
  tooLong[40 + 29 + 22] = 0x01;  // the second entry's data length: 0x8001
  tooLong[40 + 29 + 23] = static_cast<char>(0x80);
  struct Case {
    const char* name;
    std::optional<std::string> log;
    std::string out;
    std::string err;
  } cases[] = {
      {"missing", std::nullopt,
       "{\"end\": \"error\", \"entries\": 0, \"error\": 2, \"message\": \"Unable to open " +
           std::string(kLogName) + " No such file or directory\", \"offset\": 0}\n",
       "tamsel: Unable to open \\LOGS\\CUST.LOG No such file or directory\n"
       "tamsel: cannot open \\LOGS\\CUST.LOG (/LOGS/CUST.LOG): No such file or directory\n"},
      {"bad version", badVersion,
       "{\"end\": \"error\", \"entries\": 0, \"error\": 6, \"message\": \"Incorrect header syntax "
       "in " +
           std::string(kLogName) + "\", \"offset\": 0}\n",
       "tamsel: Incorrect header syntax in \\LOGS\\CUST.LOG\n"
       "tamsel: \\LOGS\\CUST.LOG (/logs/cust.log): its header is not that of a log of version "
       "5.10\n"},
      {"data too long", tooLong, "",
       "tamsel: Record(s) length over 32k bytes in \\LOGS\\CUST.LOG\n"
       "tamsel: \\LOGS\\CUST.LOG (/logs/cust.log): entry 2 has more than 32768 bytes of data: "
       "the log is damaged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = c.log ? Json(*c.log) : sandbox_.Run({"cust.dat", "--json"}, "/work");
    if (c.out.empty()) {
      const std::vector<std::string> lines = Lines(r.out);
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines.back(),
                "{\"end\": \"error\", \"entries\": 1, \"error\": 9, \"message\": "
                "\"Record(s) length over 32k bytes in " +
                    std::string(kLogName) + "\", \"offset\": 69}");
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// /e: and /b: end and begin the lines; a log that ends before them says so.
TEST_F(JsonTest, EntryRange) {
  const std::string log = LogBytes({Entry(2, "A"), Entry(3, "B"), Entry(4, "C")});
  struct Case {
    std::vector<std::string> options;
    std::vector<int> entries;
    std::string end;
    std::string err;
  } cases[] = {
      {{"/e:2"},
       {1, 2},
       "{\"end\": \"end entry\", \"entries\": 2, \"error\": null, \"message\": null, \"offset\": "
       "null}",
       ""},
      {{"/b:2", "/e:2"},
       {2},
       "{\"end\": \"end entry\", \"entries\": 2, \"error\": null, \"message\": null, \"offset\": "
       "null}",
       ""},
      {{"/b:3"},
       {3},
       "{\"end\": \"clean\", \"entries\": 3, \"error\": null, \"message\": null, \"offset\": null}",
       ""},
      {{"/b:5"},
       {},
       "{\"end\": \"clean\", \"entries\": 3, \"error\": null, \"message\": \"The log ends after "
       "entry 3, before the begin entry 5\", \"offset\": null}",
       "tamsel: The log ends after entry 3, before the begin entry 5\n"},
      {{"/e:9", "/l"},
       {1, 2, 3},
       "{\"end\": \"clean\", \"entries\": 3, \"error\": null, \"message\": \"The log ends after "
       "entry 3, before the end entry 9\", \"offset\": null}",
       "tamsel: The log ends after entry 3, before the end entry 9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    RunResult r = Json(log, c.options);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), c.entries.size() + 2);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(Field(lines[i + 1], "entry"), std::to_string(c.entries[i]));
    }
    EXPECT_EQ(lines.back(), c.end);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
  }
}

// Names are bytes: each is one character of that code, so that every line is
// JSON whatever a name holds.
TEST_F(JsonTest, NamesOfAnyBytes) {
  WriteConfig("\\WORK\\CUST.DAT=\\LOGS\\C\xE9\"Q.LOG\r\n");
  sandbox_.WriteFile("logs/c\xE9\"q.log", LogBytes({}));
  RunResult r = sandbox_.Run({"cust.dat", "--json"}, "/work");
  EXPECT_EQ(Lines(r.out).at(0).substr(0, 32), "{\"log\": \"\\\\LOGS\\\\C\\u00e9\\\"Q.LOG\"");
  EXPECT_EQ(r.status, 0);
}

// Over a list, every line names its data file, and a listed data file that
// could not be handled has a line of its own.
TEST_F(JsonTest, LinesOfAList) {
  WriteConfig("\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n\\WORK\\B.DAT=\\LOGS\\B.LOG\r\n");
  sandbox_.WriteFile("logs/a.log", LogBytes({Entry(2, "A")}));
  sandbox_.WriteFile("work/files.lst", "a.dat x\"y.dat b.dat\r\n");
  RunResult r = sandbox_.Run({"@files.lst", "--json"}, "/work");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0].substr(0, 46), "{\"data_file\": \"a.dat\", \"log\": \"\\\\LOGS\\\\A.LOG\",");
  EXPECT_EQ(lines[1].substr(0, 34), "{\"data_file\": \"a.dat\", \"entry\": 1,");
  EXPECT_EQ(lines[2],
            "{\"data_file\": \"a.dat\", \"end\": \"clean\", \"entries\": 1, \"error\": "
            "null, \"message\": null, \"offset\": null}");
  EXPECT_EQ(lines[3],
            "{\"data_file\": \"x\\\"y.dat\", \"end\": \"error\", \"entries\": 0, "
            "\"error\": 8, \"message\": \"No Korvane file x\\\"y.dat in the KLOG.CFG "
            "file\", \"offset\": null}");
  EXPECT_EQ(lines[4],
            "{\"data_file\": \"b.dat\", \"end\": \"error\", \"entries\": 0, \"error\": "
            "2, \"message\": \"Unable to open \\\\LOGS\\\\B.LOG No such file or "
            "directory\", \"offset\": 0}");
  EXPECT_EQ(r.err,
            "tamsel: No Korvane file x\"y.dat in the KLOG.CFG file\n"
            "tamsel: x\"y.dat is \\work\\X\"Y.DAT on the drive, which the configuration file "
            "/KLOG/KLOG.CFG does not name\n"
            "tamsel: Unable to open \\LOGS\\B.LOG No such file or directory\n"
            "tamsel: cannot open \\LOGS\\B.LOG (/logs/B.LOG): No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

// The lines rebuild the log byte for byte: for fixed logs and for random ones
// with every field, skipped block and trailer filled at random; the last ones
// fill the reader's buffer many times, with entries lying across its ends and
// runs of entries of one layout.
TEST_F(JsonTest, LinesRebuildTheLog) {
  std::vector<std::string> logs = {LogBytes({}), LogHeaderBytes().substr(0, 8),
                                   LogHeaderBytes().substr(0, 23)};
  std::mt19937 random(25);
  for (int n = 0; n < 40; ++n) logs.push_back(RandomLog(random, 1 + n % 30));
  for (int n = 0; n < 3; ++n) logs.push_back(RandomLog(random, 1500 + n, 40));
  for (size_t i = 0; i < logs.size(); ++i) {
    SCOPED_TRACE(i);
    RunResult r = Json(logs[i]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RebuiltLog(sandbox_, r.out), logs[i]);
  }
}

}  // namespace
}  // namespace tamsel::e2e
