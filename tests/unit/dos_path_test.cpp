// DOS-style names onto a real directory tree: the entry chosen among names that
// differ only in case, and the listings of directories kept from one name to the
// next, which must see every change of a directory.
#include "platform/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/real_files.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempTree {
 public:
  TempTree() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tamsel-dos-path-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    root_ = pattern;
  }
  ~TempTree() { fs::remove_all(root_); }

  std::string Path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

  // Makes an empty file at `relative`, and its directories.
  void Make(std::string_view relative) const {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    std::ofstream(Path(relative)).close();
  }

 private:
  std::string root_;
};

std::string Resolved(std::string_view name) {
  std::string path;
  EXPECT_EQ(ResolveDosName(name, &path), 0) << name;
  return path;
}

// Waits until every directory made so far last changed more than a second ago,
// when a listing of it can be kept.
void LetSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// Moves the modification time of `path` an hour ahead: its listings are then
// always made within a second of its last change, and never kept.
void KeepChanging(const std::string& path) {
  timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(ResolveDosNameTest, TakesTheExactNameElseTheFirstMatchInByteOrder) {
  TempTree tree;
  const std::vector<std::string> entries = {"Klog",  "kLOG", "klog", "x.DAT",
                                            "X.dat", "{a}",  "\xE4"};
  for (const char* dir : {"settled", "changing"}) {
    for (const std::string& entry : entries) tree.Make(std::string(dir) + "/" + entry);
  }
  KeepChanging(tree.Path("changing"));
  LetSettle();
  const struct {
    const char* name;
    const char* entry;
  } cases[] = {
      {"klog", "klog"},
      {"kLOG", "kLOG"},
      {"KLOG", "Klog"},
      {"kLoG", "Klog"},
      {"x.dat", "X.dat"},
      {"X.DAT", "X.dat"},
      {"{A}", "{a}"},
      {"[A]", "[A]"},
      {"\xC4", "\xC4"},
      {"klogs", "klogs"},
      {"\xE4", "\xE4"},
      // Once a listing is kept, it answers the exact names too.
      {"klog", "klog"},
      {"kLOG", "kLOG"},
      {"X.dat", "X.dat"},
  };
  int inexact = 0;
  for (const auto& c : cases) {
    inexact += std::find(entries.begin(), entries.end(), c.name) == entries.end() ? 1 : 0;
  }
  // The settled directory is scanned for the first name that has no exact entry
  // and answers the others from its listing; the changing one is scanned for each.
  for (const auto& [dir, scans] : {std::pair{"settled", 1}, std::pair{"changing", inexact}}) {
    SCOPED_TRACE(dir);
    const uint64_t before = DirectoryScans();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Resolved(tree.Path(dir) + "\\" + c.name), tree.Path(dir) + "/" + c.entry);
    }
    EXPECT_EQ(DirectoryScans() - before, static_cast<uint64_t>(scans));
  }
}

TEST(ResolveDosNameTest, KeptListingSeesEveryChangeOfTheDirectory) {
  TempTree tree;
  struct Case {
    const char* dir;
    std::vector<const char*> entries;
    const char* name;
    const char* before;  // the entry `name` leads to before the change
    std::function<void(const std::string& dir)> change;
    const char* after;
    // Scans after the change, and before it: none for a name that exists as
    // written and no listing of the directory was kept.
    uint64_t scansAfter = 1;
    uint64_t scansBefore = 1;
  };
  auto make = [](const char* entry) {
    return [entry](const std::string& dir) { std::ofstream(dir + "/" + entry).close(); };
  };
  auto remove = [](const char* entry) {
    return [entry](const std::string& dir) { ASSERT_TRUE(fs::remove(dir + "/" + entry)); };
  };
  const std::vector<Case> cases = {
      {"unchanged", {"b.log"}, "B.LOG", "b.log", [](const std::string&) {}, "b.log", 0},
      {"exact name created", {"b.log"}, "B.LOG", "b.log", make("B.LOG"), "B.LOG", 0},
      {"exact name removed", {"B.LOG", "b.log"}, "B.LOG", "B.LOG", remove("B.LOG"), "b.log", 1, 0},
      {"created", {"a.log"}, "B.LOG", "B.LOG", make("b.log"), "b.log"},
      {"removed", {"b.log"}, "B.LOG", "b.log", remove("b.log"), "B.LOG"},
      {"earlier variant created", {"b.log"}, "B.LOG", "b.log", make("b.Log"), "b.Log"},
      {"chosen variant removed", {"b.Log", "b.log"}, "B.LOG", "b.Log", remove("b.Log"), "b.log"},
      {"renamed",
       {"b.log"},
       "B.LOG",
       "b.log",
       [](const std::string& dir) { fs::rename(dir + "/b.log", dir + "/B.Log"); },
       "B.Log"},
      {"replaced by another directory",
       {"b.log"},
       "B.LOG",
       "b.log",
       [](const std::string& dir) {
         fs::rename(dir, dir + ".old");
         fs::rename(dir + ".other", dir);
       },
       "b.Log"},
  };
  for (const Case& c : cases) {
    for (const char* entry : c.entries) tree.Make(std::string(c.dir) + "/" + entry);
  }
  tree.Make("replaced by another directory.other/b.Log");
  LetSettle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string dir = tree.Path(c.dir);
    uint64_t scans = DirectoryScans();
    EXPECT_EQ(Resolved(dir + "\\" + c.name), dir + "/" + c.before);
    EXPECT_EQ(DirectoryScans() - scans, c.scansBefore);
    c.change(dir);
    scans = DirectoryScans();
    EXPECT_EQ(Resolved(dir + "\\" + c.name), dir + "/" + c.after);
    EXPECT_EQ(DirectoryScans() - scans, c.scansAfter);
  }
}

// A directory read that fails part of the way, as on a damaged medium: the
// entries before the failure come, then readdir(3) reports EIO.
int entriesBeforeTheFailure = 0;
dirent* ReadThenFail(DIR* dir) {
  for (;;) {
    if (entriesBeforeTheFailure == 0) {
      errno = EIO;
      return nullptr;
    }
    dirent* e = readdir(dir);
    if (e == nullptr || (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)) {
      --entriesBeforeTheFailure;
      return e;
    }
  }
}

// A scan that failed part of the way serves its own match only: the next name
// of that directory is matched in a scan of its own, and finds its entry.
TEST(ResolveDosNameTest, ListingOfAFailedScanIsNotKept) {
  TempTree tree;
  for (const char* entry : {"a.log", "b.log", "c.log"}) tree.Make(std::string("dir/") + entry);
  LetSettle();
  for (const char* name : {"A.LOG", "B.LOG", "C.LOG"}) {
    SCOPED_TRACE(name);
    entriesBeforeTheFailure = 1;
    UseReadDirectoryEntry(ReadThenFail);
    Resolved(tree.Path("dir") + "\\X.LOG");
    UseReadDirectoryEntry(nullptr);
    const uint64_t scans = DirectoryScans();
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(tolower(c));
    EXPECT_EQ(Resolved(tree.Path("dir") + "\\" + name), tree.Path("dir") + "/" + lower);
    EXPECT_EQ(DirectoryScans() - scans, 1u);
    // That scan went through: its listing serves the next name.
    Resolved(tree.Path("dir") + "\\X.LOG");
    EXPECT_EQ(DirectoryScans() - scans, 1u);
    // A new directory read, for the next case.
    ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("dir").c_str(), nullptr, 0), 0);
    LetSettle();
  }
}

// A name is never cut: one that holds a NUL byte leads nowhere, also where a
// file has the name that stands before the NUL.
TEST(OpenFileTest, NameWithANulByteOpensNothing) {
  TempTree tree;
  tree.Make("A");
  const std::string name = tree.Path("A") + std::string("\0B.LOG", 6);
  int handle = -1;
  uint64_t size = 0;
  EXPECT_EQ(OpenFile(name, false, &handle, &size), ENOENT);
  EXPECT_EQ(handle, -1);
  FileStamp stamp;
  EXPECT_EQ(StampFile(name, &stamp), ENOENT);
}

}  // namespace
}  // namespace tamsel::testing
