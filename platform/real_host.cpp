// The real host: the parts of platform/ behind the one Host interface, and the
// host in use, which a test may replace.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/real_files.h"
#include "platform/stop_signals.h"
#include "platform/terminal_writer.h"

namespace tamsel {
namespace {

// Standard output: its stream and, on a terminal, the writer that writes it
// while the run goes on. Made at the first write and never destroyed; the
// writer's thread is told to end and joined at exit, by a return from main as
// by exit(), so that no thread is left behind unjoined.
struct StandardOutput {
  OutputStream stream{STDOUT_FILENO};
  TerminalWriter* writer = nullptr;
};

StandardOutput& TheStandardOutput();

// At exit: the run has flushed what it wanted shown, or gave up on it.
void StopTerminalWriter() {
  if (TerminalWriter* writer = TheStandardOutput().writer) writer->Stop();
}

StandardOutput& TheStandardOutput() {
  static StandardOutput* const out = [] {
    auto* made = new StandardOutput;
    // Where the terminal cannot be had a second time without blocking (no
    // /proc), output is written as into a pipe.
    int fd = made->stream.descriptor();
    if (made->stream.way() == OutputStream::Way::kOwnDescriptor && isatty(fd) != 0) {
      auto* writer = new TerminalWriter(fd, TheStopSignals());
      if (writer->Start() == 0) {
        made->writer = writer;
        atexit(StopTerminalWriter);
      } else {
        delete writer;
      }
    }
    return made;
  }();
  return *out;
}

class RealHost final : public Host {
 public:
  int Open(std::string_view name, bool exclusive, int* handle, uint64_t* size) override {
    return OpenFile(name, exclusive, handle, size);
  }
  int ReadAt(int handle, void* buffer, size_t size, uint64_t offset, size_t* count) override {
    return ReadFileAt(handle, buffer, size, offset, count);
  }
  void Close(int handle) override { CloseFile(handle); }
  int Stamp(std::string_view name, FileStamp* stamp) override { return StampFile(name, stamp); }
  // The program never changes its working directory, so it is read once.
  int CurrentDirectory(std::string* directory) override {
    if (!directoryRead_) {
      directoryError_ = WorkingDirectory(&directory_);
      directoryRead_ = true;
    }
    if (directoryError_ == 0) *directory = directory_;
    return directoryError_;
  }

  int WriteOutput(const char* bytes, size_t size) override {
    StandardOutput& out = TheStandardOutput();
    if (out.writer == nullptr) return out.stream.WriteAll(bytes, size, TheStopSignals());
    size_t written = 0;
    int error = out.writer->Take(bytes, size, true, &written);
    return error != 0 ? error : out.writer->Drain();
  }

  int WriteOutputAhead(const char* bytes, size_t size, bool wait, size_t* written) override {
    TerminalWriter* writer = TheStandardOutput().writer;
    if (writer == nullptr) {
      *written = 0;
      return ENOTSUP;
    }
    return writer->Take(bytes, size, wait, written);
  }

  int WriteDiagnostic(std::string_view line) override {
    static OutputStream* const error = new OutputStream(STDERR_FILENO);
    return error->WriteAll(line.data(), line.size(), TheStopSignals());
  }

  bool OutputIsTerminal() override {
    static const bool terminal = isatty(STDOUT_FILENO) != 0;
    return terminal;
  }

  uint64_t MonotonicMillis() override { return MonotonicMs(); }

  int ReadInputChar(int* c) override { return input_.ReadChar(c); }
  int InputWaitDescriptor() override { return input_.WaitDescriptor(); }

  int SetInputEcho(bool on) override { return SetEcho(STDIN_FILENO, on); }

  int StopSignal() override { return TheStopSignals().Signal(); }

  int UseRoot(std::string_view dir, std::string* why) override { return UseDriveRoot(dir, why); }

  std::string LockHolder(std::string_view name) override { return LockHolderOf(name); }

  int LinuxPath(std::string_view name, std::string* path) override {
    if (int error = ResolveDosName(name, path); error != 0) return error;
    if (path->empty() || path->front() != '/') {
      std::string directory;
      if (int error = WorkingDirectoryOnDrive(&directory); error != 0) return error;
      std::string base = DriveRoot() + directory;
      if (base.back() != '/') base += '/';
      *path = base + *path;
    }
    return 0;
  }

 private:
  InputReader input_{STDIN_FILENO, TheStopSignals()};
  bool directoryRead_ = false;
  int directoryError_ = 0;
  std::string directory_;
};

RealHost realHost;
Host* currentHost = &realHost;

}  // namespace

Host& TheHost() { return *currentHost; }

void UseHost(Host* host) { currentHost = host != nullptr ? host : &realHost; }

}  // namespace tamsel
