/*
 * Builds a throwaway directory tree, starts the program in it under bwrap and collects its output
 * and exit status. Setup comes first: the constructor makes the tree, WriteFile and MakeDirectory
 * fill it, and both go through HostPath to turn a path inside the tree into one on the host. Run
 * then asks CommandLine for the argument list, which a script prints, and spawns it with pipes
 * that a single poll loop serves. Both spawns rely on the close-on-exec Pipe and on the parent
 * closing the child's ends, since otherwise end of file would never arrive. System call failures
 * mostly surface as exceptions through Fail.
 */
#include "tests/e2e/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tamsel::e2e {
namespace {

namespace fs = std::filesystem;

// Where the program is seen inside the sandbox.
constexpr const char* kInsideBuildDir = "/opt/tamsel";
constexpr const char* kInsidePath = "PATH=/usr/bin:/bin";
// A run that takes longer than this is stuck; it is killed and reported.
constexpr auto kRunTimeout = std::chrono::seconds(60);

// Reads errno when called, so the failing call's error must still be there; callers of
// posix_spawn, which returns its error instead, store it in errno first.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + strerror(errno));
}

// Keeps the other status flags. Only this end of a pipe changes: the child's end has flags of its
// own and still blocks.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

Pipe::Pipe() {
  // Without close-on-exec a child would inherit the write end of its own standard input and never
  // see it end. The copies made by dup2 in the child lose the flag and survive the exec.
  if (pipe2(fds_, O_CLOEXEC) != 0) Fail("pipe2");
}

Pipe::~Pipe() {
  CloseRead();
  CloseWrite();
}

// The -1 left behind marks the end as closed, so closing twice, or again in the destructor, does
// nothing.
void Pipe::CloseOne(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

std::string Pipe::ReadAll(std::chrono::milliseconds limit) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fds_[0], POLLIN, 0};
    // Waits in slices of 50 ms so that the deadline is checked even when nothing arrives; a call
    // can thus overrun its limit by about one slice.
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[65536];
    ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

Sandbox::Sandbox() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  pattern += "/tamsel-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
  root_ = pattern;
  // mkdtemp makes the directory with mode 0700, which would shut out a run as another user.
  chmod(root_.c_str(), 0755);
  // What bwrap mounts over or needs to find, made beforehand so that it never has
  // to create anything in the tree and a second run finds the tree as the first.
  for (const char* dir : {"usr", "dev", "proc", "opt/tamsel"}) MakeDirectory(dir);
  for (const char* link : {"bin", "lib", "lib64", "sbin"}) {
    // The targets are relative, so bin leads to the tree's own usr/bin and not to the host's.
    fs::create_symlink(std::string("usr/") + link, HostPath(link));
  }
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // remove_all does not follow symbolic links, so bin -> usr/bin stays harmless.
  fs::remove_all(root_, ignored);
}

std::string Sandbox::BubblewrapPath() {
  const char* path = getenv("PATH");
  std::string dirs = (path != nullptr && path[0] != '\0') ? path : "/usr/bin:/bin";
  dirs += ":/usr/bin:/bin";
  size_t start = 0;
  // The bound is inclusive because start passes the size only after the last entry. With "/a::/b"
  // (size 6) the entries span 0-2, 3-3 and 4-6, then start is 7; the empty one is skipped, as it
  // would test "/bwrap".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/bwrap";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string Sandbox::HostPath(std::string_view relative) const {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return root_ + "/" + std::string(relative);
}

void Sandbox::WriteFile(std::string_view relative, std::string_view content) const {
  fs::path path = HostPath(relative);
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void Sandbox::MakeDirectory(std::string_view relative) const {
  fs::create_directories(HostPath(relative));
}

std::vector<std::string> Sandbox::CommandLine(const std::vector<std::string>& args,
                                              const std::string& cwd,
                                              const std::vector<std::string>& env) const {
  if (BubblewrapPath().empty()) throw std::runtime_error("bwrap is not installed");
  // The sandbox is the one that scripts/sandbox-run defines for every test; it
  // prints the command line, which the tests then run and watch themselves.
  std::string script = std::string(TAMSEL_SOURCE_DIR) + "/scripts/sandbox-run";
  std::vector<std::string> argv = {script, "--print0", "--build", TAMSEL_BUILD_DIR};
  if (asUser_) argv.emplace_back("--user");
  argv.insert(argv.end(), {"--env", "PATH=/usr/bin:/bin"});
  for (const std::string& setting : env) argv.insert(argv.end(), {"--env", setting});
  argv.insert(argv.end(), {root_, cwd, std::string(kInsideBuildDir) + "/tamsel"});
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<char*> cargv;
  // These pointers lead into argv's own strings, so argv must not change until the spawn is done.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The host's PATH alone, so that the script finds bash and bwrap but hands no
  // locale of the test's own environment to the program.
  const char* hostPath = getenv("PATH");
  std::string pathSetting = std::string("PATH=") + (hostPath != nullptr ? hostPath : "/usr/bin:/bin");
  char* envp[] = {pathSetting.data(), nullptr};
  Pipe out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
  pid_t pid;
  int spawned = posix_spawn(&pid, script.c_str(), &actions, nullptr, cargv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawn returns the error number, while Fail takes it from errno.
    errno = spawned;
    Fail("posix_spawn " + script);
  }
  // While the parent holds a write end, ReadAll sees no end of file and would sit out its whole
  // limit.
  out.CloseWrite();
  // Reading comes before waiting: a script blocked on a full pipe would never exit.
  std::string printed = out.ReadAll();
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    throw std::runtime_error(script + " did not print the sandbox's command line");
  }
  std::vector<std::string> command;
  for (size_t start = 0; start < printed.size();) {
    // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b". Text after the last NUL
    // means that the output was cut short.
    size_t end = printed.find('\0', start);
    if (end == std::string::npos) throw std::runtime_error(script + " printed a cut command line");
    command.push_back(printed.substr(start, end - start));
    start = end + 1;
  }
  return command;
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const std::string& cwd,
                       const std::optional<std::string>& input) const {
  std::vector<std::string> argv = CommandLine(args, cwd, env_);
  const std::string bwrap = argv.front();
  // A program that ends before reading all its input must not kill the test.
  signal(SIGPIPE, SIG_IGN);

  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::string pathSetting = kInsidePath;
  char* envp[] = {pathSetting.data(), nullptr};

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input.has_value()) {
    posix_spawn_file_actions_adddup2(&actions, in.read(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write(), STDERR_FILENO);
  pid_t pid;
  int spawned = posix_spawn(&pid, bwrap.c_str(), &actions, nullptr, cargv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    errno = spawned;
    Fail("posix_spawn " + bwrap);
  }
  // With the parent's read end closed, writing to a program that has gone fails with EPIPE instead
  // of filling the pipe.
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();

  RunResult result;
  std::string_view pending = input.has_value() ? std::string_view(*input) : std::string_view();
  if (input.has_value()) {
    // A blocking write of a long input could deadlock: the program stuck writing output nobody
    // reads, the test stuck writing input.
    SetNonBlocking(in.write());
    if (pending.empty()) in.CloseWrite();
  } else {
    in.CloseWrite();
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  bool timedOut = false;
  bool outOpen = true;
  bool errOpen = true;
  // Ends once both outputs are at end of file; unsent input alone does not keep it going.
  while (outOpen || errOpen) {
    pollfd fds[3];
    nfds_t n = 0;
    if (outOpen) fds[n++] = {out.read(), POLLIN, 0};
    if (errOpen) fds[n++] = {err.read(), POLLIN, 0};
    if (in.write() >= 0) fds[n++] = {in.write(), POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // On a timeout no revents are set, and the next pass finds no time left and kills the run.
    int ready = poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write()) {
        ssize_t w = write(in.write(), pending.data(), pending.size());
        // A partial write keeps the rest: after 4 of 6 bytes, the last 2 wait for the next
        // POLLOUT.
        if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
        // Errors such as EPIPE mean that nobody will read the rest, so it is dropped and the pipe
        // closed below.
        if (w < 0 && errno != EAGAIN && errno != EINTR) pending = {};
        if (pending.empty()) in.CloseWrite();
        continue;
      }
      char buffer[65536];
      ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::string& sink = fds[i].fd == out.read() ? result.out : result.err;
      // Zero bytes or a lasting read error closes this stream; a hangup with data still buffered
      // delivers the data first.
      if (r > 0) {
        sink.append(buffer, static_cast<size_t>(r));
      } else if (fds[i].fd == out.read()) {
        outOpen = false;
      } else {
        errOpen = false;
      }
    }
  }
  // A program may close its outputs yet still read its input; it must see the end of it before the
  // wait below.
  in.CloseWrite();

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // Negative, so that it cannot be taken for an exit status of 0 to 255: SIGKILL gives -9.
    result.status = -WTERMSIG(wstatus);
  }
  if (timedOut) result.err += "\n[sandbox: the run was killed after its time ran out]\n";
  return result;
}

}  // namespace tamsel::e2e
