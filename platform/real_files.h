// Files on Linux as the real host opens, reads and stamps them by DOS-style
// names, and the working directory as the program names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace tamsel {

// As the Host calls of the same names: 0, or an errno value.
int OpenFile(std::string_view name, bool exclusive, int* handle, uint64_t* size);
int ReadFileAt(int handle, void* buffer, size_t size, uint64_t offset, size_t* count);
void CloseFile(int handle);
int StampFile(std::string_view name, FileStamp* stamp);
int WorkingDirectory(std::string* directory);

// Who holds the file that `name` leads to locked with flock(2), in words
// ("process 123, tamsel"), from /proc/locks; empty where it cannot be told.
std::string LockHolderOf(std::string_view name);

}  // namespace tamsel
