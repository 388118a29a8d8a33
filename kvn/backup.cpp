#include "kvn/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kvn/data_file.h"
#include "kvn/file_lock.h"
#include "kvn/kvn_codes.h"
#include "kvn/test_points.h"

namespace kvn {
namespace {

// What SQLite keeps beside a database: the write-ahead log and the rollback
// journal hold part of its contents (committed work not yet folded in, or the
// undo of a transaction cut short); the shared-memory file only indexes the log.
constexpr const char* kContentCompanions[] = {"-wal", "-journal"};
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

// Each connection to a database in WAL mode holds a read lock on this byte of
// the -shm file for as long as it is open.
constexpr off_t kConnectionLockByte = 128;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // False when close reports an error (a write that did not reach the disk).
  bool Close() {
    bool ok = fd_ < 0 || close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

// A status that is never kOk.
int16_t Failure(int16_t status) { return status == kOk ? kIoError : status; }

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// kOk when nothing is at `path`, kFileExists when something is.
int16_t CheckAbsent(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return kFileExists;
  // A name too long for the system names nothing; "-journal" after a name that
  // leaves room for "-wal" may be one.
  return errno == ENOENT || errno == ENAMETOOLONG ? kOk : StatusOfErrno(errno);
}

// kCompanionFiles when a companion that holds contents lies beside `path`.
int16_t CheckNoContentsBeside(const std::string& path) {
  for (const char* suffix : kContentCompanions) {
    int16_t status = CheckAbsent(path + suffix);
    if (status != kOk) return status == kFileExists ? kCompanionFiles : status;
  }
  return kOk;
}

// kFileBusy when another process has the database at `path` open.
int16_t CheckNotInUse(const std::string& path) {
  Fd shm(open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC));
  if (shm.get() < 0) return errno == ENOENT ? kOk : StatusOfErrno(errno);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kConnectionLockByte;
  lock.l_len = 1;
  if (fcntl(shm.get(), F_GETLK, &lock) != 0) return kIoError;
  return lock.l_type == F_UNLCK ? kOk : kFileBusy;
}

// Makes a new, empty file in the folder of `path`, with the mode that a new
// data file gets; *fd is open on it for writing. Its name is short and of one
// length, so that it fits, with SQLite's companions after it, wherever `path`
// does.
int16_t MakeTemporary(const std::string& path, std::string* temporary, Fd* fd) {
  const std::string folder = FolderOf(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) random = attempt;
    char name[32];
    snprintf(name, sizeof name, "/.kvn-%016llx", random);
    *temporary = (folder == "/" ? "" : folder) + name;
    fd->Reset(open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd->get() >= 0) return kOk;
    if (errno != EEXIST) return StatusOfErrno(errno);
  }
  return kIoError;
}

void RemoveWithCompanions(const std::string& path) {
  unlink(path.c_str());
  for (const char* suffix : kCompanions) unlink((path + suffix).c_str());
}

int16_t SyncFile(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return StatusOfErrno(errno);
  if (fsync(fd.get()) != 0) return StatusOfErrno(errno);
  return fd.Close() ? kOk : kIoError;
}

int16_t SyncFolderOf(const std::string& path) {
  Fd fd(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return StatusOfErrno(errno);
  return fsync(fd.get()) == 0 ? kOk : StatusOfErrno(errno);
}

// All of `from` to `to`, and onto the disk.
int16_t CopyBytes(int from, Fd* to, bool* aboutCopy) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *aboutCopy = true;
      return kIoError;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to->get(), buffer + done, got - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return StatusOfErrno(errno);
      done += put;
    }
  }
  if (fsync(to->get()) != 0) return StatusOfErrno(errno);
  return to->Close() ? kOk : StatusOfErrno(errno);
}

// Every page of `source` into the new, empty file at `path`.
int16_t BackUpInto(sqlite3* source, const std::string& path, bool* aboutCopy) {
  *aboutCopy = true;
  Connection target;
  int rc = target.Open(path, SQLITE_OPEN_READWRITE);
  // A copy that fails is removed: it needs no journal.
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(target.get(), "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) return Failure(StatusOf(rc));
  sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source, "main");
  if (backup == nullptr) return Failure(StatusOf(sqlite3_errcode(target.get())));
  // All pages in one step: one read transaction on the source, so one state of
  // it; in WAL mode a writer goes on meanwhile.
  rc = sqlite3_backup_step(backup, -1);
  int finished = sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE) rc = finished;
  if (rc != SQLITE_OK) {
    int16_t status = Failure(StatusOf(rc));
    *aboutCopy = status != kFileBusy && status != kBadDataFile;
    return status;
  }
  if (target.Close() != SQLITE_OK) return kIoError;
  return SyncFile(path);
}

// The SQLite URI of the file at `path` with `parameters`; the characters that
// have a meaning of their own in a URI are escaped.
std::string UriOf(const std::string& path, const char* parameters) {
  // An absolute path after an empty authority, so that one that begins with
  // "//" is not taken for a host.
  std::string uri = path.empty() || path[0] != '/' ? "file:" : "file://";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri + "?" + parameters;
}

// Whether the file at `path` is a whole, undamaged data file. It is read as an
// immutable file, so that SQLite writes nothing, not even a -wal or -shm for a
// file in WAL mode, and needs no room on the disk.
int16_t CheckDataFile(const std::string& path) {
  Connection db;
  int rc = db.Open(UriOf(path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  int16_t status = rc == SQLITE_OK ? CheckWhole(db.get()) : Failure(StatusOf(rc));
  if (db.Close() != SQLITE_OK && status == kOk) status = kIoError;
  return status;
}

}  // namespace

int16_t BackUp(const std::string& path, const std::string& copy, bool* aboutCopy) {
  *aboutCopy = false;
  int16_t status = CheckNameLength(path);
  if (status != kOk) return status;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return StatusOfErrno(errno);
  if (!S_ISREG(st.st_mode)) return kBadDataFile;

  // Nothing is replaced, and no -wal or -journal is left where the copy goes:
  // SQLite would read it as part of the copy.
  *aboutCopy = true;
  if (copy.empty()) return kFileNotFound;
  status = CheckNameLength(copy);
  if (status == kOk) status = CheckAbsent(copy);
  if (status == kOk) status = CheckNoContentsBeside(copy);
  if (status != kOk) return status;

  std::string temporary;
  Fd fd;
  status = MakeTemporary(copy, &temporary, &fd);
  if (status != kOk) return status;
  fd.Close();

  // Opening the data file (one more shared open of it) may fold a crashed run's
  // log into it, so it comes after every check of the copy's side.
  *aboutCopy = false;
  FileId id;
  status = HoldFile(path, false, &id);
  if (status == kOk) {
    Connection source;
    int rc = source.Open(path, SQLITE_OPEN_READWRITE);
    status = rc == SQLITE_OK ? CheckMarks(source.get()) : Failure(StatusOf(rc));
    if (status == kOk) status = BackUpInto(source.get(), temporary, aboutCopy);
    source.Close();
    ReleaseFile(id, nullptr);
  }
  // The temporary file gets its final name only if nothing took that name
  // meanwhile.
  if (status == kOk && link(temporary.c_str(), copy.c_str()) != 0) {
    status = errno == EEXIST ? kFileExists : StatusOfErrno(errno);
    *aboutCopy = true;
  }
  RemoveWithCompanions(temporary);
  if (status != kOk) return status;
  return SyncFolderOf(copy);
}

int16_t Restore(const std::string& copy, const std::string& path, bool* aboutCopy) {
  // The copy: alone a whole data file, so nothing that holds part of it lies
  // beside it.
  *aboutCopy = true;
  if (copy.empty()) return kFileNotFound;
  int16_t status = CheckNameLength(copy);
  if (status == kOk) status = CheckNoContentsBeside(copy);
  if (status != kOk) return status;
  Fd in(open(copy.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (in.get() < 0) return StatusOfErrno(errno);
  if (fstat(in.get(), &st) != 0) return kIoError;
  if (!S_ISREG(st.st_mode)) return kBadDataFile;

  // The file it replaces: none, or one that nobody has open, held against
  // every open until the copy is in its place. Connections that do not come
  // through this library are looked for in its -shm as well.
  *aboutCopy = false;
  status = CheckNameLength(path);
  if (status != kOk) return status;
  RestoreHold hold;
  status = hold.Take(path);
  if (status == kOk) {
    detail::Reach(TestPoint::kRestoreHeld);
    status = CheckNotInUse(path);
  }
  if (status != kOk) return status;

  std::string temporary;
  Fd out;
  status = MakeTemporary(path, &temporary, &out);
  if (status != kOk) return status;
  status = CopyBytes(in.get(), &out, aboutCopy);
  if (status == kOk) {
    status = CheckDataFile(temporary);
    // What is wrong with the copy's bytes is the copy's; anything else, such as
    // a failed read, is on the side of the file.
    *aboutCopy = status == kBadDataFile;
  }
  // The old file's companions go before the copy takes its name: the other way
  // round, a crash between the two would leave the copy beside a log that is
  // not its own.
  for (const char* suffix : kCompanions) {
    if (status == kOk && unlink((path + suffix).c_str()) != 0 && errno != ENOENT &&
        errno != ENAMETOOLONG) {
      status = StatusOfErrno(errno);
    }
  }
  if (status == kOk) {
    if (hold.held()) {
      if (rename(temporary.c_str(), path.c_str()) != 0) status = StatusOfErrno(errno);
    } else {
      // Nothing was there to hold: a file that came meanwhile is not replaced.
      detail::Reach(TestPoint::kRestoreBeforeLink);
      if (link(temporary.c_str(), path.c_str()) != 0) {
        status = errno == EEXIST ? kFileBusy : StatusOfErrno(errno);
      }
    }
  }
  if (status != kOk || !hold.held()) RemoveWithCompanions(temporary);
  if (status != kOk) return status;
  return SyncFolderOf(path);
}

}  // namespace kvn
