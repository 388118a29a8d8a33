/*
 * Builds the texts that the end-to-end tests expect from tamsel, and prepares and checks its runs
 * in the sandbox. The small builders each give one message or header, and ListedFile and
 * FailedLogOpen join some of them into what a whole data file shows. Tests compare these texts
 * byte for byte, so trailing spaces and blank lines count.
 */
#include "tests/e2e/tamsel_test.h"

#include <cstdio>

#include "tests/unit/numbered_messages.h"

namespace tamsel::e2e {

std::string PageHeader(std::string_view dataFileName, std::string_view logFileName) {
  std::string h = "\f\nKorvane file: ";
  h.append(dataFileName);
  h += " \n    Log file: ";
  h.append(logFileName);
  h += "\n\n";
  h += " ENTRY KVN KEY CURRENT   DATA  DATA     1    1    2    2    3    3    4\n"
       "  NUM  OP  NUM   POS    LENGTH     5    0    5    0    5    0    5    0\n"
       "----------------------------------------------------------------------------\n";
  return h;
}

// Ends in a carriage return and line feed, unlike the other texts here, and says "entries" for a
// count of 1 too.
std::string CountLine(int64_t entries) {
  return std::to_string(entries) + " entries have been processed \r\n";
}

std::string UnableToOpen(std::string_view name, std::string_view reason) {
  return "Unable to open " + std::string(name) + " " + std::string(reason) + "\n\n\n";
}

std::string NotConfigured(std::string_view name) {
  return "\nNo Korvane file " + std::string(name) + " in the KLOG.CFG file\n\n";
}

std::string NoHeader(std::string_view logFileName) {
  return "No Header in " + std::string(logFileName) + "\n\n";
}

std::string BadHeader(std::string_view logFileName) {
  return "Incorrect header syntax in " + std::string(logFileName) + "\n\n";
}

std::string UnexpectedEof(std::string_view logFileName) {
  return "Unexpected EOF encountered in " + std::string(logFileName) + " Tamsel stop!\n\n";
}

std::string DataTooLong(std::string_view logFileName) {
  return "Record(s) length over 32k bytes in " + std::string(logFileName) + "\n\n";
}

// The caller gives `count` apart from `entries`; nothing here checks that they agree.
std::string ListedFile(std::string_view dataFileName, std::string_view logFileName,
                       std::string_view entries, int64_t count) {
  std::string text = "\n";
  text += PageHeader(dataFileName, logFileName);
  text.append(entries);
  text += CountLine(count);
  text.append(kSuccess);
  return text;
}

std::string FailedLogOpen(std::string_view message) {
  std::string text = "\n";
  text += CountLine(0);
  text.append(message);
  return text;
}

// Entries follow the header in the order given, so the first is entry 1. An empty list gives a log
// of the header alone.
std::string LogBytes(const std::vector<LogEntryToWrite>& entries) {
  std::string log = LogHeaderBytes();
  for (const LogEntryToWrite& e : entries) AppendLogEntry(&log, e);
  return log;
}

void TamselTest::SetUp() {
  if (Sandbox::BubblewrapPath().empty()) {
    fprintf(stderr,
            "\n"
            "**********************************************************************\n"
            "*** bwrap (package bubblewrap) is not installed: the end-to-end    ***\n"
            "*** tests of tamsel are SKIPPED and prove nothing on this machine. ***\n"
            "**********************************************************************\n");
    // Leaves only this function; a derived SetUp must ask IsSkipped() before it goes on.
    GTEST_SKIP() << "bwrap (package bubblewrap) is not installed; end-to-end test skipped";
  }
}

// The checks do not end the test, so the caller gets the result even when one fails.
RunResult TamselTest::Run(const std::vector<std::string>& args, const std::string& cwd) {
  RunResult result = sandbox_.Run(args, cwd);
  // One line beginning "tamsel: " for each numbered message, and no other but
  // the configuration file's own.
  size_t lines = 0;
  for (size_t at = 0; at < result.err.size();) {
    size_t end = result.err.find('\n', at);
    // For a last line without a line feed `end` is npos; substr then stops at the end of the text,
    // and the next line ends the loop.
    std::string line = result.err.substr(at, end - at);
    at = end == std::string::npos ? result.err.size() : end + 1;
    EXPECT_EQ(line.rfind("tamsel: ", 0), 0u) << line;
    // The configuration file's own lines have no numbered message in the output. Counting them
    // would upset the comparison below: one such line beside one numbered message must give 1, not
    // 2.
    if (line.rfind("tamsel: cannot read the configuration file ", 0) == 0) continue;
    if (line.rfind("tamsel: /a reads the data files from the configuration file ", 0) == 0)
      continue;
    ++lines;
  }
  EXPECT_EQ(lines, testing::NumberedMessages(result.out)) << "standard error: " << result.err;
  return result;
}

}  // namespace tamsel::e2e
