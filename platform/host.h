// The host as the program sees it: files opened by DOS-style names, the current
// directory, console output and input, and the signals that ask a run to stop.
//
// Everything the program does to the outside world, apart from the record
// manager, goes through the Host in use, so that tests can put a fake one in its
// place. The real one is made of the other files of platform/, by job.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

// What a file looked like when the host looked at it: where it lives, its size
// and its times (nanoseconds since the epoch), and the host's clock just before
// it looked.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // the last change of the contents
  int64_t changedNs = 0;   // the last change of the contents or of the attributes
  int64_t seenNs = 0;
};

// A copy of a file read after the look that gave `copy` can be trusted later on
// only when the file had not changed for a second when it was read: every change
// moves a file's times, but in ticks, and a change within the tick of the one
// before leaves them as they were. Such a copy still holds the file that a later
// look `now` finds when the two looks agree in everything but the clock.
inline bool CopyCanBeTrusted(const FileStamp& copy) {
  constexpr int64_t kTickBoundNs = 1000 * 1000 * 1000;
  int64_t lastChange = copy.modifiedNs > copy.changedNs ? copy.modifiedNs : copy.changedNs;
  return lastChange <= copy.seenNs - kTickBoundNs;
}
inline bool CopyStillHolds(const FileStamp& copy, const FileStamp& now) {
  return CopyCanBeTrusted(copy) && copy.device == now.device && copy.inode == now.inode &&
         copy.size == now.size && copy.modifiedNs == now.modifiedNs &&
         copy.changedNs == now.changedNs;
}

// Every call that can fail returns 0, or the errno value of the failure.
class Host {
 public:
  virtual ~Host() = default;

  // Opens an existing regular file for reading and sets *handle (>= 0) and
  // *size, the file's size at the open. With `exclusive` the file is also locked
  // against every other process that asks for the same lock; a file that is
  // locked already fails to open.
  virtual int Open(std::string_view name, bool exclusive, int* handle, uint64_t* size) = 0;

  // One read of up to `size` bytes at `offset`, as pread(2) makes it: sets
  // *count to the bytes read, 0 at the end of the file. A medium may fail a read
  // whose range holds a bad byte outright, or return the bytes before it.
  virtual int ReadAt(int handle, void* buffer, size_t size, uint64_t offset, size_t* count) = 0;

  // Its outcome is of no use: the file was only read.
  virtual void Close(int handle) = 0;

  // Stamps the file that `name` leads to, found as Open finds it, without
  // opening it.
  virtual int Stamp(std::string_view name, FileStamp* stamp) = 0;

  // The current directory without its leading separator, components separated by
  // backslashes, empty for the root. The real host reads it once per run, since
  // the program never changes it: a rename of it or of a folder above it during
  // the run is not seen.
  virtual int CurrentDirectory(std::string* directory) = 0;

  // Writes all of `bytes` to standard output after what was handed ahead,
  // waiting while a pipe is full, and returns when all of it is written or the
  // write failed; kStoppedWaiting when a stop ended the wait.
  virtual int WriteOutput(const char* bytes, size_t size) = 0;

  // Hands `bytes` to standard output to be written while the run goes on, where
  // standard output is a slow reader such as a terminal: sets `*written` to what
  // it took, which is what there is room for now, or with `wait` all of it.
  // Fails as WriteOutput; ENOTSUP, with nothing taken, where there is no such
  // way: then only WriteOutput writes.
  virtual int WriteOutputAhead(const char* bytes, size_t size, bool wait, size_t* written) {
    (void)bytes;
    (void)size;
    (void)wait;
    *written = 0;
    return ENOTSUP;
  }

  // Writes one line to standard error, where a person learns why standard output
  // failed or why the run stopped. Its callers ignore its failure: there is no
  // place left to report it.
  virtual int WriteDiagnostic(std::string_view line) = 0;

  // True when standard output is a terminal, where progress should show as it goes.
  virtual bool OutputIsTerminal() { return false; }

  // A clock that only moves forward, in milliseconds from any start.
  virtual uint64_t MonotonicMillis() = 0;

  // Sets *c to one character of standard input read as text (a carriage return
  // directly before a line feed is dropped), or to -1 at the end of the input;
  // kStoppedWaiting once a stop signal has come.
  virtual int ReadInputChar(int* c) = 0;
  // For a caller that waits for other things while a line is typed: the
  // descriptor to wait for before ReadInputChar, or -1 when a character is at
  // hand without a wait.
  virtual int InputWaitDescriptor() { return -1; }

  // Turns the echo of console input off (false) or back on (true) where the input
  // is a terminal; elsewhere it does nothing.
  virtual int SetInputEcho(bool on) = 0;

  // Makes the Linux folder `dir` stand for the root of the drive for every name
  // from here on (see UseDriveRoot). 0, or an errno value with *why in words.
  virtual int UseRoot(std::string_view dir, std::string* why) {
    (void)dir;
    *why = "a root folder of its own is not supported here";
    return ENOTSUP;
  }

  // The absolute Linux path that `name` leads to, found as Open finds it.
  virtual int LinuxPath(std::string_view name, std::string* path) {
    path->assign(name);
    return 0;
  }

  // Who holds the file that `name` leads to locked, in words ("process 123,
  // tamsel"), where the system tells it; empty where it does not.
  virtual std::string LockHolder(std::string_view name) {
    (void)name;
    return std::string();
  }

  // The number of the first signal that asked the run to stop (SIGINT, SIGTERM or
  // SIGHUP), or 0 while none has come.
  virtual int StopSignal() = 0;
};

// What a call of the host that waits returns when a stop signal ended the wait:
// for output, the second after the stop has passed and what is left is dropped.
constexpr int kStoppedWaiting = ECANCELED;

// The host in use: the real one unless a test has put another in its place.
Host& TheHost();
// Puts `host` in place of the current one (nullptr restores the real one).
void UseHost(Host* host);

}  // namespace tamsel
