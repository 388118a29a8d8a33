// DOS-style names onto Linux paths. A leading drive prefix (any character and a
// colon) is dropped, both backslash and slash separate components, and each
// component that does not exist under its own name is matched against the
// directory's entries with the letters A-Z and a-z folded; of several such
// matches the first in byte order wins. "." and ".." keep their Linux meaning.
//
// What a directory holds is kept from one such match to the next, as long as the
// directory's stamp says that it has not changed since (see CopyStillHolds).
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/letters.h"

namespace tamsel {

// True for the bytes that separate components of a DOS-style name on this host.
inline bool IsNameSeparator(char c) { return c == '\\' || c == '/'; }

// The Linux path that `name` leads to. Components that match nothing are kept as
// written, so the path of a file that does not exist yet is also found; opening
// the result reports what is missing. Returns false, with an errno value in
// *error, for a name that can lead nowhere (empty, or holding a NUL byte).
bool ResolveDosName(std::string_view name, std::string* path, int* error);

// Stamps the file or directory at the Linux path `path`, symbolic links followed
// (an empty path is the working directory). False when there is none.
bool StampPath(const std::string& path, FileStamp* stamp);

// How many directories this process has scanned for a match with the letters
// folded: a directory whose listing is kept is not scanned again.
uint64_t DirectoryScans();

}  // namespace tamsel
