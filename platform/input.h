// Standard input as the owner prompt reads it, and the echo of the terminal,
// which is off while the owner name is typed.
#pragma once

#include "platform/stop_signals.h"

namespace tamsel {

// Reads a descriptor a byte at a time, so that what follows the owner name's
// line stays unread for the next prompt, and only where a stop ends the wait.
class InputReader {
 public:
  InputReader(int fd, StopSignals& stops) : fd_(fd), stops_(stops) {}

  // One character read as text: a carriage return directly before a line feed
  // is dropped, any other is kept. 0 with *c the byte, or -1 at the end of the
  // input; kStoppedWaiting once a stop has come; or the errno value of a failed read.
  int ReadChar(int* c);
  // The descriptor that ReadChar waits for, or -1 when it has a byte at hand.
  int WaitDescriptor() const { return pushedBack_ >= 0 ? -1 : fd_; }

 private:
  int ReadByte(int* c);

  int fd_;
  StopSignals& stops_;
  int pushedBack_ = -1;  // the byte read after a lone carriage return, or -1
};

// Turns the echo of the terminal at `fd` off (false) or back on (true); where
// `fd` is no terminal it does nothing. While the echo is off, SIGQUIT and
// SIGTSTP put it back before they end or stop the process, and a continued
// process turns it off again. 0, or the errno value of the call that failed.
int SetEcho(int fd, bool on);

}  // namespace tamsel
