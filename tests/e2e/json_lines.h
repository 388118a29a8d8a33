// What the tests of the listing forms share: reading the JSON lines of a run
// and writing random logs.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/sandbox.h"

namespace tamsel::e2e {

// Two lower-case hexadecimal digits for each byte.
std::string Hex(std::string_view bytes);

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(std::string_view text);

// The value of `name` in a line of one flat JSON object, as it is written
// there (a string with its quotes); empty when the line has no such field.
std::string Field(std::string_view line, std::string_view name);

inline bool IsEntryLine(std::string_view line) { return !Field(line, "entry").empty(); }

// A log of `entries` entries whose every field, skipped block and trailer is
// random, the last entry's trailer possibly cut short; header bytes 8 to 40
// random too. The lengths (data, key, skipped block) are kept for runs of 1 to
// `layoutRun` entries.
std::string RandomLog(std::mt19937& random, int entries, int layoutRun = 1);

// The log that scripts/json-to-log rebuilds from the JSON lines `json`.
std::string RebuiltLog(const Sandbox& sandbox, const std::string& json);

}  // namespace tamsel::e2e

namespace tamsel::e2e {

// The first line of --json for the log `jsonName` (as a JSON string holds it)
// whose header bytes 8 to 40 are zero.
std::string HeaderLineOf(std::string_view jsonName);

}  // namespace tamsel::e2e
