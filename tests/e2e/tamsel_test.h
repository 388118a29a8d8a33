// The fixture of the end-to-end tests and the fixed texts of tamsel's output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_writer.h"
#include "tests/e2e/sandbox.h"
#include "tests/unit/test_texts.h"

namespace tamsel::e2e {

// Printed first by every run; the byte after the version is 0xE1.
inline const std::string kBanner = testing::TestText("banner");

inline const std::string kUsage = testing::TestText("usage");

inline constexpr std::string_view kSuccess = "Operation successful \n\n";

std::string PageHeader(std::string_view dataFileName, std::string_view logFileName);
std::string CountLine(int64_t entries);
std::string UnableToOpen(std::string_view name, std::string_view reason);
std::string NotConfigured(std::string_view name);
std::string NoHeader(std::string_view logFileName);
std::string BadHeader(std::string_view logFileName);
std::string UnexpectedEof(std::string_view logFileName);
std::string DataTooLong(std::string_view logFileName);

// The listing of Entry(2, "Ann") as entry 1 of a log.
inline constexpr std::string_view kAnnListed =
    "     1  2   0               3  Ann\n"
    "                               466\n"
    "                               1ee\n";

// What a data file of a successful listing of one page shows: its blank line, the
// page header, `entries` (the lines of the listed entries) and the closing lines.
std::string ListedFile(std::string_view dataFileName, std::string_view logFileName,
                       std::string_view entries, int64_t count);

// What a data file whose log cannot be opened or whose header is wrong shows
// after the banner: its blank line, a count of 0 and `message`.
std::string FailedLogOpen(std::string_view message);

// The bytes of a log: the header of the accepted version, then `entries`.
std::string LogBytes(const std::vector<LogEntryToWrite>& entries);

// A log entry of operation `op` with `data` and `key`, nothing else set.
inline LogEntryToWrite Entry(int16_t op, std::string_view data, std::string_view key = {}) {
  return EntryToWrite(op, data, key);
}

class TamselTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs tamsel in the sandbox; standard error must stay empty in every run.
  RunResult Run(const std::vector<std::string>& args, const std::string& cwd = "/");

  // Writes the configuration file \KLOG\KLOG.CFG.
  void WriteConfig(std::string_view text) { sandbox_.WriteFile("KLOG/KLOG.CFG", text); }

  // The data file the roll-forward tests use: \WORK\CUST.DAT with its log
  // \LOGS\CUST.LOG, and the working folder /work.
  void ConfigureCustDat() {
    WriteConfig("\\WORK\\CUST.DAT=\\LOGS\\CUST.LOG\r\n");
    sandbox_.MakeDirectory("work");
  }

  Sandbox sandbox_;
};

// Checks a whole run: standard output byte for byte and the exit status.
#define EXPECT_RUN(result, expectedOut, expectedStatus) \
  do {                                                  \
    const ::tamsel::e2e::RunResult& r_ = (result);      \
    EXPECT_EQ(r_.out, (expectedOut));                   \
    EXPECT_EQ(r_.status, (expectedStatus));             \
  } while (0)

}  // namespace tamsel::e2e
