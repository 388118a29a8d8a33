// An in-memory host: files by exact name, on a medium that may hold bad bytes, a
// current directory, captured standard output and standard error, scripted
// standard input, and a stop signal a test can raise. A test puts one in place
// with HostScope.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"

namespace tamsel::testing {

// How a read whose range holds a bad byte behaves.
enum class BadRead {
  kBytesBefore,  // it returns the bytes before the first bad one; one that starts on it fails
  kNothing,      // it fails and returns nothing
};

// A number that no other fake file or fake host has.
uint64_t NewFakeIdentity();

struct FakeFile {
  std::string bytes;
  std::set<size_t> badBytes;
  BadRead badRead = BadRead::kBytesBefore;
  // Another process holds the file locked: exclusive opens fail.
  bool locked = false;
  // What Stamp reports beside the size. The times start where the host's clock
  // does: a file is taken as changed just before it is first read.
  uint64_t inode = NewFakeIdentity();
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
};

class FakeHost final : public Host {
 public:
  std::map<std::string, FakeFile> files;
  std::string currentDirectory;         // as reported: no leading backslash
  uint64_t device = NewFakeIdentity();  // of every file
  int64_t clockNs = 0;                  // what Stamp reports as the time it looked
  bool currentDirectoryFails = false;
  std::string output;
  std::string diagnostics;  // standard error
  // How much of the output had been written when each line went to standard
  // error: whether the two come in order where both reach one file.
  std::vector<size_t> outputAtDiagnostics;
  // Once `outputRoom` bytes have been written, every write fails with `outputError`.
  size_t outputRoom = SIZE_MAX;
  int outputError = 0;
  int writeCount = 0;
  bool terminal = false;
  // Set, output can be handed ahead (WriteOutputAhead): a call that does not
  // wait takes at most this many bytes. Such writes fail as the others do. What
  // a call takes is in flight, not in `output`, until the next write of either kind.
  std::optional<size_t> aheadTakes;
  int aheadCount = 0;
  std::string inFlight;
  std::string input;
  size_t inputNext = 0;
  std::vector<bool> echoChanges;  // every SetInputEcho call, in order
  int stopSignal = 0;
  int openCount = 0;
  int closeCount = 0;
  long readCount = 0;
  // Called after every read, with the number of reads so far.
  std::function<void(long)> afterRead;
  std::vector<std::string> openedNames;

  int Open(std::string_view name, bool exclusive, int* handle, uint64_t* size) override;
  int ReadAt(int handle, void* buffer, size_t size, uint64_t offset, size_t* count) override;
  void Close(int handle) override;
  int Stamp(std::string_view name, FileStamp* stamp) override;
  int CurrentDirectory(std::string* directory) override;
  int WriteOutput(const char* bytes, size_t size) override;
  int WriteOutputAhead(const char* bytes, size_t size, bool wait, size_t* written) override;
  int WriteDiagnostic(std::string_view line) override;
  bool OutputIsTerminal() override { return terminal; }
  int ReadInputChar(int* c) override;
  int SetInputEcho(bool on) override;
  int StopSignal() override { return stopSignal; }
  // The clock stands still unless a test moves it; `clockStep` moves it at every look.
  uint64_t clockMillis = 0;
  uint64_t clockStep = 0;
  uint64_t MonotonicMillis() override { return clockMillis += clockStep; }

  // Handles that are open now.
  size_t OpenHandles() const;

 private:
  struct Handle {
    FakeFile* file;
    bool open;
  };
  std::vector<Handle> handles_;
};

// What one read of `size` bytes at `offset` of `file` gives: the count, or -1.
long ReadOfMedium(const FakeFile& file, size_t size, uint64_t offset);

// Installs a fresh FakeHost and a zeroed run state for the scope of a test; the
// output printed so far is flushed into the fake before it is read.
class HostScope {
 public:
  HostScope();
  ~HostScope();
  FakeHost& host() { return host_; }
  // Everything printed so far.
  const std::string& Output();

 private:
  FakeHost host_;
};

}  // namespace tamsel::testing
