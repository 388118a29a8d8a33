// The host as the program sees it: files opened by DOS-style names, the current
// directory, console output and console input, and the signals that ask a run to
// stop. Everything the program does to the outside world, apart from the record
// manager, goes through the Host in use, so that tests can put a fake one in its
// place.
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

class Host {
 public:
  virtual ~Host() = default;

  // Opens an existing regular file for reading. With `exclusive` the file is also
  // locked against every other process that asks for the same lock; a file that
  // is locked already fails to open. Returns a handle (>= 0), or -1 with an errno
  // value in *error.
  virtual int Open(std::string_view name, bool exclusive, int* error) = 0;

  // One read of up to `size` bytes at `offset`, as pread(2) makes it: the count
  // read, 0 at the end of the file, -1 on a failure. A medium may fail a read
  // whose range holds a bad byte outright, or return the bytes before it.
  virtual long ReadAt(int handle, void* buffer, size_t size, uint64_t offset) = 0;

  virtual void Close(int handle) = 0;

  // Stamps the file that `name` leads to, found as Open finds it, without opening
  // it. False when there is none.
  virtual bool Stamp(std::string_view name, FileStamp* stamp) = 0;

  // The current directory without its leading separator, components separated by
  // backslashes, empty for the root. False when it cannot be had.
  virtual bool CurrentDirectory(std::string* directory) = 0;

  // Writes all of `bytes` to standard output after what was handed ahead,
  // waiting while a pipe is full, and returns when all of it is written. Returns
  // 0, or the errno value of the write that failed.
  virtual int WriteOutput(const char* bytes, size_t size) = 0;

  // Hands `bytes` to standard output to be written while the run goes on, where
  // standard output is a slow reader such as a terminal: sets `*written` to what
  // it took, which is what there is room for now, or with `wait` all of it. 0,
  // or the errno value of a write that failed. ENOTSUP, with nothing taken,
  // where there is no such way: then only WriteOutput writes.
  virtual int WriteOutputAhead(const char* bytes, size_t size, bool wait, size_t* written) {
    (void)bytes;
    (void)size;
    (void)wait;
    *written = 0;
    return ENOTSUP;
  }

  // Writes one line to standard error, where a person learns why standard output
  // failed or why the run stopped. Its own failure is ignored.
  virtual void WriteDiagnostic(std::string_view line) = 0;

  // True when standard output is a terminal, where progress should show as it goes.
  virtual bool OutputIsTerminal() { return false; }

  // A clock that only moves forward, in milliseconds from any start.
  virtual uint64_t MonotonicMillis() = 0;

  // One character of standard input read as text (a carriage return directly
  // before a line feed is dropped), or -1 at the end of the input or once a stop
  // signal has come.
  virtual int ReadInputChar() = 0;

  // Turns the echo of console input off (false) or back on (true) where the input
  // is a terminal; elsewhere it does nothing.
  virtual void SetInputEcho(bool on) = 0;

  // The number of the first signal that asked the run to stop (SIGINT, SIGTERM or
  // SIGHUP), or 0 while none has come.
  virtual int StopSignal() = 0;
};

// The host in use: the real one unless a test has put another in its place.
Host& TheHost();
// Puts `host` in place of the current one (nullptr restores the real one).
void UseHost(Host* host);

// Prepares the real process: standard descriptors that are closed are held by a
// read-only /dev/null, so no file the run opens can take their place and a write
// to a closed standard output still fails; SIGPIPE is ignored, so a reader that
// goes away shows as a failed write; the stop signals are caught.
void PrepareProcess();

}  // namespace tamsel
