// --stats: the summary of logs with nested, aborted, unended and cut
// transactions, checked against counts that the test makes from what it wrote.
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/json_lines.h"
#include "tests/e2e/tamsel_test.h"

namespace tamsel::e2e {
namespace {

// Gives each test a configuration that ties CUST.DAT to its log, and the folder /work to run in.
// The tests write the log themselves, and the test over a list writes the configuration again for
// its own two data files.
class StatsTest : public TamselTest {
 protected:
  void SetUp() override {
    TamselTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the set-up
    // would go on to use the sandbox on a machine that has no bwrap.
    if (IsSkipped()) return;
    ConfigureCustDat();
  }
};

std::string Number(int64_t n) { return std::to_string(n); }

// The summary of `entries` as --stats --json gives it, worked out here from
// the entries alone; `end` is the object of how the log ended.
std::string ExpectedSummary(const std::vector<LogEntryToWrite>& entries, const std::string& end) {
  // The quotes are part of each name, so that an operation without a name can be given as a bare
  // null, as JSON needs it.
  const std::map<int, std::string> names = {{2, "\"insert\""}, {3, "\"update\""},
                                            {4, "\"delete\""}, {19, "\"begin\""},
                                            {20, "\"end\""},   {21, "\"abort\""}};
  // Entries and data bytes by operation code. The map is ordered, so the operations come out by
  // rising code whatever their order in the log.
  std::map<int, std::pair<int64_t, int64_t>> byCode;
  int64_t bytes = 0, begun = 0, ended = 0, aborted = 0, replaced = 0;
  // Each transaction by its begin entry: its entries and its data bytes.
  std::map<int64_t, std::pair<int64_t, int64_t>> transactions;
  // The number of the begin entry of the transaction now open, or 0 for none. Entries are numbered
  // from 1, so 0 is never a real one.
  int64_t open = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int64_t number = static_cast<int64_t>(i) + 1;
    const int op = entries[i].entry.operation;
    const int64_t length = entries[i].entry.dataLength;
    byCode[op].first += 1;
    byCode[op].second += length;
    bytes += length;
    // A begin inside an open transaction takes its place. The replaced one is neither ended nor
    // aborted, but keeps what it has gathered under its own begin and can still be the longest or
    // largest.
    if (op == 19) {
      ++begun;
      if (open != 0) ++replaced;
      open = number;
    }
    // Stands after the begin and before the close, so that both count as entries of the
    // transaction: begin, insert, insert, end makes 4 entries. Entries outside a transaction are
    // added to none.
    if (open != 0) {
      transactions[open].first += 1;
      transactions[open].second += length;
    }
    // An end or abort with nothing open counts only as an operation, not as a transaction that
    // ended or aborted.
    if ((op == 20 || op == 21) && open != 0) {
      ++(op == 20 ? ended : aborted);
      open = 0;
    }
  }
  std::string operations;
  for (const auto& [code, counts] : byCode) {
    if (!operations.empty()) operations += ", ";
    operations += "{\"op\": " + Number(code) +
                  ", \"name\": " + (names.count(code) ? names.at(code) : "null") +
                  ", \"entries\": " + Number(counts.first) +
                  ", \"data_bytes\": " + Number(counts.second) + "}";
  }
  std::pair<int64_t, int64_t> longest{0, 0}, largest{0, 0};
  // Goes by rising begin entry and replaces only on a greater size, so the earliest wins a tie.
  // The test for 0 takes the first transaction even when it has no data bytes; without it a log of
  // empty transactions would give null as the largest.
  for (const auto& [begin, size] : transactions) {
    if (longest.first == 0 || size.first > longest.second) longest = {begin, size.first};
    if (largest.first == 0 || size.second > largest.second) largest = {begin, size.second};
  }
  return "{\"log\": \"\\\\LOGS\\\\CUST.LOG\", \"entries\": " +
         Number(static_cast<int64_t>(entries.size())) + ", \"data_bytes\": " + Number(bytes) +
         ", \"operations\": [" + operations + "], \"transactions\": {\"begun\": " + Number(begun) +
         ", \"ended\": " + Number(ended) + ", \"aborted\": " + Number(aborted) +
         ", \"replaced\": " + Number(replaced) + ", \"open\": " + Number(open != 0 ? 1 : 0) +
         ", \"longest\": " +
         (longest.first == 0 ? "null"
                             : "{\"begin\": " + Number(longest.first) +
                                   ", \"entries\": " + Number(longest.second) + "}") +
         ", \"largest\": " +
         (largest.first == 0 ? "null"
                             : "{\"begin\": " + Number(largest.first) +
                                   ", \"data_bytes\": " + Number(largest.second) + "}") +
         "}, \"end\": " + end + "}\n";
}

// Random histories: transactions that end, that abort, that a begin replaces,
// one left open at the end of the log; each whole, and cut in its last entry.
// The last rounds' logs fill the reader's buffer many times over, with
// entries of changing layouts lying across its ends.
TEST_F(StatsTest, CountsOfRandomLogs) {
  // The fixed seed lets a failing round be repeated with the same build. The order in which the
  // arguments of one Entry call draw their numbers is left to the compiler, so another one may
  // make other logs; the expected summary follows the entries either way.
  std::mt19937 random(2025);
  // Inserts and begins stand twice to come up more often, which also makes replaced transactions
  // common. 105 is an operation without a name.
  const int16_t ops[] = {2, 2, 3, 4, 19, 19, 20, 21, 105};
  std::string data(600, 'd');
  const std::string key(255, 'k');
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    const bool big = round >= 12;
    std::vector<LogEntryToWrite> entries;
    // At least one entry, since the cut below needs a last one.
    const int count = 1 + static_cast<int>(random() % (big ? 4000 : 120));
    for (int i = 0; i < count; ++i) {
      entries.push_back(Entry(ops[random() % std::size(ops)],
                              std::string_view(data).substr(0, random() % (big ? 600 : 64)),
                              std::string_view(key).substr(0, big ? 1 + random() % 255 : 1)));
      if (big && random() % 4 == 0)
        entries.back().skipLength = static_cast<uint16_t>(random() % 40);
    }
    const std::string log = LogBytes(entries);
    sandbox_.WriteFile("logs/cust.log", log);
    // Goes to the sandbox directly: the fixture's Run would also compare standard error with the
    // numbered messages in the output. The second run gives the two options in the other order.
    RunResult r = sandbox_.Run({"cust.dat", "--stats", "--json"}, "/work");
    EXPECT_EQ(r.out, ExpectedSummary(entries, "{\"end\": \"clean\", \"entries\": " + Number(count) +
                                                  ", \"error\": null, \"message\": null, "
                                                  "\"offset\": null}"));
    EXPECT_EQ(r.status, 0);
    // Cut in the last entry: the summary of the entries before it.
    sandbox_.WriteFile("logs/cust.log", log.substr(0, log.size() - 3));
    const LogEntryToWrite& last = entries.back();
    // The size of the last entry from its parts: with nothing skipped, 3 data bytes and a key of 1
    // it is 22 + 0 + 2 + 3 + 2 + 1 + 2 = 32. It is never under 29, so cutting 3 bytes leaves the
    // entries before it whole.
    const size_t lastSize = 22 + last.skipLength + 2 + last.data.size() + 2 + last.key.size() + 2;
    const int64_t lastOffset = static_cast<int64_t>(log.size() - lastSize);
    // Must come after the size is taken, because `last` refers into the vector. With a count of 1
    // nothing remains: the expected summary then has no operations, and null for longest and
    // largest.
    entries.pop_back();
    r = sandbox_.Run({"cust.dat", "--json", "--stats"}, "/work");
    EXPECT_EQ(r.out,
              ExpectedSummary(entries, "{\"end\": \"error\", \"entries\": " + Number(count - 1) +
                                           ", \"error\": 3, \"message\": \"Unexpected EOF "
                                           "encountered in \\\\LOGS\\\\CUST.LOG Tamsel stop!\", "
                                           "\"offset\": " +
                                           Number(lastOffset) + "}"));
    EXPECT_EQ(r.status, 1);
  }
}

// The table for people: by operation, the transactions, how the log ended,
// then the lines of a listing's end.
TEST_F(StatsTest, TableForPeople) {
  // The first transaction has 4 entries and 6 data bytes; the second, from entry 5, stays open
  // with 3 entries and 1 byte. Operation 300 has no name and shows as a hyphen.
  sandbox_.WriteFile("logs/cust.log",
                     LogBytes({Entry(19, ""), Entry(2, "Ann"), Entry(2, "Bob"), Entry(20, ""),
                               Entry(19, ""), Entry(4, "x"), Entry(300, "")}));
  RunResult r = Run({"cust.dat", "--stats"}, "/work");
  // Shares are rounded one by one: 2 of 7 is 28.6% and 1 of 7 is 14.3%. The entry shares shown add
  // up to 100.1, yet the total line says 100.0%.
  EXPECT_RUN(r,
             std::string(kBanner) + "\n" +
                 "Statistics of cust.dat, log \\LOGS\\CUST.LOG\n"
                 "\n"
                 " OPERATION          CODE     ENTRIES   SHARE      DATA BYTES   SHARE\n"
                 " insert                2           2   28.6%               6   85.7%\n"
                 " delete                4           1   14.3%               1   14.3%\n"
                 " begin                19           2   28.6%               0    0.0%\n"
                 " end                  20           1   14.3%               0    0.0%\n"
                 " -                   300           1   14.3%               0    0.0%\n"
                 " total                             7  100.0%               7  100.0%\n"
                 "\n"
                 " Transactions: 2 begun, 1 ended, 0 aborted, 0 replaced, 1 open at the end of "
                 "the log\n"
                 " Longest transaction: begun at entry 1, 4 entries\n"
                 " Largest transaction: begun at entry 1, 6 data bytes\n"
                 " End of the log: clean, after 7 entries\n"
                 "\n" +
                 CountLine(7) + std::string(kSuccess),
             0);
}

// Over a list, a summary for each data file and a total.
TEST_F(StatsTest, SummaryOfEachListedFileAndTotal) {
  WriteConfig("\\WORK\\A.DAT=\\LOGS\\A.LOG\r\n\\WORK\\B.DAT=\\LOGS\\B.LOG\r\n");
  // Both transactions have 3 entries, so the total names the one of a.dat, the first listed, as
  // longest. The largest is that of b.dat, with 5 data bytes against 3; the insert before its
  // begin belongs to no transaction.
  sandbox_.WriteFile("logs/a.log", LogBytes({Entry(19, ""), Entry(2, "Ann"), Entry(20, "")}));
  sandbox_.WriteFile("logs/b.log",
                     LogBytes({Entry(2, "B"), Entry(19, ""), Entry(3, "Bob"), Entry(2, "Cy")}));
  sandbox_.WriteFile("work/files.lst", "a.dat b.dat\r\n");
  RunResult r = sandbox_.Run({"@files.lst", "--stats", "--json"}, "/work");
  const std::vector<std::string> lines = Lines(r.out);
  // An assertion that ends the test, because the checks below index three lines.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(Field(lines[0], "data_file"), "\"a.dat\"");
  EXPECT_EQ(Field(lines[1], "data_file"), "\"b.dat\"");
  EXPECT_EQ(Field(lines[1], "entries"), "4");
  // Sums over both logs: 3 + 4 entries and 3 + 6 data bytes. Begin numbers still count within
  // their own log, so the total adds the data file to each.
  EXPECT_EQ(lines[2],
            "{\"total\": true, \"data_files\": 2, \"entries\": 7, \"data_bytes\": 9, "
            "\"operations\": [{\"op\": 2, \"name\": \"insert\", \"entries\": 3, \"data_bytes\": "
            "6}, {\"op\": 3, \"name\": \"update\", \"entries\": 1, \"data_bytes\": 3}, {\"op\": "
            "19, \"name\": \"begin\", \"entries\": 2, \"data_bytes\": 0}, {\"op\": 20, \"name\": "
            "\"end\", \"entries\": 1, \"data_bytes\": 0}], \"transactions\": {\"begun\": 2, "
            "\"ended\": 1, \"aborted\": 0, \"replaced\": 0, \"open\": 1, \"longest\": "
            "{\"data_file\": \"a.dat\", \"begin\": 1, \"entries\": 3}, \"largest\": "
            "{\"data_file\": \"b.dat\", \"begin\": 2, \"data_bytes\": 5}}}");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tamsel::e2e
