// Reading the log of the current data file into runState.
#pragma once

#include <cstdint>

namespace tamsel {

// Opens logFileName exclusively and checks its header. Returns 0 with the file
// positioned at the first entry; -1 with errorCode 2 (nothing opened) or 4, 5, 6
// (the log is open and the caller closes it).
int OpenLogFile();

// Reads the next entry into entry, data and key. At the clean end of the log it
// clears moreEntries and changes nothing else. Returns 0, or -1 with errorCode 3,
// 4 or 9.
int ReadLogEntry();

// Reads up to `count` entries as ReadLogEntry does, with the same checks and
// results, but may leave entry, data and key as they are: for entries that are
// only passed. Returns how many were read before the end of the log or an error.
int64_t SkipLogEntries(int64_t count);

}  // namespace tamsel
