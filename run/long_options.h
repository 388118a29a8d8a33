// The long options of a listing (--json, --stats and the filters), which come
// after the data file in any order with the others.
#pragma once

#include <string>

namespace tamsel {

// Whether `argument` names one of the long options, with or without a value.
bool IsListingOption(const char* argument);

// Forgets the long options of an earlier command line.
void ResetLongOptions();

// Takes the long option `argument`. Returns 0; or -1 with the command line
// refused (errorCode 1, usageReason kUsageTwice or kUsageLongOption).
int TakeLongOption(const char* argument);

// After all options: a filter is only for a listing. Returns 0, or -1 with the
// command line refused.
int CheckLongOptions();

// Whether the command line asks for JSON, whose output has no banner.
bool AsksForJson(int argc, const char* const* argv);

// Why a long option was refused, as a line on standard error.
std::string LongOptionReasonLine();

}  // namespace tamsel
