// Processes of the program's own: child processes that share nothing with the
// one that started them but what the fork copied, the pipes between them, and
// unlinked temporary files. Each call that can fail returns 0 or the errno value.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tamsel {

// A pipe whose two ends are closed at an exec, with room for `capacity` bytes
// where the system grants it, so that a writer seldom waits for its reader.
int MakePipe(int* readEnd, int* writeEnd, size_t capacity);
void CloseDescriptor(int fd);

// Starts a copy of this process. Sets *pid to the child's id in the parent, and
// to 0 in the child, which then runs on from here with a wake descriptor of its
// own for its stops, so that a stop noted in one process wakes no other.
int StartChildProcess(pid_t* pid);
// Ends a child started so: no exit handler of the parent's runs in it.
[[noreturn]] void EndChildProcess(int status);

// Sends `sig` to the child `pid`; sending to one that has ended is no error.
void SignalChild(pid_t pid, int sig);
// Waits until the child `pid` has ended and tells how: *signal is the signal that
// ended it, or 0 when it exited, with its status in *status.
int ReapChild(pid_t pid, int* signal, int* status);

// Writes all of `bytes` to `fd`, waiting while it is full.
int WriteAllTo(int fd, const void* bytes, size_t size);
// Reads exactly `size` bytes; ENODATA when the writer went away first.
int ReadExactly(int fd, void* bytes, size_t size);
// One read of up to `size` bytes into *count; 0 bytes when the writer went away.
int ReadSomeFrom(int fd, void* bytes, size_t size, size_t* count);

// An unlinked temporary file in $TMPDIR (/tmp when it is not set), open for
// reading and writing: it goes when its descriptor is closed.
int OpenUnlinkedTemporary(int* fd);
// Writes and reads at an offset, whole or not at all.
int WriteAllAt(int fd, const void* bytes, size_t size, uint64_t offset);
int ReadAllAt(int fd, void* bytes, size_t size, uint64_t offset);

// A page of memory that stays shared with the children started after it was
// made; null when none can be had.
void* MakeSharedPage(size_t size);

}  // namespace tamsel
