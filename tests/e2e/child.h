// tamsel started in the sandbox with standard descriptors of a test's choosing,
// for the tests that send it signals or leave its output unread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/sandbox.h"

namespace tamsel::e2e {

class Child {
 public:
  // `argv` started with the standard descriptors `in`, `out` and `err`: each a
  // descriptor to pass on, or -1 for one that is closed. The stop signals are
  // set back to their default: a test run started in the background of a
  // script has SIGINT ignored, and the program would keep it so.
  Child(std::vector<std::string> argv, int in, int out, int err);
  // Standard output and error into `out` and `err` (input from `in`, or closed);
  // the program's ends are closed here, so that a reader sees the end with it.
  Child(std::vector<std::string> argv, Pipe* out, Pipe* err, Pipe* in = nullptr);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status, or -N when signal N ended it; -1000 when it did not end.
  int Wait(std::chrono::milliseconds limit = std::chrono::milliseconds(60000));
  // The exit status as Wait gives it, once the child has ended.
  std::optional<int> Ended();

  // Waits until the program has been handed signal `sig`.
  static bool Delivered(pid_t pid, int sig);
  // True once the process `pid` catches signal `sig`.
  static bool Catches(pid_t pid, int sig);

  // The program itself: bwrap's child; 0 while it has not started.
  pid_t ProgramPid() const;

 private:
  pid_t pid_ = -1;
};

}  // namespace tamsel::e2e
