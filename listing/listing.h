// The printed listing of a log: page headers and a three-line block per entry.
#pragma once

#include <cstdint>

namespace tamsel {

constexpr int kListedDataBytes = 45;
constexpr int kEntriesPerPage = 18;

// The page header: form feed, the two names, the column heads and the rule.
void PrintPageHeader(const char* dataFileName, const char* logFileName);

// The block of the current entry: its numbers and up to 45 data bytes as
// characters, then their high and their low hexadecimal digits.
void PrintListingLine(int64_t entryNumber);

}  // namespace tamsel
