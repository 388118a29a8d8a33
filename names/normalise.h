// The canonical form of a data file name, the key of the configuration file: the
// full path from the root without drive, beginning with a backslash, letters of
// the user's name in upper case. Nothing is ever cut: names of any length are
// normalised whole.
#pragma once

#include <string>
#include <string_view>

#include "platform/letters.h"

namespace tamsel {

// A backslash followed by the current directory as the host reports it (no
// leading or trailing backslash, empty for the root); just the backslash when
// the directory cannot be had.
void QueryCurrentDirectory(std::string* directory);

// Writes the normalised form of `name` into *normalised. Always returns 0.
int NormalisePath(std::string_view name, std::string* normalised);

}  // namespace tamsel
