// An in-memory host: files by exact name, a current directory, captured standard
// output and scripted standard input. A test puts one in place with HostScope.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host.h"

namespace tamsel::testing {

struct FakeFile {
  std::string bytes;
  // A read that reaches this offset fails there (-1 once no byte before it is
  // left to return), as a bad sector would; -1 for none.
  long failAt = -1;
  // Another process holds the file locked: exclusive opens fail.
  bool locked = false;
  // Skips that reach the host fail (a skip within the read-ahead buffer does not).
  bool failSkip = false;
};

class FakeHost final : public Host {
 public:
  std::map<std::string, FakeFile> files;
  std::string currentDirectory;  // as reported: no leading backslash
  bool currentDirectoryFails = false;
  std::string output;
  std::string input;
  size_t inputNext = 0;
  std::vector<bool> echoChanges;  // every SetInputEcho call, in order
  int openCount = 0;
  int closeCount = 0;
  std::vector<std::string> openedNames;

  int Open(std::string_view name, bool exclusive, int* error) override;
  long Read(int handle, void* buffer, size_t size) override;
  int Skip(int handle, uint32_t count) override;
  void Close(int handle) override;
  bool CurrentDirectory(std::string* directory) override;
  void WriteOutput(const char* bytes, size_t size) override;
  int ReadInputChar() override;
  void SetInputEcho(bool on) override;

  // Handles that are open now.
  size_t OpenHandles() const;

 private:
  struct Handle {
    FakeFile* file;
    size_t position;
    bool open;
  };
  std::vector<Handle> handles_;
};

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
