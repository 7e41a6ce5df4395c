// The calls that make a save outlive a power cut, watched through the
// serializer's table of durable calls: the new bytes are synced before they
// take the target's place, and (POSIX) the folder after; a failure of any of
// these steps answers false and keeps the old file. And the sweep of
// temporary files: what a killed save left goes with the next save of the
// target, what a live save holds stays, and no other name is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "persist/file_calls.h"
#include "persist/serial.h"
#include "tests/support/data_files.h"
#include "tests/support/host_checks.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using hostsim::Host;
using qb::CMMSerial;
using qb::HostValue;

// What the watched calls were given, in order. On POSIX the file a handle
// names is known from /proc: "file NAME" and "folder NAME" name the leaf.
std::vector<std::string> gCalls;
const char* gFailing = nullptr;  // the call that fails: "syncFile", "replace" or "syncFolder"

std::string Leaf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NameOfHandle(intptr_t handle) {
#if defined(__linux__)
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? Leaf(std::string(target, static_cast<size_t>(n))) : "?";
#else
  (void)handle;
  return "?";
#endif
}

bool Watch(const char* call, bool passed) {
  if (gFailing != nullptr && std::string(gFailing) == call) return false;
  return passed;
}
bool WatchedSyncFile(intptr_t file) {
  gCalls.push_back("syncFile " + NameOfHandle(file));
  return Watch("syncFile", qb::PlatformDurable().syncFile(file));
}
bool WatchedSyncFolder(intptr_t folder) {
  gCalls.push_back("syncFolder " + NameOfHandle(folder));
  return Watch("syncFolder", qb::PlatformDurable().syncFolder(folder));
}
bool WatchedReplace(const char* from, const char* to, bool exists) {
  gCalls.push_back("replace " + Leaf(from) + " " + Leaf(to));
  if (gFailing != nullptr && std::string(gFailing) == "replace") return false;
  return qb::PlatformDurable().replace(from, to, exists);
}

// Replaces the serializer's durable calls with watched ones for its life.
class WatchedCalls {
 public:
  WatchedCalls() : saved_(qb::Durable()) {
    gCalls.clear();
    gFailing = nullptr;
    qb::Durable() = {WatchedSyncFile, WatchedSyncFolder, WatchedReplace};
  }
  ~WatchedCalls() {
    qb::Durable() = saved_;
    gFailing = nullptr;
  }

 private:
  qb::DurableCalls saved_;
};

// A temporary name of the target t.qbd: the name, ".", 8 hex digits, ".qbtmp".
[[maybe_unused]] bool IsTempOfTarget(const std::string& leaf) {
  return leaf.size() == 5 + 15 && leaf.compare(0, 6, "t.qbd.") == 0 &&
         leaf.compare(leaf.size() - 6, 6, ".qbtmp") == 0;
}

// Saves `text` (a string value) to `path` with a serializer of the test's
// own, linked in, so that the watched calls are the ones it makes.
bool SaveText(const std::string& path, const std::string& text) {
  Host host;
  bool written;
  {
    CMMSerial serial(reinterpret_cast<qb::IMoaCallback*>(host.callback()));
    EXPECT_TRUE(serial.IsReady());
    HostValue value = host.string(text);
    EXPECT_TRUE(serial.EncodeValue(&value));
    written = serial.WriteDataFile(path.c_str());
    serial.ReleaseBuffer();
    host.release(value);
  }
  qbtest::ExpectNothingLeft(host);
  return written;
}

// Checks the watched calls of one save: `expected` lists them with "TEMP"
// for the temporary file's name (the same in every call).
void ExpectCalls(std::vector<std::string> expected) {
  std::string temp;
  for (const std::string& call : gCalls) {
    const size_t at = call.find("t.qbd.");
    if (at != std::string::npos && temp.empty()) temp = call.substr(at, 20);
  }
#if defined(__linux__)
  EXPECT_TRUE(temp.empty() || IsTempOfTarget(temp)) << temp;
#endif
  for (std::string& call : expected) {
    const size_t at = call.find("TEMP");
    if (at != std::string::npos) call.replace(at, 4, temp.empty() ? "TEMP" : temp);
  }
  EXPECT_EQ(gCalls, expected);
}

TEST(DurableSaves, TheNewBytesAreSyncedBeforeTheyReplaceAndTheFolderAfter) {
  qbtest::ScratchFolder folder("order");
  const std::string target = folder.file("t.qbd");
  const std::string folderLeaf = Leaf(folder.path().string());
#if defined(_WIN32)
  const std::vector<std::string> replacing = {"syncFile ?", "replace TEMP t.qbd"};
  const std::vector<std::string> inPlace = {"syncFile ?"};
#else
  const std::vector<std::string> replacing = {"syncFile TEMP", "replace TEMP t.qbd",
                                              "syncFolder " + folderLeaf};
  const std::vector<std::string> inPlace = {"syncFile t.qbd"};
#endif
  WatchedCalls watched;
  {
    SCOPED_TRACE("a new file");
    EXPECT_TRUE(SaveText(target, "first"));
    ExpectCalls(replacing);
  }
  {
    SCOPED_TRACE("over an existing file");
    gCalls.clear();
    EXPECT_TRUE(SaveText(target, "second"));
    ExpectCalls(replacing);
  }
  std::error_code error;
  std::filesystem::create_hard_link(target, folder.file("link.qbd"), error);
  if (!error) {
    SCOPED_TRACE("a file with two links, written in place");
    gCalls.clear();
    EXPECT_TRUE(SaveText(target, "third"));
    ExpectCalls(inPlace);
    EXPECT_EQ(qbtest::ReadFile(folder.file("link.qbd")), qbtest::ReadFile(target));
  }
}

// Each durable step that fails makes the save fail; before the replace the
// old file stays as it was, and no temporary file is left.
TEST(DurableSaves, AFailingStepFailsTheSave) {
  const std::string old = qbtest::kSavedListFile;
  const struct {
    const char* failing;
    bool oldKept;
  } rows[] = {
      {"syncFile", true},
      {"replace", true},
#if !defined(_WIN32)
      // The new file is in place but not known to be on the disk.
      {"syncFolder", false},
#endif
  };
  WatchedCalls watched;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.failing);
    qbtest::ScratchFolder folder(row.failing);
    const std::string target = folder.file("t.qbd");
    qbtest::WriteFile(target, old);
    gFailing = row.failing;
    EXPECT_FALSE(SaveText(target, "new"));
    gFailing = nullptr;
    if (row.oldKept) {
      EXPECT_EQ(qbtest::ReadFile(target), old);
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"t.qbd"});
  }
}

// A temporary file that another save holds: POSIX, an open file with the
// advisory lock; Windows, an open handle that shares reading and deleting.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) {
    qbtest::WriteFile(path, "live");
#if defined(_WIN32)
    handle_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = handle_ != INVALID_HANDLE_VALUE;
#else
    fd_ = open(path.c_str(), O_WRONLY);
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
  }
  ~HeldFile() { Let(); }
  void Let() {
#if defined(_WIN32)
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
#endif
  }
  bool held() const { return held_; }

 private:
#if defined(_WIN32)
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

#if !defined(_WIN32)
// Some file systems cannot sync a folder (fsync answers EINVAL, as it does
// for a pipe): their renames are what they are, and the folder's sync
// counts as done. Any other failure (a handle that is none) fails it.
TEST(DurableSaves, AFolderThatCannotBeSyncedCountsAsSynced) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_TRUE(qb::PlatformDurable().syncFolder(ends[0]));
  close(ends[0]);
  close(ends[1]);
  EXPECT_FALSE(qb::PlatformDurable().syncFolder(ends[0]));
}
#endif

TEST(TemporaryFiles, TheNextSaveSweepsWhatKilledSavesLeft) {
  qbtest::ScratchFolder folder("sweep");
  const std::string target = folder.file("t.qbd");
  qbtest::WriteFile(target, qbtest::kSavedListFile);
  // Left by killed saves of t.qbd: swept.
  for (const char* stale : {"t.qbd.0123abcd.qbtmp", "t.qbd.ffffffff.qbtmp"})
    qbtest::WriteFile(folder.file(stale), std::string(100000, 's'));
  // Not temporary files of t.qbd: kept.
  std::vector<std::string> others = {
      "u.qbd.0123abcd.qbtmp", "t.qbd.012345678.qbtmp", "t.qbd.0123abcd.qbtmp~",
      "t.qbd.0123abc.qbtmp",  "xt.qbd.0123abcd.qbtmp",
  };
#if !defined(_WIN32)  // on Windows the same name as a stale one above
  others.push_back("t.qbd.5555ABCD.qbtmp");
#endif
  for (const std::string& other : others) qbtest::WriteFile(folder.file(other), "other");
  HeldFile live(folder.file("t.qbd.89abcdef.qbtmp"));
  ASSERT_TRUE(live.held());

  EXPECT_TRUE(SaveText(target, "new"));
  std::vector<std::string> expected = others;
  expected.push_back("t.qbd");
  expected.push_back("t.qbd.89abcdef.qbtmp");  // a live save's: kept
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.names(), expected);

  live.Let();  // its save was killed after all
  EXPECT_TRUE(SaveText(target, "newer"));
  expected.erase(std::find(expected.begin(), expected.end(), "t.qbd.89abcdef.qbtmp"));
  EXPECT_EQ(folder.names(), expected);
  for (const std::string& other : others) EXPECT_EQ(qbtest::ReadFile(folder.file(other)), "other");
}

// The temporary name starts with as much of the target's name as fits: a
// name as long as a folder may hold keeps its first 240 bytes, and the
// sweep finds what a killed save of it left.
TEST(TemporaryFiles, TheLongestNamesKeepAPrefix) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows limits the whole path";
#else
  qbtest::ScratchFolder folder("long");
  const std::string leaf(255, 'n');
  const std::string target = folder.file(leaf);
  if (std::FILE* probe = std::fopen(target.c_str(), "wb")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << "this file system takes no name of 255 bytes";
  }
  const std::string stale = leaf.substr(0, 240) + ".00000000.qbtmp";
  qbtest::WriteFile(folder.file(stale), "stale");
  EXPECT_TRUE(SaveText(target, "new"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{leaf});
#endif
}

}  // namespace
