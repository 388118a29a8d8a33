// The fixed texts of a run that the unit tests compare output with.
#pragma once

#include <cstdint>
#include <string>

#include "tests/unit/test_texts.h"

namespace tamsel::testing {

inline const std::string kBanner = TestText("banner");
inline const std::string kUsageLine = TestText("usage");
// The start lines of cust.dat rolled forward by \LOGS\CUST.LOG.
inline const std::string kStart =
    "cust.dat roll forward in progress\naccording to \\LOGS\\CUST.LOG\n\n";
inline const std::string kSuccess = "Operation successful \n\n";

// A progress or count line, without the line end that follows a final count.
inline std::string Count(int64_t n) {
  return std::to_string(n) + " entries have been processed \r";
}

}  // namespace tamsel::testing
