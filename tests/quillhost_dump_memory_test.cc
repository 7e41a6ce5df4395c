// dump's memory follows the nesting depth and the entry shown, never the
// file's size, a text's length or the counts it claims: run under an
// address-space limit of 256 MiB, it names the fault of a 300 MB file
// claiming 2,147,483,647 elements, prints a 2,000,000-element list entry by
// entry, its first line before the rest is read, and shows a 150 MB text,
// named and through a pipe. POSIX only (the limit is setrlimit's); not
// under AddressSanitizer, whose shadow memory needs more address space
// than any such limit leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "methods/crc32.h"
#include "tests/support/command_runner.h"
#include "tests/support/data_files.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QB_UNDER_ASAN 1
#endif
#endif

namespace {

#if !defined(_WIN32) && !defined(QB_UNDER_ASAN)

constexpr rlim_t kAddressSpace = 256u << 20;

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

// Starts quillhost dump with `args` under the address-space limit, its
// standard output a pipe; its standard input `in` when that is given.
Child StartDump(const std::vector<std::string>& args, int in = -1, rlim_t addressSpace = kAddressSpace) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  std::vector<std::string> all = {qbtest::QuillhostPath(), "dump"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{addressSpace, addressSpace};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    if (in >= 0) dup2(in, 0);
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  return {pid, pipeEnds[0]};
}

// Waits for the child; its exit status, or 128 + the signal that ended it.
int Wait(const Child& child) {
  int status = 0;
  if (waitpid(child.pid, &status, 0) != child.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadLine(std::FILE* in) {
  std::string line;
  for (int c; (c = std::getc(in)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

// A data file of `size` bytes in all: `head` at the start of its data area,
// zeros after it (a sparse file: no disk taken by them), the CRC set.
void WriteSparse(const std::string& path, const std::string& head, uint64_t size) {
  const uint64_t dataSize = size - 24;
  std::string header = "myDF" + qbtest::U32(24) + qbtest::U32(256) + qbtest::U32(static_cast<uint32_t>(dataSize));
  uint32_t crc = qb::Crc32(head.data(), head.size());
  const std::vector<char> zeros(1 << 20, 0);
  for (uint64_t left = dataSize - head.size(); left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    crc = qb::Crc32(zeros.data(), n, crc);
    left -= n;
  }
  header += qbtest::U32(crc) + qbtest::U32(0);
  qbtest::WriteFile(path, header + head);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(DumpMemory, AClaimOfTwoBillionElementsInA300MbFileIsNamedUnderTheLimit) {
  qbtest::ScratchFolder dir;
  const std::string path = (dir / "claims.dat").string();
  WriteSparse(path, "\x07\xFF\xFF\xFF\x7F", 300'000'000);
  const Child child = StartDump({path});
  ASSERT_GT(child.pid, 0);
  std::FILE* out = fdopen(child.out, "r");
  const std::string first = ReadLine(out);
  std::string rest;
  for (std::string line; !(line = ReadLine(out)).empty();) rest = line;
  std::fclose(out);
  EXPECT_EQ(Wait(child), 1);
  EXPECT_EQ(first,
            "loads as: VOID: file offset 24 (data offset 0): the list claims 2147483647 elements, more than "
            "the 299999971 bytes after its head can hold");
  EXPECT_EQ(rest, "first fault: " + first.substr(16));
}

// Lists of `count` VOIDs, as a save writes them.
std::string VoidList(uint32_t count) { return qbtest::DataFile("\x07" + qbtest::U32(count) + std::string(count, '\0')); }

TEST(DumpMemory, TwoMillionEntriesComeLineByLineUnderTheLimit) {
  qbtest::ScratchFolder dir;
  const std::string path = (dir / "voids.dat").string();
  constexpr uint32_t kCount = 2'000'000;
  qbtest::WriteFile(path, VoidList(kCount));

  // The first line, and then the reader goes: dump ends at once (its next
  // write finds no reader), without having printed the rest.
  const Child head = StartDump({path});
  ASSERT_GT(head.pid, 0);
  std::FILE* headOut = fdopen(head.out, "r");
  const std::string first = ReadLine(headOut);
  std::fclose(headOut);
  const int status = Wait(head);
  EXPECT_TRUE(status == 128 + SIGPIPE || status == 1) << status;
  EXPECT_EQ(first.rfind("loads as: [VOID, VOID, ", 0), 0u) << first.substr(0, 200);
  const std::string end = ", ... 1999000 more entries]";
  EXPECT_TRUE(first.size() > end.size() && first.compare(first.size() - end.size(), end.size(), end) == 0)
      << first.substr(first.size() - 100);

  // --full: every entry, each on its line.
  const Child full = StartDump({"--full", path});
  ASSERT_GT(full.pid, 0);
  uint64_t voids = 0, lines = 0;  // lines after the verdict
  std::FILE* fullOut = fdopen(full.out, "r");
  std::string last, verdict = ReadLine(fullOut);
  for (std::string line; !(line = ReadLine(fullOut)).empty(); ++lines) {
    if (line.size() > 20 && line.compare(line.size() - 6, 6, "  void") == 0) ++voids;
    last = line;
  }
  std::fclose(fullOut);
  EXPECT_EQ(Wait(full), 0);
  EXPECT_EQ(voids, kCount);
  EXPECT_EQ(verdict.size(), std::string("loads as: []").size() + 6 * size_t{kCount} - 2);
  EXPECT_EQ(last, "sound: no faults");
}

// A saved string of 150,000,000 letters: dump prints its verdict, its
// header and its tree with the text cut, as a file and through a pipe; also
// under a limit of 64 MiB, which no walk holding the text whole fits.
TEST(DumpMemory, A150MbTextIsShownCutUnderTheLimit) {
  qbtest::ScratchFolder dir;
  const std::string path = (dir / "text.dat").string();
  constexpr uint32_t kLength = 150'000'000;
  {
    std::string data = "\x03" + qbtest::U32(kLength);
    data.append(kLength, 'q');
    data += '\0';
    qbtest::WriteFile(path, qbtest::DataFile(data));
  }
  const std::string cut = "\"" + std::string(80, 'q') + "…\" (150,000,000 bytes)";
  auto expectShown = [&](const Child& child, const char* how) {
    ASSERT_GT(child.pid, 0);
    std::FILE* out = fdopen(child.out, "r");
    std::vector<std::string> lines;
    for (std::string line; !(line = ReadLine(out)).empty();) lines.push_back(line);
    std::fclose(out);
    EXPECT_EQ(Wait(child), 0) << how;
    ASSERT_GE(lines.size(), 3u) << how;
    EXPECT_EQ(lines.front(), "loads as: " + cut) << how;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "      24       0  string, length 150000000: " + cut), lines.end())
        << how;
    EXPECT_EQ(lines.back(), "sound: no faults") << how;
  };
  expectShown(StartDump({path}), "named");
  constexpr rlim_t kSmall = 64u << 20;
  expectShown(StartDump({path}, -1, kSmall), "named, under 64 MiB");
  // Through a pipe that a process of its own feeds from the file.
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  const pid_t cat = fork();
  if (cat == 0) {
    close(feed[0]);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::vector<char> piece(1 << 16);
    for (size_t n; in != nullptr && (n = std::fread(piece.data(), 1, piece.size(), in)) > 0;)
      if (write(feed[1], piece.data(), n) != static_cast<ssize_t>(n)) _exit(1);
    _exit(0);
  }
  close(feed[1]);
  const Child piped = StartDump({"-"}, feed[0], kSmall);
  close(feed[0]);
  expectShown(piped, "through a pipe, under 64 MiB");
  int status = 0;
  waitpid(cat, &status, 0);
}

#else

TEST(DumpMemory, NeedsAnAddressSpaceLimit) {
  GTEST_SKIP() << "an address-space limit needs POSIX setrlimit, and AddressSanitizer reserves more "
                  "address space than the limit leaves";
}

#endif

}  // namespace
