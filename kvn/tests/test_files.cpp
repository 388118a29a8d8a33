/*
 * Gives the tests scratch folders, runs of the command-line tool, helper processes and a decoder
 * for change logs. Work that needs another process is forked, and because a child's memory is not
 * shared with its parent, results come back through files in a scratch folder, through pipes or as
 * exit codes. A held process follows a fixed course: it reports whether it got hold, blocks, then
 * finishes when its parent closes a pipe. Log bytes are decoded into entries, which can then be
 * turned into script text.
 */
#include "kvn/tests/test_files.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kvn/tool/hex.h"
#include "log/log_format.h"
#include "log/log_writer.h"

namespace kvn::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so the pattern holds
  // the real path afterwards.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvn.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code overload reports file system errors in ec; an exception leaving a destructor
  // would end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

ToolRun RunKvn(const std::vector<std::string>& args, const std::string& input) {
  TempDir io;
  std::string in = io / "in", out = io / "out", err = io / "err";
  WriteFile(in, input);
  std::vector<char*> argv;
  std::string tool = KVN_TOOL;
  argv.push_back(tool.data());
  // All copies are made before any pointer is taken, since a growing vector could move the strings
  // and leave argv pointing at old storage.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  ToolRun run;
  pid_t pid = fork();
  if (pid == 0) {
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(126);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
    // child inherited from the test program.
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

namespace {

// Does not create the file, so it must exist already. The text goes out in one write because the
// kernel takes an id map only as a whole.
bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

// Enters a mount namespace of its own, in a user namespace of its own when the
// process may not make one otherwise; empty, or what went wrong.
std::string EnterMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) return {};
  if (errno != EPERM) return std::string("unshare: ") + strerror(errno);
  // Read before unshare: inside the new user namespace the ids are unmapped until the maps are
  // written.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return std::string("unshare of a user namespace: ") + strerror(errno);
  }
  // An unprivileged process must deny setgroups before it may write gid_map. A map such as "0 1000
  // 1" makes outer id 1000 appear as id 0 inside, for a single id.
  if (!WriteText("/proc/self/setgroups", "deny") ||
      !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "the user namespace's id maps could not be written";
  }
  return {};
}

}  // namespace

bool OnSmallDisk(const std::string& mountPoint, size_t bytes,
                 const std::function<std::string()>& work, std::string* result,
                 std::string* whyNot) {
  TempDir io;
  const std::string report = io / "report", reason = io / "reason";
  WriteFile(report, "");
  WriteFile(reason, "");
  pid_t pid = fork();
  if (pid == 0) {
    std::string problem = EnterMountNamespace();
    // Where mounts are shared, the tmpfs could otherwise propagate out of this namespace to the
    // rest of the machine.
    if (problem.empty() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      problem = std::string("making the mounts private: ") + strerror(errno);
    }
    if (problem.empty() && mount("kvn-test", mountPoint.c_str(), "tmpfs", 0,
                                 ("size=" + std::to_string(bytes)).c_str()) != 0) {
      problem = std::string("mounting a tmpfs: ") + strerror(errno);
    }
    if (!problem.empty()) {
      WriteText(reason, problem);
      _exit(2);
    }
    // Exits with 0 even when the work reports a failure: the exit code says only whether the disk
    // could be set up, and the work's own text travels in the report.
    WriteText(report, work());
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    *whyNot = "the child process did not end normally";
    return false;
  }
  if (WEXITSTATUS(status) != 0) {
    *whyNot = ReadFile(reason);
    return false;
  }
  *result = ReadFile(report);
  return true;
}

size_t FreeBytes(const std::string& path) {
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return 0;
  // f_bavail leaves out blocks reserved for root and is counted in units of f_frsize.
  return static_cast<size_t>(st.f_bavail) * st.f_frsize;
}

// Refuses a path that already exists. Writes blocks of 65536 bytes and a shorter last one, so
// 100000 bytes go out as 65536 and 34464. A short write counts as failure and leaves the partial
// file in place.
bool FillFile(const std::string& path, size_t bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string block(1 << 16, 'B');
  bool ok = true;
  while (ok && bytes > 0) {
    size_t n = std::min(bytes, block.size());
    ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
    bytes -= n;
  }
  return close(fd) == 0 && ok;
}

// Walks the entries as head, skipped bytes, data length, data, key length, key and trailer. When
// it returns false for a cut entry, the whole entries before it remain in the output.
bool ReadLogEntries(const std::string& log, std::vector<LoggedEntry>* entries) {
  using namespace tamsel::logformat;
  entries->clear();
  if (log.compare(0, kHeaderSize, tamsel::LogHeaderBytes()) != 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(log.data());
  size_t at = kHeaderSize;
  // The offset moves only over bytes already checked, so this subtraction does not wrap; adding n
  // to the offset instead would need its own overflow check.
  auto have = [&](size_t n) { return log.size() - at >= n; };
  while (at < log.size()) {
    LoggedEntry e;
    if (!have(kHeadSize)) return false;
    e.operation = DecodeI16(bytes + at + kHeadOperation);
    e.keyNumber = static_cast<int8_t>(bytes[at + kHeadKeyNumber]);
    // The lowest byte comes first: 01 02 followed by zeros gives 1 + 2 * 256 = 513.
    for (size_t i = 0; i < kPositionSize; ++i) {
      e.position |= static_cast<uint32_t>(bytes[at + kHeadPosition + i]) << (8 * i);
    }
    size_t skip = DecodeU16(bytes + at + kHeadSkipLength);
    at += kHeadSize;
    if (!have(skip + kLengthFieldSize)) return false;
    at += skip;
    size_t dataLength = DecodeU16(bytes + at);
    at += kLengthFieldSize;
    if (!have(dataLength + kLengthFieldSize)) return false;
    e.data = log.substr(at, dataLength);
    at += dataLength;
    int16_t keyLength = DecodeI16(bytes + at);
    at += kLengthFieldSize;
    // A negative key length means that no key bytes follow.
    size_t key = keyLength > 0 ? static_cast<size_t>(keyLength) : 0;
    if (!have(key + kTrailerSize)) return false;
    e.key = log.substr(at, key);
    at += key + kTrailerSize;
    entries->push_back(std::move(e));
  }
  return true;
}

std::string ScriptOf(const std::vector<LoggedEntry>& entries) {
  std::string script;
  for (const LoggedEntry& e : entries) {
    switch (e.operation) {
      case 2:
        script += "insert " + tool::ToHex(e.data);
        break;
      case 3:
        script += "update " + std::to_string(e.position) + " " + tool::ToHex(e.data);
        break;
      case 4:
        script += "delete " + std::to_string(e.position);
        break;
      case 19:
        script += "begin";
        break;
      case 20:
        script += "end";
        break;
      case 21:
        script += "abort";
        break;
      case 29:
        // For an owner entry the key number holds the mode; to_string widens it to int, so -128 is
        // printed as a number and not as a character.
        script += "owner " + e.data + " " + std::to_string(e.keyNumber);
        break;
      default:
        script += "unknown-operation-" + std::to_string(e.operation);
        break;
    }
    script += '\n';
  }
  return script;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

HeldElsewhere::HeldElsewhere(const std::function<bool()>& hold,
                             const std::function<bool()>& finish) {
  int ready[2], done[2];
  if (pipe(ready) != 0) return;
  if (pipe(done) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    // The child must drop its own copy of the write end, or its read below would never see end of
    // file.
    close(done[1]);
    char c = hold() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    while (read(done[0], &c, 1) > 0) {
    }
    _exit(finish() ? 0 : 1);
  }
  // With the parent's copy closed, a child that dies before reporting makes the read return 0
  // instead of blocking forever.
  close(ready[1]);
  close(done[0]);
  done_ = done[1];
  char c = 0;
  ok_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
}

HeldElsewhere::~HeldElsewhere() {
  if (pid_ > 0) Finish();
}

bool HeldElsewhere::Finish() {
  if (pid_ <= 0) return false;
  // Closing comes before waiting, since the child runs its finish step only after end of file; the
  // other order would deadlock.
  close(done_);
  bool ended = ExitCode(pid_) == 0;
  pid_ = -1;
  return ended;
}

void HeldElsewhere::Kill() {
  if (pid_ <= 0) return;
  // The kill comes before the close: end of file first could let the child start its finish step
  // and release what it holds in an orderly way.
  kill(pid_, SIGKILL);
  close(done_);
  ExitCode(pid_);
  pid_ = -1;
}

}  // namespace kvn::test
