// Copies of whole data files: a backup taken also while the file is in use, and
// a backup put back in place of a data file. Both return a status of
// kvn_codes.h and set *aboutCopy to whether a failure concerns the copy (or its
// folder) rather than the data file.
#pragma once

#include <cstdint>
#include <string>

namespace kvn {

// Writes what the data file at `path` holds committed at one moment to a new
// file at `copy`, through SQLite's online backup API, as a shared open of it.
int16_t BackUp(const std::string& path, const std::string& copy, bool* aboutCopy);

// Puts the data file at `copy` in place of the one at `path` and removes the
// old file's companions, holding the file against every open meanwhile.
int16_t Restore(const std::string& copy, const std::string& path, bool* aboutCopy);

}  // namespace kvn
