// A directory tree that becomes the root of a bubblewrap sandbox in which the
// real tamsel binary runs. The tree is made fresh by the constructor and removed
// by the destructor; a test fills it with files by relative path, then runs the
// program in it as often as it likes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::e2e {

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  // The exit status; -N when the process was ended by signal N.
  int status = 0;
};

// A pipe whose ends close with it; both are close-on-exec.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void CloseRead() { CloseOne(&fds_[0]); }
  void CloseWrite() { CloseOne(&fds_[1]); }
  // Everything until the writer closes, or what came within `limit`.
  std::string ReadAll(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

 private:
  static void CloseOne(int* fd);
  int fds_[2] = {-1, -1};
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The path of bwrap on this machine, or empty when it is not installed.
  static std::string BubblewrapPath();

  // The tree's directory on the host.
  const std::string& root() const { return root_; }

  // The host path of `relative` (a path inside the tree, with '/' separators).
  std::string HostPath(std::string_view relative) const;

  // Writes `content` to the file at `relative`, making its directories.
  void WriteFile(std::string_view relative, std::string_view content) const;

  // Makes the directory at `relative` and its parents.
  void MakeDirectory(std::string_view relative) const;

  // Runs /opt/tamsel/tamsel with `args` (argv[1] on) in the sandbox, the working
  // directory being `cwd` (a path inside the sandbox, which must exist). Standard
  // input is `input` through a pipe, or /dev/null when there is none.
  RunResult Run(const std::vector<std::string>& args, const std::string& cwd = "/",
                const std::optional<std::string>& input = std::nullopt) const;

  // NAME=VALUE settings that the program of every later Run gets beside PATH.
  void SetEnvironment(std::vector<std::string> env) { env_ = std::move(env); }
  // Later runs as an ordinary user (1000) in a user namespace of their own, for
  // whom the permission bits of the tree's files count.
  void RunAsUser(bool asUser) { asUser_ = asUser; }

  // The bwrap command line that Run executes, as scripts/sandbox-run defines the
  // sandbox: argv[0] is bwrap's path. `env` holds NAME=VALUE settings for the
  // program, beside PATH.
  std::vector<std::string> CommandLine(const std::vector<std::string>& args, const std::string& cwd,
                                       const std::vector<std::string>& env = {}) const;

 private:
  std::string root_;
  std::vector<std::string> env_;
  bool asUser_ = false;
};

}  // namespace tamsel::e2e
