// Saves that the disk stops half way (the file size limit reached, a full
// file system, a read-only folder, a target name that is a folder) and a
// load whose file changes size between the header read and the whole read.
// A failed save answers 0, leaves the old file byte for byte as it was and
// no temporary file beside it. Cases that need POSIX are native-only; cases
// the machine cannot stage (a read-only folder for root, a tmpfs mount
// without the right) are skipped with the reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/moa.h"
#include "hostsim/host.h"
#include "tests/support/data_files.h"
#include "persist/serial.h"
#include "tests/support/host_checks.h"

namespace {

using hostsim::CallSlot;
using hostsim::Host;
using hostsim::HostValue;
using hostsim::Plugin;

using qbtest::ReadFile;
using qbtest::WriteFile;

// The 59-byte data file of [1, "ab", #cd, 2.5]: what was saved before.
const std::string& kOldFile = qbtest::kSavedListFile;

// The new value a save tries to write: a string of 10,000 bytes, a file of
// 24 + 5 + 10,000 + 1 bytes.
constexpr size_t kNewTextSize = 10000;
constexpr size_t kNewFileSize = 24 + 5 + kNewTextSize + 1;

// Saves the new value over `target` through the script method; answers what
// the method answered (-1 for no integer) and checks that nothing is left.
int32_t Save(const std::string& target) {
  Host host;
  int32_t answer = -1;
  {
    Plugin plugin(host, qbtest::PluginPath());
    EXPECT_TRUE(plugin.started()) << plugin.error();
    HostValue name = host.string(target);
    HostValue data = host.string(std::string(kNewTextSize, 'n'));
    HostValue result = plugin.call("Quillbank_saveData", {name, data});
    if (host.kind(result) == hostsim::Kind::kInteger) answer = host.toInt(result);
    for (HostValue* v : {&name, &data, &result}) host.release(*v);
  }
  qbtest::ExpectNothingLeft(host);
  return answer;
}

// The folder holds the old file alone, byte for byte.
[[maybe_unused]] void ExpectOldFileAlone(const qbtest::ScratchFolder& folder) {
  EXPECT_EQ(folder.names(), std::vector<std::string>{"t.qbd"}) << "a temporary file was left";
  EXPECT_EQ(ReadFile(folder.file("t.qbd")), kOldFile) << "the old file was changed";
}

#if !defined(_WIN32)
// Lowers the process's file size limit for its lifetime, with SIGXFSZ
// ignored so that a write past it fails with EFBIG instead of ending us.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
  bool ok_ = false;
};
#endif

// The limit wherever it would stop the write: before the first byte, inside
// the header, right after it, inside the data area, one byte short of the
// end. Every such save is refused before it writes; at exactly the file's
// size it goes through.
TEST(DiskFault, FileSizeLimitReached) {
#if defined(_WIN32)
  GTEST_SKIP() << "the file size limit is POSIX";
#else
  const struct {
    rlim_t limit;
    int32_t answer;
  } cases[] = {
      {0, 0}, {10, 0}, {24, 0}, {4096, 0}, {kNewFileSize - 1, 0}, {kNewFileSize, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "file size limit " << c.limit);
    qbtest::ScratchFolder folder(std::to_string(c.limit));
    WriteFile(folder.file("t.qbd"), kOldFile);
    int32_t answer;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.ok());
      answer = Save(folder.file("t.qbd"));
    }
    EXPECT_EQ(answer, c.answer);
    if (c.answer == 0) {
      ExpectOldFileAlone(folder);
    } else {
      EXPECT_EQ(folder.names(), std::vector<std::string>{"t.qbd"});
      EXPECT_EQ(ReadFile(folder.file("t.qbd")).size(), kNewFileSize);
    }
  }
#endif
}

// A folder the process may not write, and a file in it that it may not
// write either: the save cannot even begin. (A writable file there is
// written in place.) As root, the save runs as the unprivileged user.
TEST(DiskFault, ReadOnlyFolder) {
#if defined(_WIN32)
  GTEST_SKIP() << "folder permissions are POSIX";
#else
  qbtest::ScratchFolder folder("ro");
  const std::string unreachable =
      qbtest::WhyUnprivilegedCannotReach({folder.path().string(), qbtest::PluginPath()});
  if (!unreachable.empty()) GTEST_SKIP() << "the unprivileged user cannot run here: " << unreachable;
  const std::string target = folder.file("t.qbd");
  WriteFile(target, kOldFile);
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
  const int status = qbtest::RunUnprivileged([&] {
    const int32_t answer = Save(target);
    return ::testing::Test::HasFailure() ? 92 : answer == 0 ? 0 : 91;
  });
  chmod(folder.path().c_str(), 0755);
  EXPECT_EQ(status, 0) << "91: the save answered 1, 92: the host saw a fault, 125: could not drop root";
  ExpectOldFileAlone(folder);
#endif
}

// The target name is a folder: the bytes may be written, but nothing may
// replace the folder, and no temporary file stays.
TEST(DiskFault, TargetIsAFolder) {
  qbtest::ScratchFolder folder("dir");
  const std::string target = folder.file("t.qbd");
  std::filesystem::create_directory(target);
  WriteFile(target + "/inside", "kept");
  EXPECT_EQ(Save(target), 0);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"t.qbd"}) << "a temporary file was left";
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(ReadFile(target + "/inside"), "kept");
}

// A target whose name is as long as a name in a folder may be (255 bytes on
// the common file systems): the temporary file beside it must not need a
// longer one. Saved twice, the second time over the first.
TEST(DiskFault, LongestFileName) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows limits the whole path, not the name in its folder";
#else
  qbtest::ScratchFolder folder("long");
  const std::string target = folder.file(std::string(255, 'n'));
  if (std::FILE* probe = std::fopen(target.c_str(), "wb")) {
    std::fclose(probe);
    std::remove(target.c_str());
  } else {
    GTEST_SKIP() << "this file system takes no name of 255 bytes";
  }
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "save " << round);
    EXPECT_EQ(Save(target), 1);
    EXPECT_EQ(folder.names(), std::vector<std::string>{std::string(255, 'n')});
    EXPECT_EQ(ReadFile(target).size(), kNewFileSize);
  }
#endif
}

// A file system that fills up during the write: a small tmpfs of our own,
// where the process may mount one.
TEST(DiskFault, FullFileSystem) {
#if defined(_WIN32)
  GTEST_SKIP() << "mounting a small file system is POSIX";
#else
  qbtest::ScratchFolder folder("full");
  const std::string mountPoint = folder.file("fs");
  std::filesystem::create_directory(mountPoint);
  if (mount("qbtest", mountPoint.c_str(), "tmpfs", 0, "size=8k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  }
  {
    const std::string target = mountPoint + "/t.qbd";
    WriteFile(target, kOldFile);
    EXPECT_EQ(Save(target), 0) << "a save of " << kNewFileSize << " bytes fit in 8 KiB";
    EXPECT_EQ(qbtest::NamesIn(mountPoint), std::vector<std::string>{"t.qbd"}) << "a temporary file was left";
    EXPECT_EQ(ReadFile(target), kOldFile) << "the old file was changed";
  }
  umount2(mountPoint.c_str(), MNT_DETACH);
#endif
}

// --- a file that changes between the header read and the whole read ------

// Memory services that do something to the file at the serializer's Alloc
// of the block, which comes after the header read and before the whole read,
// then pass the call on to the host's.
struct ChangingMemory {
  const void* const* table;
  void* hostMemory;
  std::string file;
  std::function<void(const std::string&)> change;
  int changes = 0;
};

// A host callback that hands out `memory` for the memory services and
// passes every other request on to the host's own callback.
struct ForwardingCallback {
  const void* const* table;
  void* hostCallback;
  ChangingMemory* memory;
};

constexpr qb::Guid kMemoryIid = qb::ParseGuid("{3A698C20-39C3-101C-9A9F-0000C0DDAA4B}");

int32_t QB_CALL MemQueryInterface(void*, const qb::Guid*, void** out) {
  *out = nullptr;
  return static_cast<int32_t>(0x80040004u);
}
uint32_t QB_CALL MemAddRef(void*) { return 2; }
uint32_t QB_CALL MemRelease(void*) { return 1; }
void* QB_CALL MemAlloc(void* self, uint32_t size) {
  auto* m = static_cast<ChangingMemory*>(self);
  if (m->change) {
    m->change(m->file);
    ++m->changes;
  }
  return CallSlot<void*>(m->hostMemory, 3, size);
}
void QB_CALL MemFree(void* self, void* block) {
  CallSlot<void>(static_cast<ChangingMemory*>(self)->hostMemory, 4, block);
}
const void* const kMemoryTable[] = {
    reinterpret_cast<const void*>(&MemQueryInterface),  // 0 QueryInterface
    reinterpret_cast<const void*>(&MemAddRef),          // 1 AddRef
    reinterpret_cast<const void*>(&MemRelease),         // 2 Release
    reinterpret_cast<const void*>(&MemAlloc),           // 3 Alloc
    reinterpret_cast<const void*>(&MemFree),            // 4 Free
};

int32_t QB_CALL CbQueryInterface(void* self, const qb::Guid* iid, void** out) {
  auto* cb = static_cast<ForwardingCallback*>(self);
  if (*iid == kMemoryIid) {
    *out = cb->memory;
    return 0;
  }
  return CallSlot<int32_t>(cb->hostCallback, 0, iid, out);
}
uint32_t QB_CALL CbAddRef(void*) { return 2; }
uint32_t QB_CALL CbRelease(void*) { return 1; }
const void* const kCallbackTable[] = {
    reinterpret_cast<const void*>(&CbQueryInterface),  // 0 QueryInterface
    reinterpret_cast<const void*>(&CbAddRef),          // 1 AddRef
    reinterpret_cast<const void*>(&CbRelease),         // 2 Release
};

// A data file larger than any stream buffer, so that the whole read has to
// go back to the file: [a string of 100,000 bytes].
std::string BigFile(char fill) {
  const uint32_t textSize = 100000;
  std::string area = std::string("\x03", 1) + std::string(reinterpret_cast<const char*>(&textSize), 4) +
                     std::string(textSize, fill) + std::string(1, '\0');
  return qbtest::DataFile(area);
}

TEST(DiskFault, FileChangesBetweenHeaderAndWholeRead) {
  const std::string original = BigFile('o');
  const size_t size = original.size();
  using Change = std::function<bool(const std::string&)>;
  auto resize = [](size_t n) -> Change {
    return [n](const std::string& f) {
      std::error_code error;
      std::filesystem::resize_file(f, n, error);
      return !error;
    };
  };
  const struct {
    const char* name;
    Change change;
    bool loads;
  } cases[] = {
      // Shorter than its header says: the whole read comes up short.
      {"emptied", resize(0), false},
      {"cut to the header", resize(24), false},
      {"one byte short", resize(size - 1), false},
      // Longer: the bytes past the data area are not read.
      {"grown", resize(size + 100), true},
      // The same size with other bytes: the data area no longer has its CRC.
      {"same size, other data",
       [](const std::string& f) {
         std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
         io.seekp(-2, std::ios::end);
         io.put('p');
         return bool(io);
       },
       false},
  };
  std::string unchanged;  // cases this platform could not stage
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qbtest::ScratchFolder folder("change");
    const std::string file = folder.file("t.qbd");
    WriteFile(file, original);
    Host host;
    bool changed = false;
    {
      ChangingMemory memory{kMemoryTable, host.memory(), file,
                            [&](const std::string& f) { changed = c.change(f); }};
      ForwardingCallback callback{kCallbackTable, host.callback(), &memory};
      qb::CMMSerial serial(reinterpret_cast<qb::IMoaCallback*>(&callback));
      ASSERT_TRUE(serial.IsReady());
      const bool read = serial.ReadDataFile(file.c_str());
      ASSERT_EQ(memory.changes, 1) << "the block was not allocated between the two reads";
      if (!changed) {
        // This platform cannot change a file that another stream has open.
        unchanged += std::string(unchanged.empty() ? "" : ", ") + c.name;
        serial.ReleaseBuffer();
        continue;
      }
      HostValue slot{};
      const bool decoded = read && serial.DecodeValue(&slot);
      EXPECT_EQ(decoded, c.loads) << "last error " << serial.LastError();
      if (c.loads) {
        EXPECT_EQ(host.text(slot), std::string(100000, 'o'));
      } else {
        EXPECT_FALSE(read) << "the read took a file that changed under it";
        EXPECT_EQ(serial.LastError(), uint32_t(qb::CMMSerial::BadFile));
        EXPECT_EQ(host.kind(slot), hostsim::Kind::kVoid);
        EXPECT_EQ(serial.Block(), nullptr) << "a failed read kept its block";
      }
      host.release(slot);
      memory.change = nullptr;
    }
    qbtest::ExpectNothingLeft(host);
  }
  if (!unchanged.empty()) GTEST_SKIP() << "could not change the open file here: " << unchanged;
}

}  // namespace
