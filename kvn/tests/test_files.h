// Helpers of the kvn tests: scratch folders, files, runs of the kvn tool, and a
// reader of the change logs it writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvn::test {

// A new folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names of the entries, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the kvn tool with `args` and `input` on its standard input.
ToolRun RunKvn(const std::vector<std::string>& args, const std::string& input = "");

struct LoggedEntry {
  int16_t operation = 0;
  int8_t keyNumber = 0;
  uint32_t position = 0;  // the position bytes, little-endian
  std::string data;
  std::string key;

  bool operator==(const LoggedEntry&) const = default;
};

// Runs `work` in a child process that sees a tmpfs of `bytes` bytes at the
// folder `mountPoint`, mounted in a mount namespace of its own; returns what
// `work` returns (empty for success). False, with the reason in *whyNot, when
// the machine cannot make one.
bool OnSmallDisk(const std::string& mountPoint, size_t bytes,
                 const std::function<std::string()>& work, std::string* result,
                 std::string* whyNot);

// The bytes free for files in the folder `path`.
size_t FreeBytes(const std::string& path);

// Fills `path` with `bytes` bytes; false when they did not fit.
bool FillFile(const std::string& path, size_t bytes);

// The exit code of the child `pid` once it has ended, -1 when a signal ended it.
int ExitCode(pid_t pid);

// Another process that holds something (a data file open) from `hold`, which
// says whether it holds it, until it is told to `finish` (whose result is its
// exit status: true for 0) or is killed; told to finish when it goes.
class HeldElsewhere {
 public:
  HeldElsewhere(const std::function<bool()>& hold, const std::function<bool()>& finish);
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;
  ~HeldElsewhere();
  bool ok() const { return ok_; }
  // Lets the process finish and end; true when it did so cleanly.
  bool Finish();
  // Ends the process at once, with what it holds still held.
  void Kill();

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool ok_ = false;
};

// The entries of a change log; false when it is not well formed.
bool ReadLogEntries(const std::string& log, std::vector<LoggedEntry>* entries);

// A kvn apply script that carries out `entries` again.
std::string ScriptOf(const std::vector<LoggedEntry>& entries);

}  // namespace kvn::test
