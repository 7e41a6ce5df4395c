// A save that cannot finish answers 0 and leaves the file that was there
// byte for byte as it was, with no temporary file beside it; one that
// finishes replaces the file whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/data_files.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using hostsim::Host;
using qb::HostValue;
using qbtest::DataFile;
using qbtest::Hex;

class FailedSaves : public ::testing::Test {
 protected:
  // A value whose file is larger than `bytes`.
  HostValue Big(Host& h, size_t bytes) { return h.string(std::string(bytes, 'z')); }

  qbtest::ScratchFolder scratch;
  std::string target = scratch.file("t.qbd");
  const std::string old = DataFile(Hex("03 05 00 00 00 6F 6C 64 65 72 00"));  // "older"
};

TEST_F(FailedSaves, ASuccessfulSaveReplacesTheFileWhole) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  qbtest::WriteFile(target, std::string(5000, 'o'));
  const std::string bytes = session.SavedBytes(target, session.host.integer(42));
  EXPECT_EQ(qbtest::ToHex(bytes), qbtest::ToHex(DataFile(Hex("01 2A 00 00 00"))));
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
}

TEST_F(FailedSaves, AFolderThatDoesNotExist) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  HostValue value = session.host.integer(1);
  EXPECT_EQ(session.Save(scratch.file("missing/t.qbd"), value), 0);
  EXPECT_TRUE(scratch.names().empty());
  session.host.release(value);
}

// The new bytes are written in full, but the target cannot be replaced:
// the written file goes again.
TEST_F(FailedSaves, ATargetThatCannotBeReplaced) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  std::filesystem::create_directory(target);
  qbtest::WriteFile(scratch.file("t.qbd/inside"), old);
  HostValue value = session.host.integer(1);
  EXPECT_EQ(session.Save(target, value), 0);
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
  EXPECT_EQ(qbtest::ReadFile(scratch.file("t.qbd/inside")), old);
  session.host.release(value);
}

// Without a file name, or with a serializer that could not get its
// services, nothing is saved or loaded and no file is touched.
TEST_F(FailedSaves, NoFileNameOrNoSerializer) {
  struct Row {
    const char* rule;
    void (*setUp)(hostsim::Faults&);
  };
  const Row rows[] = {
      {"the host lends no file name", [](hostsim::Faults& f) { f.failBorrowString = true; }},
      {"the four-byte record service is refused",
       [](hostsim::Faults& f) { f.refused.push_back(qb::ParseGuid("{F36721D0-11E7-11D2-9D18-00104B2797F3}")); }},
      {"the memory services are refused to the serializer",
       [](hostsim::Faults& f) { f.refused.push_back(qb::ParseGuid("{3A698C20-39C3-101C-9A9F-0000C0DDAA4B}")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    qbtest::Session session(row.setUp);
    ASSERT_TRUE(session.started()) << session.plugin->error();
    qbtest::WriteFile(target, old);
    HostValue value = session.host.integer(1);
    EXPECT_EQ(session.Save(target, value), 0);
    EXPECT_EQ(qbtest::ReadFile(target), old);
    HostValue loaded = session.Load(target);
    EXPECT_EQ(session.host.kind(loaded), hostsim::Kind::kVoid);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
    session.host.release(loaded);
    session.host.release(value);
  }
}

#if defined(_WIN32)
// A read-only file is not replaced either.
TEST_F(FailedSaves, AReadOnlyFile) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  qbtest::WriteFile(target, old);
  std::filesystem::permissions(target, std::filesystem::perms::owner_read);
  HostValue value = session.host.integer(1);
  EXPECT_EQ(session.Save(target, value), 0);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  EXPECT_EQ(qbtest::ReadFile(target), old);
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
  session.host.release(value);
}
#endif

#if !defined(_WIN32)
// A read-only file is not replaced either, whether its folder lets the
// process make new files or not (a writable file in a closed folder is
// written in place: see save_targets_test). As root the save runs in a
// child that drops to the unprivileged user, who owns the file.
TEST_F(FailedSaves, AReadOnlyFile) {
  const std::string unreachable =
      qbtest::WhyUnprivilegedCannotReach({scratch.path().string(), qbtest::PluginPath()});
  if (!unreachable.empty()) GTEST_SKIP() << "the unprivileged user cannot run here: " << unreachable;
  const std::string open = scratch.file("open"), closed = scratch.file("closed");
  std::filesystem::create_directory(open);
  std::filesystem::create_directory(closed);
  for (const std::string& folder : {open, closed}) {
    SCOPED_TRACE(folder);
    const std::string file = folder + "/t.qbd";
    qbtest::WriteFile(file, old);
    chmod(file.c_str(), 0444);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(file.c_str(), qbtest::UnprivilegedUid(), qbtest::UnprivilegedGid()), 0);
      if (folder == open) {
        ASSERT_EQ(chown(open.c_str(), qbtest::UnprivilegedUid(), qbtest::UnprivilegedGid()), 0);
      }
    } else if (folder == closed) {
      chmod(closed.c_str(), 0555);
    }
    const int status = qbtest::RunUnprivileged([&] {
      int result;
      {
        qbtest::Session session;
        if (!session.started()) return 90;
        HostValue value = session.host.integer(1);
        result = session.Save(file, value) == 0 ? 0 : 91;
        session.host.release(value);
      }
      return ::testing::Test::HasFailure() ? 92 : result;
    });
    chmod(closed.c_str(), 0755);
    EXPECT_EQ(status, 0) << "90: no plug-in, 91: the save answered 1, 92: the host saw a fault, "
                            "125: could not drop root";
    EXPECT_EQ(qbtest::ReadFile(file), old);
    EXPECT_EQ(qbtest::NamesIn(folder), std::vector<std::string>{"t.qbd"});
  }
}

// A file larger than the process's file size limit: in a child process with
// the limit set low and SIGXFSZ left as it is (a write past the limit would
// end the child), the save answers 0 without writing, and the child lives
// on. The old file stays, or no file is made, and no temporary file is left.
TEST_F(FailedSaves, TheFileSizeLimitIsReached) {
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "over an existing file" : "a new file");
    if (targetExists) qbtest::WriteFile(target, old);
    else std::remove(target.c_str());
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      const rlimit limit{4096, 4096};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
      int answer;
      {
        qbtest::Session session;
        if (!session.started()) _exit(91);
        HostValue value = Big(session.host, 100000);
        answer = session.Save(target, value);
        session.host.release(value);
      }
      _exit(answer == 0 ? 0 : 92 + answer);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the save ended the process with signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: no limit, 91: no plug-in, 93: the save answered 1";
    if (targetExists) {
      EXPECT_EQ(qbtest::ReadFile(target), old);
      EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
    } else {
      EXPECT_EQ(scratch.names(), std::vector<std::string>{});
    }
  }
}
#endif

// Every Alloc of a save and of a load fails in turn: the save answers 0 and
// keeps the old file, the load answers void, and nothing is left behind.
TEST_F(FailedSaves, EveryAllocFailsInTurn) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  Host& host = session.host;
  HostValue value = qbtest::ListOf(host, {host.integer(1), host.string("ab"), host.point(1, 2)});
  int saveAllocs = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("save, Alloc " + std::to_string(n) + " fails");
    qbtest::WriteFile(target, old);
    host.faults().failAllocAt = n;
    const int32_t answer = session.Save(target, value);
    const bool failed = host.faults().failAllocAt == 0;
    host.faults().failAllocAt = 0;
    if (!failed) {
      EXPECT_EQ(answer, 1);
      saveAllocs = n - 1;
      break;
    }
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(qbtest::ReadFile(target), old);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
  }
  EXPECT_GE(saveAllocs, 1);
  host.release(value);

  // A file whose string has no 0 byte in its entry also needs a copy.
  qbtest::WriteFile(target, DataFile(Hex("07 02 00 00 00 03 02 00 00 00 61 62 63 01 07 00 00 00")));
  int loadAllocs = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("load, Alloc " + std::to_string(n) + " fails");
    host.faults().failAllocAt = n;
    HostValue loaded = session.Load(target);
    const bool failed = host.faults().failAllocAt == 0;
    host.faults().failAllocAt = 0;
    if (!failed) {
      EXPECT_EQ(hostsim::Print(host, loaded), "[\"abc\", 7]");
      host.release(loaded);
      loadAllocs = n - 1;
      break;
    }
    EXPECT_EQ(host.kind(loaded), hostsim::Kind::kVoid);
    host.release(loaded);
  }
  EXPECT_EQ(loadAllocs, 2);
}

}  // namespace
