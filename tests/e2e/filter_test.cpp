// The filters: against the full JSON filtered by the test itself, in the
// listing of /l, and over a damaged log; and the command lines of the long
// options, accepted and refused.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/json_lines.h"
#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

// Checks that filtered output equals what the test picks itself out of unfiltered output of the
// same log. FilterLog builds a repeatable log of random entries; CheckAgainstTheFullJson runs it
// once without a filter and then once per filter, choosing the expected lines with a predicate.
// Blocks does the like for /l: it cuts the full listing into one block per entry, to be put
// together again for the matching entries. A cut log shows that damage is still reported behind a
// filter, and a table of command lines fixes output, error text and exit status. SetUp must have
// configured cust.dat before the runs.
class FilterTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be asked for here
    // before anything else is set up.
    if (IsSkipped()) return;
    ConfigureCustDat();
  }
  // A member, as it needs sandbox_. Its ASSERTs leave this function and not the test, so a log
  // that fails does not keep the next one from being checked.
  void CheckAgainstTheFullJson(const std::string& log);
};

// A history with a few values of each field, so that each filter matches
// some entries and not others. With `padding`, the data are padded by up to
// that many bytes and the keys by up to 60: entries of changing layouts, and a
// log that fills the reader's buffer many times, so that entries lie across
// its ends.
std::string FilterLog(int count = 200, int padding = 0) {
  // The fixed seed gives the same log on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Gives 0 to n - 1. n must not be 0, which would divide by zero; hence the tests of padding
  // before the calls below.
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // 3 and 4 stand twice and so come up about twice as often as the others. The count must agree
  // with pick(9) below, as that of texts with pick(6).
  const int16_t ops[] = {2, 3, 4, 19, 20, 21, 105, 3, 4};
  // "AnnBob" holds "Ann", "Bob" and "AnnB", so one entry can match several texts. "x\xFFy" has the
  // bytes 78 FF 79 and is what --contains-hex=FF79 finds; the escape ends at 'y', which is no
  // hexadecimal digit.
  const char* texts[] = {"Ann", "Bob", "Cyd", "AnnBob", "", "x\xFFy"};
  std::vector<std::string> keep;
  std::vector<LogEntryToWrite> entries;
  // Two strings are added per entry. With room for all of them no push_back reallocates, so
  // references into keep, from which the entries are made, stay valid until LogBytes has run.
  keep.reserve(2 * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The pad goes on both sides of the text: with padding 200 it has at most 199 bytes, so the
    // data have at most 199 + 6 + 199 = 404. Neither '.' nor the '-' of the keys occurs in a text
    // that is searched for, so padding adds no matches.
    const std::string pad(padding > 0 ? static_cast<size_t>(pick(padding)) : 0, '.');
    keep.push_back(pad + texts[pick(6)] + pad);
    // About one key in three holds "Bob", so --contains=Bob must also find entries whose data lack
    // it.
    keep.push_back(std::string(pick(3) == 0 ? "Bob" : "k") +
                   std::string(padding > 0 ? static_cast<size_t>(pick(60)) : 0, '-'));
    // The data were pushed last but one and the key last.
    LogEntryToWrite e = Entry(ops[pick(9)], keep[keep.size() - 2], keep.back());
    // Key numbers are -1, 0 or 1, so that the negative one can be filtered for too.
    e.entry.keyNumber = static_cast<int8_t>(pick(3) - 1);
    // The first byte is 0, 1 or 2 and the last AB; --position=020000ab picks the entries with 2,
    // its digits being the bytes in file order.
    e.entry.position[0] = static_cast<uint8_t>(pick(3));
    e.entry.position[3] = 0xAB;
    entries.push_back(e);
  }
  return LogBytes(entries);
}

// Looks for whole bytes in a quoted hexadecimal field. A find at an odd offset straddles two bytes
// and does not count: "a6" is in "4a6f" at offset 1, yet the bytes are 4a and 6f. The search then
// goes on one digit further, as a true match may overlap. Both quotes must be there, and wanted
// must be in lower case like the output; an empty field "" holds nothing.
bool HexHolds(const std::string& quotedHex, const std::string& wanted) {
  const std::string hex = quotedHex.substr(1, quotedHex.size() - 2);
  for (size_t at = hex.find(wanted); at != std::string::npos; at = hex.find(wanted, at + 1)) {
    if (at % 2 == 0) return true;
  }
  return false;
}

// Each filter's output is the full output's header line, the entry lines that
// the test picks itself, and its end line.
TEST_F(FilterTest, JsonAgreesWithTheFullJsonFiltered) {
  // The small log has short data and keys, the large one the changing layouts; the traced size
  // tells which of them failed.
  for (const std::string& log : {FilterLog(), FilterLog(3000, 200)}) {
    SCOPED_TRACE(log.size());
    CheckAgainstTheFullJson(log);
  }
}

// The expected lines are copied from the unfiltered run, so this proves the choice of entries and
// not the JSON text itself, which CommandLines compares with literal lines.
void FilterTest::CheckAgainstTheFullJson(const std::string& log) {
  sandbox_.WriteFile("logs/cust.log", log);
  const RunResult full = sandbox_.Run({"cust.dat", "--json"}, "/work");
  ASSERT_EQ(full.status, 0);
  const std::vector<std::string> lines = Lines(full.out);
  // A begin entry and an entry that is no begin, for --transaction.
  std::string begin, notBegin;
  for (const std::string& line : lines) {
    if (!IsEntryLine(line)) continue;
    // Field gives the value as it is written in the JSON: numbers are compared bare, while strings
    // keep their quotes.
    std::string& which = Field(line, "op") == "19" ? begin : notBegin;
    // The first entry of each kind is kept, but a begin that is entry 1 gives way to the next
    // begin, so that there are entries before the transaction asked for.
    if (which.empty() || (Field(line, "op") == "19" && begin == "1")) which = Field(line, "entry");
  }
  using Pick = std::function<bool(const std::string&)>;
  auto field = [](const char* name, std::string value) {
    return [name, value](const std::string& l) { return Field(l, name) == value; };
  };
  auto op = [](std::initializer_list<const char*> codes) {
    // The codes are copied because the array behind an initializer_list ends with the call's full
    // expression, while the returned predicate lives on in cases. With no codes the predicate
    // matches nothing, as for --op=-7, a valid code that no entry of the log has.
    std::vector<std::string> wanted(codes.begin(), codes.end());
    return [wanted](const std::string& l) {
      for (const std::string& w : wanted) {
        if (Field(l, "op") == w) return true;
      }
      return false;
    };
  };
  // A match in either the data or the key is enough. The digits must be in lower case, even where
  // the option gives them in upper case, as FF79.
  auto holds = [](std::string hex) {
    return [hex](const std::string& l) {
      return HexHolds(Field(l, "data"), hex) || HexHolds(Field(l, "key"), hex);
    };
  };
  auto number = [](const std::string& l) { return std::stoi(Field(l, "entry")); };
  struct Case {
    std::vector<std::string> options;
    Pick pick;
  } cases[] = {
      {{"--op=delete"}, op({"4"})},
      {{"--op=insert,3,105"}, op({"2", "3", "105"})},
      {{"--op=-7"}, op({})},
      {{"--key-number=-1"}, field("key_number", "-1")},
      {{"--transaction=" + begin}, field("transaction", begin)},
      {{"--position=020000ab"},
       [](const std::string& l) {
         // Entries of other operations carry the same position bytes in this log, but the filter
         // is expected to let through updates and deletes alone: an insert with 020000ab is left
         // out.
         return Field(l, "position") == "\"020000ab\"" &&
                (Field(l, "op") == "3" || Field(l, "op") == "4");
       }},
      {{"--contains=AnnB"}, holds(Hex("AnnB"))},
      {{"--contains=Bob"}, holds(Hex("Bob"))},
      {{"--contains-hex=FF79"}, holds("ff79")},
      {{"--op=update", "--key-number=0", "--contains=Cy"},
       [&](const std::string& l) {
         // Different filters must all match, whereas the codes inside one --op list are
         // alternatives.
         return op({"3"})(l) && field("key_number", "0")(l) && holds(Hex("Cy"))(l);
       }},
      {{"--op=4", "/b:50", "/e:120"},
       [&](const std::string& l) { return op({"4"})(l) && number(l) >= 50 && number(l) <= 120; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> args = {"cust.dat", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = sandbox_.Run(args, "/work");
    // Recognises the one case with a range. The size is tested first, since most cases have no
    // options[1].
    const bool ranged = c.options.size() == 3 && c.options[1] == "/b:50";
    std::string expected = lines.front() + "\n";
    for (const std::string& line : lines) {
      if (IsEntryLine(line) && c.pick(line)) expected += line + "\n";
    }
    // The end line counts the entries read, not those matched. It is therefore the full run's own
    // line, except that /e:120 stops the run at entry 120 with "end entry".
    expected += ranged ? "{\"end\": \"end entry\", \"entries\": 120, \"error\": null, \"message\": "
                         "null, \"offset\": null}\n"
                       : lines.back() + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // An entry that begins no transaction matches nothing, and is said to.
  const RunResult r = sandbox_.Run({"cust.dat", "--json", "--transaction=" + notBegin}, "/work");
  EXPECT_EQ(r.out, lines.front() + "\n" + lines.back() + "\n");
  // The blank after the number keeps entry 2 from passing for entry 21. The message is a remark
  // and no failure: the status stays 0.
  EXPECT_NE(r.err.find("tamsel: entry " + notBegin + " "), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0);
}

// The blocks of the listing of /l, split out of its pages.
std::vector<std::string> Blocks(std::string listing, const std::string& header) {
  std::vector<std::string> blocks;
  // The headers go first, since one may stand between any two blocks and would upset the count of
  // three lines per block. The header must not be empty, or the loop would not end.
  for (size_t at = listing.find(header); at != std::string::npos; at = listing.find(header)) {
    listing.erase(at, header.size());
  }
  const std::vector<std::string> lines = Lines(listing);
  for (size_t i = 0; i + 3 <= lines.size(); i += 3) {
    // The count line follows the last block; it and what comes after are no entries.
    if (lines[i].find("entries have been processed") != std::string::npos) break;
    blocks.push_back(lines[i] + "\n" + lines[i + 1] + "\n" + lines[i + 2] + "\n");
  }
  return blocks;
}

// The matching blocks as the full listing prints them, a page header after
// every 18th printed, and the count of the entries read.
TEST_F(FilterTest, ListingOfMatchingBlocks) {
  sandbox_.WriteFile("logs/cust.log", FilterLog());
  const std::string header = PageHeader("cust.dat", "\\LOGS\\CUST.LOG");
  const RunResult full = Run({"cust.dat", "/l"}, "/work");
  // Skips the banner and the line end after it, which expected puts back below.
  const std::vector<std::string> blocks = Blocks(full.out.substr(kBanner.size() + 1), header);
  // The blocks are indexed by entry number below, so one must have been found for each of the 200
  // entries.
  ASSERT_EQ(blocks.size(), 200u);
  // The JSON run names the matching entries by code, the listing filters them by name; both
  // spellings must pick the same ones.
  const RunResult json = sandbox_.Run({"cust.dat", "--json", "--op=3,4"}, "/work");
  std::string expected = std::string(kBanner) + "\n" + header;
  int printed = 0;
  for (const std::string& line : Lines(json.out)) {
    if (!IsEntryLine(line)) continue;
    // Entries count from 1 and blocks from 0: entry 1 is blocks[0]. A block keeps the entry number
    // of the full listing.
    expected += blocks[std::stoul(Field(line, "entry")) - 1];
    // The header follows the 18th block at once, without waiting for a 19th: exactly 36 matches
    // would end with a header.
    if (++printed % 18 == 0) expected += header;
  }
  // More than two full pages, so that a page counted by entries read instead of blocks printed
  // would show.
  ASSERT_GT(printed, 36);
  expected += CountLine(200) + std::string(kSuccess);
  EXPECT_RUN(Run({"cust.dat", "--op=update,delete", "/l"}, "/work"), expected, 0);
}

// Damage anywhere up to the last entry is reported as the full listing
// reports it, whatever the filter lets through.
TEST_F(FilterTest, DamageAfterTheMatchesIsReported) {
  const std::string log = FilterLog();
  // Without its last 4 bytes the last entry is incomplete, which leaves 199 whole ones to count.
  sandbox_.WriteFile("logs/cust.log", log.substr(0, log.size() - 4));
  const RunResult full = Run({"cust.dat", "/l"}, "/work");
  const std::string tail = CountLine(199) + UnexpectedEof("\\LOGS\\CUST.LOG");
  // Makes sure that the unfiltered listing really ends this way before the filtered ones are held
  // against it.
  ASSERT_EQ(full.out.substr(full.out.size() - tail.size()), tail);
  for (const char* filter : {"--op=-7", "--contains=Ann", "--transaction=1"}) {
    SCOPED_TRACE(filter);
    const RunResult r = sandbox_.Run({"cust.dat", filter, "/l"}, "/work");
    // Without this, a shorter output would make the subtraction below wrap round and substr throw.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.status, 1);
  }
}

// The long options, accepted and refused, alone and with the other options.
TEST_F(FilterTest, CommandLines) {
  WriteConfig("\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n");
  sandbox_.WriteFile("logs/cust.log", LogBytes({Entry(2, "Ann")}));
  sandbox_.WriteFile("logs/a.log", LogBytes({Entry(2, "Ann")}));
  sandbox_.WriteFile("work/files.lst", "cust.dat\r\n");
  const std::string usage = std::string(kBanner) + std::string(kUsage);
  const std::string listed =
      std::string(kBanner) + ListedFile("cust.dat", "\\LOGS\\CUST.LOG", kAnnListed, 1);
  // Kept apart from the end line because the case with /e:1 ends differently. The doubled
  // backslashes are JSON's own escapes, and 416e6e is "Ann".
  const std::string entryLine =
      HeaderLineOf("\\\\LOGS\\\\CUST.LOG") +
      "{\"entry\": 1, \"offset\": 40, \"size\": 31, \"op\": 2, \"name\": \"insert\", "
      "\"key_number\": 0, \"position\": \"00000000\", \"data_length\": 3, \"data\": \"416e6e\", "
      "\"key_length\": 0, \"key\": \"\", \"transaction\": null, \"unused\": "
      "\"00000000000000000000000000\", \"skipped\": \"\", \"trailer\": \"0000\"}\n";
  const std::string json = entryLine +
                           "{\"end\": \"clean\", \"entries\": 1, \"error\": null, \"message\": "
                           "null, \"offset\": null}\n";
  const std::string nowhere =
      "tamsel: nowhere.dat is \\work\\NOWHERE.DAT on the drive, which the configuration file "
      "/KLOG/KLOG.CFG does not name\n";
  // This list and the names below are compared as part of whole error texts, so a new option or
  // operation name has to be added here as well.
  const std::string longOptions =
      "--quiet, --root=DIR, --json, --stats, --op=LIST, --key-number=K, --transaction=B, "
      "--position=HEX, --contains=TEXT, --contains-hex=HEX and --jobs=N";
  const std::string names =
      "the names are open, close, insert, update, delete, begin, end, abort, get-by-position, "
      "set-owner, keyed, and a code is a number from -32768 to 32767";
  // For @files.lst and the successful /a, out is left empty and not compared; the loop looks at
  // single fields instead. The first argument is taken as the data file name whatever it looks
  // like, which is why --json in that place is reported as not configured.
  struct Case {
    std::vector<std::string> args;
    std::string out;  // "=json" for the one entry's JSON lines
    std::string err;
    int status;
  } cases[] = {
      {{"cust.dat", "--json"}, "=json", "", 0},
      {{"cust.dat", "/l", "--json"}, "=json", "", 0},
      {{"cust.dat", "--json", "/o:x", "/L"}, "=json", "", 0},
      {{"cust.dat", "--json", "/b:1", "/e:1", "/o:x", "/l"},
       entryLine + "{\"end\": \"end entry\", \"entries\": 1, \"error\": null, \"message\": "
                   "null, \"offset\": null}\n",
       "",
       0},
      {{"cust.dat", "--op=2", "/l"}, listed, "", 0},
      {{"cust.dat", "/l", "--op=insert", "--key-number=0", "--contains=nn", "--contains-hex=416E",
        "--position=00000000", "--transaction=5", "/o:x", "/b:1"},
       std::string(kBanner) + "\n" + PageHeader("cust.dat", "\\LOGS\\CUST.LOG") + CountLine(1) +
           std::string(kSuccess),
       "",
       0},
      {{"@files.lst", "--json", "--op=9"}, "", "", 0},
      {{"/a", "--stats", "--json", "--op=2"}, "", "", 0},
      {{"cust.dat", "--json", "--json"},
       usage,
       "tamsel: '--json' gives an option a second time\n",
       1},
      {{"cust.dat", "--op=2", "/l", "--op=3"},
       usage,
       "tamsel: '--op=3' gives an option a second time\n",
       1},
      {{"cust.dat", "--json=yes"}, usage, "tamsel: '--json=yes': takes no value\n", 1},
      {{"cust.dat", "--stats=", "/l"}, usage, "tamsel: '--stats=': takes no value\n", 1},
      {{"cust.dat", "--op", "/l"}, usage, "tamsel: '--op': needs a value: --op=...\n", 1},
      {{"cust.dat", "--op=", "/l"}, usage, "tamsel: '--op=': an empty operation in the list\n", 1},
      {{"cust.dat", "--op=2,,3", "/l"},
       usage,
       "tamsel: '--op=2,,3': an empty operation in the list\n",
       1},
      {{"cust.dat", "--op=frob", "/l"},
       usage,
       "tamsel: '--op=frob': unknown operation 'frob': " + names + "\n",
       1},
      {{"cust.dat", "--op=Delete", "/l"},
       usage,
       "tamsel: '--op=Delete': unknown operation 'Delete': " + names + "\n",
       1},
      {{"cust.dat", "--op=32768", "/l"},
       usage,
       "tamsel: '--op=32768': unknown operation '32768': " + names + "\n",
       1},
      {{"cust.dat", "--key-number=128", "/l"},
       usage,
       "tamsel: '--key-number=128': a key number is a number from -128 to 127\n",
       1},
      {{"cust.dat", "--key-number=1x", "/l"},
       usage,
       "tamsel: '--key-number=1x': a key number is a number from -128 to 127\n",
       1},
      {{"cust.dat", "--transaction=0", "/l"},
       usage,
       "tamsel: '--transaction=0': an entry is a number from 1 to 9223372036854775807\n",
       1},
      {{"cust.dat", "--transaction=9223372036854775808", "/l"},
       usage,
       "tamsel: '--transaction=9223372036854775808': an entry is a number from 1 to "
       "9223372036854775807\n",
       1},
      {{"cust.dat", "--position=1234567", "/l"},
       usage,
       "tamsel: '--position=1234567': a position is 8 hexadecimal digits, its 4 bytes in file "
       "order\n",
       1},
      {{"cust.dat", "--position=1234567g", "/l"},
       usage,
       "tamsel: '--position=1234567g': 'g' is not a hexadecimal digit\n",
       1},
      {{"cust.dat", "--contains=", "/l"},
       usage,
       "tamsel: '--contains=': an empty text is in every entry\n",
       1},
      {{"cust.dat", "--contains-hex=", "/l"},
       usage,
       "tamsel: '--contains-hex=': no hexadecimal digits\n",
       1},
      {{"cust.dat", "--contains-hex=abc", "/l"},
       usage,
       "tamsel: '--contains-hex=abc': an odd number of hexadecimal digits: two make a byte\n",
       1},
      {{"cust.dat", "--contains-hex=0x", "/l"},
       usage,
       "tamsel: '--contains-hex=0x': 'x' is not a hexadecimal digit\n",
       1},
      {{"cust.dat", "--op=delete"},
       usage,
       "tamsel: '--op=delete': a filter is for a listing (/l, --json or --stats): a roll forward "
       "re-issues the whole log, never a part of it\n",
       1},
      {{"cust.dat", "/o:x", "--contains=a", "/e:3"},
       usage,
       "tamsel: '--contains=a': a filter is for a listing (/l, --json or --stats): a roll forward "
       "re-issues the whole log, never a part of it\n",
       1},
      {{"/a", "--stats", "/e:1"},
       usage,
       "tamsel: '/e:1' is for a single data file, not for @list or /a\n",
       1},
      {{"cust.dat", "--jsonl"},
       usage,
       "tamsel: unknown option '--jsonl': the long options are " + longOptions + "\n",
       1},
      {{"cust.dat", "--JSON"},
       usage,
       "tamsel: unknown option '--JSON': the long options are " + longOptions + "\n",
       1},
      {{"cust.dat", "-json"},
       usage,
       "tamsel: unknown option '-json': the options are /l, /o:NAME, /e:N and /b:M\n",
       1},
      {{"--json", "/l"},
       std::string(kBanner) + NotConfigured("--json"),
       "tamsel: --json is \\work\\--JSON on the drive, which the configuration file "
       "/KLOG/KLOG.CFG does not name\n",
       1},
      // Not configured: message 8 before any option is looked at, and as
      // every refused command line, after the banner.
      {{"nowhere.dat", "--json=1", "--op"},
       std::string(kBanner) + NotConfigured("nowhere.dat"),
       nowhere,
       1},
      {{"nowhere.dat", "--json", "--op"},
       std::string(kBanner) + NotConfigured("nowhere.dat"),
       nowhere,
       1},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult r = sandbox_.Run(c.args, "/work");
    if (c.out == "=json") {
      EXPECT_EQ(r.out, json);
    } else if (c.args[0] == "@files.lst") {
      // No entry has operation 9, so the header line and the end line are all that is left.
      EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
      EXPECT_EQ(Field(Lines(r.out).at(0), "data_file"), "\"cust.dat\"");
    } else if (c.args[0] == "/a" && c.status == 0) {
      // A summary of each configured data file, then the total.
      const std::vector<std::string> lines = Lines(r.out);
      // Guards the indexing below, at the price of ending the test here with the later cases not
      // run.
      ASSERT_EQ(lines.size(), 3u) << r.out;
      EXPECT_EQ(Field(lines[0], "data_file"), "\"\\\\WORK\\\\CUST.DAT\"");
      EXPECT_EQ(Field(lines[1], "data_file"), "\"\\\\WORK\\\\A.DAT\"");
      // One insert in each of the two logs, and --op=2 lets both through: 1 + 1 = 2.
      EXPECT_EQ(Field(lines[2], "entries"), "2");
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
}  // namespace tamsel::e2e
