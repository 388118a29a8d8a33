// DOS-style names onto Linux paths, the listings of directories kept for that,
// and the stamps that say whether a kept listing still holds.
//
// A leading drive prefix (any character and a colon) is dropped, both backslash
// and slash separate components, and each component that does not exist under
// its own name is matched against the directory's entries with the letters A-Z
// and a-z folded; of several such matches the first in byte order wins. "." and
// ".." keep their Linux meaning. What a directory holds is kept from one such
// match to the next, as long as the directory's stamp says that it has not
// changed since (see CopyStillHolds).
#pragma once

#include <dirent.h>

#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/letters.h"

namespace tamsel {

// Drops a leading drive prefix: any character and a colon.
inline void StripDrive(std::string_view* name) {
  if (name->size() >= 2 && (*name)[1] == ':') name->remove_prefix(2);
}

// True for the bytes that separate components of a DOS-style name on this host.
inline bool IsNameSeparator(char c) { return c == '\\' || c == '/'; }

// Makes the Linux folder `dir` (absolute, existing) stand for the root of the
// drive: names from the root lead below it, relative ones start at the working
// directory, which must lie below it, and a ".." at its top stays there. 0, or
// the errno value of why it cannot, with the reason in words in *why.
int UseDriveRoot(std::string_view dir, std::string* why);
// The folder that stands for the root, as the system names it without symbolic
// links; "/" when none was set.
const std::string& DriveRoot();
// The working directory's place on the drive: its path below the root, without
// a leading slash, empty for the root itself. 0, or the errno value of getcwd(3).
int WorkingDirectoryOnDrive(std::string* directory);

// Sets *path to the Linux path that `name` leads to. Components that match
// nothing are kept as written, so the path of a file that does not exist yet is
// also found; opening the result reports what is missing. 0, or ENOENT for a
// name that can lead nowhere (empty, or holding a NUL byte).
int ResolveDosName(std::string_view name, std::string* path);

// Sets *path to the Linux path of `name` taken as written: the drive prefix
// dropped, backslashes made slashes, below the root. 0, or ENOENT as for
// ResolveDosName. Below a root of its own a name with ".." is no such path.
int WrittenPath(std::string_view name, std::string* path);

// Stamps the file or directory at the Linux path `path`, symbolic links followed
// (an empty path is the working directory). 0, or the errno value of stat(2).
int StampPath(const std::string& path, FileStamp* stamp);

// How many directories this process has scanned for a match with the letters
// folded: a directory whose listing is kept is not scanned again.
uint64_t DirectoryScans();

// How a scan reads the next entry of a directory: readdir(3), unless a test has
// put a medium that fails in its place (nullptr puts readdir back).
using ReadDirectoryEntry = dirent* (*)(DIR* dir);
void UseReadDirectoryEntry(ReadDirectoryEntry read);

}  // namespace tamsel
