// A record manager for end-to-end tests, put in place of the real one with
// LD_LIBRARY_PATH. It writes every call to a journal and answers as its
// environment says:
//   KVN_JOURNAL=FILE      each call appends "operation status\n" to FILE
//   KVN_OWNER_REFUSED=1   the first open answers 51 (the owner name is wrong)
//   KVN_PAUSE_AT=N        call N (from 1) writes the process id to /paused, then
//                         waits until /resume exists before it returns
//   KVN_SLOW_MS=N         every call takes N milliseconds
// Every other call succeeds and changes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "replay/kvncall.h"

namespace {

long calls = 0;
bool ownerRefused = false;

long Setting(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? strtol(value, nullptr, 10) : 0;
}

void Journal(int16_t operation, int16_t status) {
  const char* path = getenv("KVN_JOURNAL");
  if (path == nullptr) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[32];
  int n = snprintf(line, sizeof line, "%d %d\n", operation, status);
  if (write(fd, line, static_cast<size_t>(n)) != n) perror("journal");
  close(fd);
}

void Pause() {
  int fd = open("/paused.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char pid[32];
    int n = snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
    if (write(fd, pid, static_cast<size_t>(n)) != n) perror("paused");
    close(fd);
    rename("/paused.tmp", "/paused");
  }
  // Signals do not end the wait: the call in progress completes.
  for (int i = 0; i < 6000 && access("/resume", F_OK) != 0; ++i) {
    timespec tick = {0, 10 * 1000 * 1000};
    nanosleep(&tick, nullptr);
  }
}

}  // namespace

extern "C" int16_t KVNCALL(int16_t operation, void*, void*, uint16_t*, void*, int16_t, int16_t) {
  ++calls;
  int16_t status = 0;
  if (operation == 0 && !ownerRefused && Setting("KVN_OWNER_REFUSED") == 1) {
    ownerRefused = true;
    status = 51;
  }
  if (long slow = Setting("KVN_SLOW_MS"); slow > 0) {
    timespec wait = {slow / 1000, (slow % 1000) * 1000 * 1000};
    nanosleep(&wait, nullptr);
  }
  if (calls == Setting("KVN_PAUSE_AT")) Pause();
  Journal(operation, status);
  return status;
}
