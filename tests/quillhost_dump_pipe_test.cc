// quillhost dump - with standard input a pipe that does not end as a file
// does: a writer that goes quiet after the header, one that never stops, and
// copies that meet the file size limit or a full disk. Each ends with an
// answer (a hang is the test's timeout, never a time asserted) and leaves no
// file behind in the temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/data_files.h"
#include "tests/support/piped_command.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#endif

namespace {

using qbtest::Feed;
using qbtest::Lines;
using qbtest::RunPiped;

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// The temporary folder of the command, set through the environment.
#ifdef _WIN32
const std::vector<std::string> kTempVariables = {"TMP", "TEMP"};
#else
const std::vector<std::string> kTempVariables = {"TMPDIR"};
#endif

std::vector<std::pair<std::string, std::string>> TempIn(const qbtest::ScratchFolder& folder) {
  std::vector<std::pair<std::string, std::string>> env;
  for (const std::string& name : kTempVariables) env.push_back({name, folder.path().string()});
  return env;
}

// A header that gives a data area of `dataSize` bytes (the CRC of zeros does
// not matter here).
std::string HeaderOf(uint32_t dataSize) {
  return "myDF" + qbtest::U32(24) + qbtest::U32(256) + qbtest::U32(dataSize) + qbtest::U32(0) + qbtest::U32(0);
}

class DumpPipe : public testing::Test {
 protected:
  qbtest::Ran Dump(const std::string& input, Feed feed) {
    return RunPiped({"dump", "-"}, input, feed, dir.path(), TempIn(temp), [] { return true; });
  }
  qbtest::ScratchFolder dir, temp{"temp"};
};

// The header alone decides: a writer that goes quiet after it is not waited
// for (it holds the pipe open until the command has ended, so a dump that
// waited would hang).
TEST_F(DumpPipe, AHeaderThatGivesNoDataAreaIsAnsweredWithoutWaiting) {
  std::string zeroSize = HeaderOf(0);
  const struct {
    const char* name;
    std::string header;
    const char* fault;
  } rows[] = {
      {"24 zero bytes", std::string(24, '\0'), "loads as: VOID: file offset 0: magic is 00 00 00 00, not \"myDF\": not a data file"},
      {"text", "this is not a data file.", "loads as: VOID: file offset 0: magic is 74 68 69 73, not \"myDF\": not a data file"},
      {"dataSize 0", zeroSize, "loads as: VOID: file offset 12: dataSize is 0"},
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = Dump(row.header, Feed::kHoldOpen);
    EXPECT_EQ(r.status, 1) << row.name << "\n" << r.err;
    EXPECT_EQ(Lines(r.out).at(0), row.fault) << row.name;
    EXPECT_EQ(r.err, "") << row.name;
  }
  EXPECT_TRUE(temp.names().empty());
}

// cat /dev/zero | quillhost dump -: a fault, at once, and no file left.
TEST_F(DumpPipe, EndlessZerosEndWithAFaultAndLeaveNoFile) {
  const qbtest::Ran r = Dump(std::string(1 << 16, '\0'), Feed::kEndless);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Lines(r.out).back(), "first fault: file offset 0: magic is 00 00 00 00, not \"myDF\": not a data file");
  EXPECT_TRUE(temp.names().empty());
}

// A sound file and then bytes without end: what follows the data area is
// counted up to the most a data file's header can describe (4 GiB), then
// dump stops with that fault, having copied no more than the data file.
// Not under Wine, whose pipes take minutes for 4 GiB.
#ifndef _WIN32
TEST_F(DumpPipe, ASoundFileFollowedByEndlessBytesEndsWithAFault) {
  const std::string start = qbtest::kSavedListFile + std::string((1 << 16) - qbtest::kSavedListFile.size(), 'x');
  const qbtest::Ran r = RunPiped({"dump", "-"}, start, Feed::kEndless, dir.path(), TempIn(temp), [] {
    // The copy never passes the data file's 59 bytes: a limit of 4 KiB on
    // file sizes would be met otherwise.
    const rlimit limit{4096, 4096};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "quillhost: cannot dump standard input: it gives more than 4294967295 bytes, where the data file "
            "its header describes ends after 59 bytes\n");
  EXPECT_TRUE(temp.names().empty());
}
#endif

// The endless writer, its copy stopped by a limit: the file size limit, a
// fault named so (the command is not killed by SIGXFSZ), and a full disk.
#ifndef _WIN32
TEST_F(DumpPipe, ACopyPastTheFileSizeLimitIsAFaultNamedSo) {
  const std::string input = HeaderOf(50'000'000) + std::string((1 << 16) - 24, '\0');
  const qbtest::Ran r = RunPiped({"dump", "-"}, input, Feed::kEndless, dir.path(), TempIn(temp), [] {
    const rlimit limit{1 << 20, 1 << 20};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  EXPECT_EQ(r.status, 1) << "128 + 25 would be SIGXFSZ";
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "quillhost: cannot dump standard input: its copy passes the file size limit (after "))
      << r.err;
  EXPECT_TRUE(temp.names().empty());
}

// A folder of 64 KiB (a tmpfs mounted in a mount namespace of the child's
// own) as the temporary folder.
TEST_F(DumpPipe, ACopyOntoAFullDiskIsAFaultNamedSo) {
  const std::string folder = temp.path().string();
  const std::string input = HeaderOf(1 << 20) + std::string(1 << 20, '\0');
  const qbtest::Ran r = RunPiped({"dump", "-"}, input, Feed::kOnce, dir.path(), TempIn(temp), [&] {
    if (getuid() != 0) {
      // An unprivileged user maps itself to root of a user namespace.
      const uid_t uid = getuid();
      const gid_t gid = getgid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
      qbtest::WriteFile("/proc/self/setgroups", "deny");
      qbtest::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      qbtest::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (unshare(CLONE_NEWNS) != 0) {
      return false;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
  });
  if (r.status == 126) GTEST_SKIP() << "no mount namespace here to make a small disk in";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "quillhost: cannot dump standard input: no space left on the disk for its copy (after "))
      << r.err;
  EXPECT_TRUE(temp.names().empty());
}
#endif

// A pipe that ends inside the data area is a file that ends there.
TEST_F(DumpPipe, APipeThatEndsEarlyIsAFileThatEndsThere) {
  const qbtest::Ran r = Dump(qbtest::kSavedListFile.substr(0, 40), Feed::kOnce);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out).back(),
            "first fault: file offset 12: dataSize 35 runs past the end of the file (40 bytes, 24 + 35 needed)");
  EXPECT_TRUE(temp.names().empty());
}

}  // namespace
