/*
 * Starts a program with chosen standard descriptors and follows it through its process id and
 * /proc. The constructor spawns it, Wait polls Ended until a status comes or the limit passes, and
 * the destructor kills and reaps a child not yet reaped. `pid_` ties these together: above 0 it
 * names such a child, and Ended sets it to -1 on reaping. The signal checks read the masks in
 * /proc/PID/status, so they need Linux.
 */
#include "tests/e2e/child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tamsel::e2e {
namespace {

using std::chrono::milliseconds;

// The mask of signals that the line `field` of /proc/PID/status shows.
unsigned long long SignalMask(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  unsigned long long mask = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) mask |= std::stoull(line.substr(field.size()), nullptr, 16);
  }
  return mask;
}

// Signal N is bit N - 1 of the mask: SIGINT, 2, shows as 0x2.
bool InMask(unsigned long long mask, int sig) { return (mask >> (sig - 1) & 1) != 0; }

}  // namespace

Child::Child(std::vector<std::string> argv, int in, int out, int err) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] < 0) {
      posix_spawn_file_actions_addclose(&actions, target);
    } else {
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    }
  }
  char path[] = "PATH=/usr/bin:/bin";
  char* envp[] = {path, nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&signals, sig);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  int spawned = posix_spawn(&pid_, cargv[0], &actions, &attributes, cargv.data(), envp);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("posix_spawn");
}

Child::Child(std::vector<std::string> argv, Pipe* out, Pipe* err, Pipe* in)
    : Child(std::move(argv), in != nullptr ? in->read() : -1, out->write(), err->write()) {
  if (in != nullptr) in->CloseRead();
  out->CloseWrite();
  err->CloseWrite();
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int Child::Wait(milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::optional<int> status = Ended()) return *status;
    if (std::chrono::steady_clock::now() > deadline) return -1000;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

std::optional<int> Child::Ended() {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  // The process id is free for reuse once reaped; without this the destructor could kill an
  // unrelated process. A status is therefore given only once, and later calls return nothing.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool Child::Delivered(pid_t pid, int sig) {
  // Polls for about 5 seconds, 500 times 10 ms, until the signal is pending neither for the thread
  // nor for the process. An unreadable status gives mask 0 and so counts as delivered, as does a
  // signal not sent yet.
  for (int i = 0; i < 500; ++i) {
    if (!InMask(SignalMask(pid, "SigPnd:") | SignalMask(pid, "ShdPnd:"), sig)) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

bool Child::Catches(pid_t pid, int sig) { return InMask(SignalMask(pid, "SigCgt:"), sig); }

pid_t Child::ProgramPid() const {
  std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                         "/children");
  pid_t pid = 0;
  children >> pid;
  return pid;
}

}  // namespace tamsel::e2e
