#include "tests/unit/fake_host.h"

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "run/run_state.h"

namespace tamsel::testing {

int FakeHost::Open(std::string_view name, bool exclusive, int* error) {
  ++openCount;
  openedNames.emplace_back(name);
  auto it = files.find(std::string(name));
  if (it == files.end()) {
    *error = ENOENT;
    return -1;
  }
  if (exclusive && it->second.locked) {
    *error = EWOULDBLOCK;
    return -1;
  }
  handles_.push_back({&it->second, 0, true});
  return static_cast<int>(handles_.size() - 1);
}

long FakeHost::Read(int handle, void* buffer, size_t size) {
  Handle& h = handles_.at(static_cast<size_t>(handle));
  const FakeFile& f = *h.file;
  size_t available = h.position < f.bytes.size() ? f.bytes.size() - h.position : 0;
  size_t n = size < available ? size : available;
  if (f.failAt >= 0) {
    size_t failAt = static_cast<size_t>(f.failAt);
    if (h.position <= failAt && failAt < h.position + size) {
      if (h.position == failAt) return -1;
      n = failAt - h.position < n ? failAt - h.position : n;
    }
  }
  memcpy(buffer, f.bytes.data() + h.position, n);
  h.position += n;
  return static_cast<long>(n);
}

int FakeHost::Skip(int handle, uint32_t count) {
  Handle& h = handles_.at(static_cast<size_t>(handle));
  if (h.file->failSkip) return -1;
  h.position += count;
  return 0;
}

void FakeHost::Close(int handle) {
  ++closeCount;
  handles_.at(static_cast<size_t>(handle)).open = false;
}

bool FakeHost::CurrentDirectory(std::string* directory) {
  if (currentDirectoryFails) return false;
  *directory = currentDirectory;
  return true;
}

void FakeHost::WriteOutput(const char* bytes, size_t size) { output.append(bytes, size); }

int FakeHost::ReadInputChar() {
  if (inputNext >= input.size()) return -1;
  return static_cast<unsigned char>(input[inputNext++]);
}

void FakeHost::SetInputEcho(bool on) { echoChanges.push_back(on); }

size_t FakeHost::OpenHandles() const {
  size_t n = 0;
  for (const Handle& h : handles_) n += h.open ? 1 : 0;
  return n;
}

HostScope::HostScope() {
  FlushOutput();
  ResetRunState();
  UseHost(&host_);
}

HostScope::~HostScope() {
  FlushOutput();
  UseHost(nullptr);
  ResetRunState();
}

const std::string& HostScope::Output() {
  FlushOutput();
  return host_.output;
}

}  // namespace tamsel::testing
