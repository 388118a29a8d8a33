// The host as the program sees it: files opened by DOS-style names, the current
// directory, console output and console input. Everything the program does to the
// outside world, apart from the record manager, goes through the Host in use, so
// that tests can put a fake one in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

class Host {
 public:
  virtual ~Host() = default;

  // Opens an existing regular file for reading. With `exclusive` the file is also
  // locked against every other process that asks for the same lock; a file that
  // is locked already fails to open. Returns a handle (>= 0), or -1 with an errno
  // value in *error.
  virtual int Open(std::string_view name, bool exclusive, int* error) = 0;

  // Reads up to `size` bytes: the count read, 0 at the end of the file, -1 on a
  // failure. Like read(2), a read that meets a failure after some bytes returns
  // those bytes, and the failure shows at the next read.
  virtual long Read(int handle, void* buffer, size_t size) = 0;

  // Moves the position forward by `count` bytes; going past the end is no error.
  // Returns 0, or -1 on failure.
  virtual int Skip(int handle, uint32_t count) = 0;

  virtual void Close(int handle) = 0;

  // The current directory without its leading separator, components separated by
  // backslashes, empty for the root. False when it cannot be had.
  virtual bool CurrentDirectory(std::string* directory) = 0;

  // Writes to standard output; what cannot be written is dropped.
  virtual void WriteOutput(const char* bytes, size_t size) = 0;

  // True when standard output is a terminal, where progress should show at once.
  virtual bool OutputIsTerminal() { return false; }

  // One character of standard input read as text (a carriage return directly
  // before a line feed is dropped), or -1 at the end of the input.
  virtual int ReadInputChar() = 0;

  // Turns the echo of console input off (false) or back on (true) where the input
  // is a terminal; elsewhere it does nothing.
  virtual void SetInputEcho(bool on) = 0;
};

// The host in use: the real one unless a test has put another in its place.
Host& TheHost();
// Puts `host` in place of the current one (nullptr restores the real one).
void UseHost(Host* host);

}  // namespace tamsel
