/*
 * Serves the program's file, console and input calls from memory, so that a test can script each
 * result and inspect it afterwards. Reads go through ReadOfMedium, which alone decides how many
 * bytes a damaged or short file yields. Output moves through two stages: bytes handed ahead wait
 * in inFlight and reach output at the next write of either kind. HostScope puts the host in place
 * and takes it away again around a test.
 */
#include "tests/unit/fake_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "run/run_state.h"

namespace tamsel::testing {

long ReadOfMedium(const FakeFile& file, size_t size, uint64_t offset) {
  // An offset at or past the end makes the range empty, so the result is 0, not -1. With 10 bytes,
  // a read of 8 at offset 6 ends at 10 and gives 4; a bad byte at 8 makes that 2, or -1 under
  // kNothing.
  size_t end = offset < file.bytes.size() ? file.bytes.size() : static_cast<size_t>(offset);
  if (size < end - offset) end = static_cast<size_t>(offset) + size;
  auto bad = file.badBytes.lower_bound(static_cast<size_t>(offset));
  if (bad == file.badBytes.end() || *bad >= end) return static_cast<long>(end - offset);
  if (file.badRead == BadRead::kNothing || *bad == offset) return -1;
  return static_cast<long>(*bad - offset);
}

uint64_t NewFakeIdentity() {
  static uint64_t last = 0;
  return ++last;
}

int FakeHost::Open(std::string_view name, bool exclusive, int* handle, uint64_t* size) {
  ++openCount;
  openedNames.emplace_back(name);
  auto it = files.find(std::string(name));
  if (it == files.end()) return ENOENT;
  if (exclusive && it->second.locked) return EWOULDBLOCK;
  // The handle is an index into handles_, and closed slots are kept, so a number is never given
  // out twice. The pointer stays valid while files gains entries, but not once its own entry is
  // erased.
  handles_.push_back({&it->second, true});
  *handle = static_cast<int>(handles_.size() - 1);
  *size = it->second.bytes.size();
  return 0;
}

int FakeHost::ReadAt(int handle, void* buffer, size_t size, uint64_t offset, size_t* count) {
  ++readCount;
  const FakeFile& f = *handles_.at(static_cast<size_t>(handle)).file;
  long n = ReadOfMedium(f, size, offset);
  if (n > 0) memcpy(buffer, f.bytes.data() + offset, static_cast<size_t>(n));
  if (n >= 0) *count = static_cast<size_t>(n);
  if (afterRead) afterRead(readCount);
  return n >= 0 ? 0 : EIO;
}

void FakeHost::Close(int handle) {
  ++closeCount;
  handles_.at(static_cast<size_t>(handle)).open = false;
}

int FakeHost::Stamp(std::string_view name, FileStamp* stamp) {
  auto it = files.find(std::string(name));
  if (it == files.end()) return ENOENT;
  const FakeFile& f = it->second;
  *stamp = {device, f.inode, f.bytes.size(), f.modifiedNs, f.changedNs, clockNs};
  return 0;
}

int FakeHost::CurrentDirectory(std::string* directory) {
  if (currentDirectoryFails) return ENOENT;
  *directory = currentDirectory;
  return 0;
}

int FakeHost::WriteOutput(const char* bytes, size_t size) {
  ++writeCount;
  output += inFlight;
  inFlight.clear();
  // Bytes in flight were accepted within the room, so adding them first cannot exceed an unchanged
  // outputRoom. With room for 10 and 8 written, a write of 5 keeps 2 and returns outputError.
  size_t room = outputRoom - output.size();
  output.append(bytes, size < room ? size : room);
  return size <= room ? 0 : outputError;
}

int FakeHost::WriteOutputAhead(const char* bytes, size_t size, bool wait, size_t* written) {
  *written = 0;
  if (!aheadTakes) return ENOTSUP;
  ++aheadCount;
  // What was handed ahead before is written by now; these bytes are not yet.
  output += inFlight;
  inFlight.clear();
  size_t n = wait ? size : std::min(size, *aheadTakes);
  size_t room = outputRoom - output.size();
  *written = std::min(n, room);
  if (n > room) {
    // The writes before the failing one are done.
    output.append(bytes, room);
    return outputError;
  }
  inFlight.assign(bytes, n);
  return 0;
}

int FakeHost::WriteDiagnostic(std::string_view line) {
  diagnostics += line;
  // Bytes still in flight are not counted here.
  outputAtDiagnostics.push_back(output.size());
  return 0;
}

int FakeHost::ReadInputChar(int* c) {
  // The signal is checked first, so no input is consumed once it is raised.
  if (stopSignal != 0) return kStoppedWaiting;
  *c = inputNext < input.size() ? static_cast<unsigned char>(input[inputNext++]) : -1;
  return 0;
}

int FakeHost::SetInputEcho(bool on) {
  echoChanges.push_back(on);
  return 0;
}

size_t FakeHost::OpenHandles() const {
  size_t n = 0;
  for (const Handle& h : handles_) n += h.open ? 1 : 0;
  return n;
}

HostScope::HostScope() {
  ResetOutput();
  ResetRunState();
  UseHost(&host_);
}

HostScope::~HostScope() {
  // Flushing must come while host_ is still in place to receive the bytes; the pointer is then
  // dropped before host_ is destroyed.
  FlushOutput();
  UseHost(nullptr);
  ResetOutput();
  ResetRunState();
}

const std::string& HostScope::Output() {
  FlushOutput();
  return host_.output;
}

}  // namespace tamsel::testing
