// quillhost --why: when Quillbank_loadData gives VOID or Quillbank_saveData
// answers 0, one note on standard error says why; the value line is what the
// plug-in gave, unchanged. Without --why, and with standard error not a
// terminal, there is no note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/command_runner.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using qbtest::DataFile;
using qbtest::Hex;
using qbtest::U32;
using qbtest::Lines;
using qbtest::RunCommand;

std::string Header(const std::string& magic, uint32_t version, uint32_t dataSize, uint32_t crc,
                   uint32_t flag) {
  return magic + U32(24) + U32(version) + U32(dataSize) + U32(crc) + U32(flag);
}

std::string Flipped(std::string bytes, size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// One file (or none) under `name` in a fresh folder, loaded with --why: VOID,
// and one note naming the file and saying `because`.
TEST(QuillhostWhy, ALoadThatGivesVoidSaysWhy) {
  const std::string list = qbtest::kSavedListFile;  // [1, "ab", #cd, 2.5], 59 bytes
  const struct {
    const char* name;
    bool make;
    std::string bytes;
    const char* because;
  } rows[] = {
      {"missing.qbd", false, "", "there is no such file"},
      {"no-such-folder/x.qbd", false, "", "its folder no-such-folder does not exist"},
      {"short.qbd", true, "myDF" + U32(24), "fewer than the 24 of a header"},
      {"text.qbd", true, "plain text, not a data file", "begins with 70 6C 61 69, not \"myDF\""},
      {"version.qbd", true, DataFile(Hex("01 05 00 00 00"), 257), "version 257"},
      {"empty.qbd", true, Header("myDF", 256, 0, 0, 0), "dataSize 0"},
      {"cut.qbd", true, list.substr(0, 50), "promises more than the file holds: 24 + 35 bytes, and the file has 50 bytes"},
      {"flipped.qbd", true, Flipped(list, 40), "its data area is damaged: its CRC-32 is 0x8A2F6B83, the header says 0x5DCDEBDB"},
      {"flagged.qbd", true, DataFile(Hex("01 05 00 00 00"), 256, 1), "dataFlag 1"},
      {"elements.qbd", true, DataFile(Hex("07 02 00 00 00 01 05 00 00 00")), "the data ends at file offset 34"},
      {"claims.qbd", true, DataFile(Hex("07 FF FF FF 7F 00")), "claims 2147483647 elements, more than the 1 byte after it"},
      {"string.qbd", true, DataFile(Hex("03 10 00 00 00 61 00")), "the string at file offset 24 needs 22 bytes"},
      {"deep.qbd", true, DataFile(std::string(1001, '\x08')), "nest deeper than 1000"},
      {"void.qbd", true, DataFile(Hex("00")), "a sound data file that holds a saved VOID"},
      {"unknown.qbd", true, DataFile(Hex("04")), "unknown kind 0x04"},
  };
  for (const auto& row : rows) {
    qbtest::ScratchFolder dir;
    if (row.make) qbtest::WriteFile(dir / row.name, row.bytes);
    const std::string call = std::string("Quillbank_loadData(\"") + row.name + "\")";
    const qbtest::Ran r = RunCommand({"--why", "-e", call}, "", dir.path());
    EXPECT_EQ(r.status, 0) << row.name;
    EXPECT_EQ(r.out, "VOID\n") << row.name;
    const auto notes = Lines(r.err);
    ASSERT_EQ(notes.size(), 1u) << row.name << ": " << r.err;
    EXPECT_EQ(notes[0].rfind("note: " + call + " gave VOID: ", 0), 0u) << notes[0];
    EXPECT_NE(notes[0].find(row.because), std::string::npos) << notes[0];
  }
}

TEST(QuillhostWhy, LoadNotesForNamesThatAreNoFile) {
  qbtest::ScratchFolder dir;
  std::filesystem::create_directory(dir / "folder.qbd");
  const qbtest::Ran r = RunCommand({"--why", "-e", "Quillbank_loadData(\"folder.qbd\")", "-e",
                                    "Quillbank_loadData(42)", "-e", "Quillbank_loadData(\"\")"},
                                   "", dir.path());
  EXPECT_EQ(r.out, "VOID\nVOID\nVOID\n");
  const auto notes = Lines(r.err);
  ASSERT_EQ(notes.size(), 3u) << r.err;
  EXPECT_NE(notes[0].find("it is a folder, not a regular file"), std::string::npos) << notes[0];
  EXPECT_NE(notes[1].find("sFile is not a string"), std::string::npos) << notes[1];
  EXPECT_NE(notes[2].find("the file name is empty"), std::string::npos) << notes[2];
}

// A sound load and a sound save say nothing; a VOID inside a value, or kept
// under a name, still gets its note.
TEST(QuillhostWhy, OnlyFailedCallsGetANoteWhereverTheyStand) {
  qbtest::ScratchFolder dir;
  const qbtest::Ran r =
      RunCommand({"--why", "-e", "Quillbank_saveData(\"a.qbd\", [1, 2])", "-e",
                  "Quillbank_loadData(\"a.qbd\")", "-e", "[Quillbank_loadData(\"gone.qbd\"), 1]", "-e",
                  "kept = Quillbank_loadData(\"gone.qbd\")", "-e", "Quillbank_toUpper(\"a\")"},
                 "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n[1, 2]\n[VOID, 1]\n\"A\"\n");
  const auto notes = Lines(r.err);
  ASSERT_EQ(notes.size(), 2u) << r.err;
  for (const std::string& note : notes) EXPECT_NE(note.find("\"gone.qbd\""), std::string::npos) << note;
}

TEST(QuillhostWhy, NoNoteWithoutWhyWhenStandardErrorIsNoTerminal) {
  qbtest::ScratchFolder dir;
  const qbtest::Ran r = RunCommand({"-e", "Quillbank_loadData(\"missing.qbd\")", "-e",
                                    "Quillbank_saveData(\"x.qbd\", opaque())"},
                                   "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "VOID\n0\n");
  EXPECT_EQ(r.err, "");
}

#ifndef _WIN32
// quillhost with `args`, standard output to a file and standard error to a
// fresh pseudo-terminal: what the terminal showed.
std::string TerminalErrorOf(const std::vector<std::string>& plainArgs, const std::filesystem::path& cwd) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "(no pseudo-terminal)";
  const std::string slave = ptsname(master);
  const std::string out = (cwd / "out").string();
  const pid_t pid = qbtest::StartCommand(qbtest::WithLibrary(plainArgs), [&] {
    const int err = open(slave.c_str(), O_RDWR);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (err < 0 || fd < 0 || in < 0 || chdir(cwd.c_str()) != 0) return false;
    dup2(in, 0);
    dup2(fd, 1);
    dup2(err, 2);
    return true;
  });
  std::string shown;
  // Until the child is gone, then what the terminal still holds.
  for (bool gone = false;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, gone ? 0 : 200) > 0 && (p.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        shown.append(buffer, static_cast<size_t>(n));
        continue;
      }
    }
    if (gone) break;
    gone = waitpid(pid, nullptr, WNOHANG) == pid;
  }
  close(master);
  return shown;
}

TEST(QuillhostWhy, AtATerminalTheNoteComesWithoutWhy) {
  qbtest::ScratchFolder dir;
  const std::string shown = TerminalErrorOf({"-e", "Quillbank_loadData(\"missing.qbd\")"}, dir.path());
  EXPECT_NE(shown.find("note: Quillbank_loadData(\"missing.qbd\") gave VOID: there is no such file"),
            std::string::npos)
      << shown;
  EXPECT_EQ(qbtest::ReadFile(dir / "out"), "VOID\n");
}
#endif

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A save that answers 0: what quillhost can see of the value, the name, its
// folder and the target.
TEST(QuillhostWhy, ASaveThatAnswersZeroSaysWhatTheCommandSees) {
  qbtest::ScratchFolder dir;
  std::filesystem::create_directory(dir / "folder.qbd");
  const struct {
    std::string name;  // as written in the call
    std::string data;
    const char* because;
  } rows[] = {
      {"\"nothing.qbd\"", "opaque()", "the value is of a kind that a data file cannot hold"},
      {"\"deep.qbd\"", Nested(1001), "deeper than 1000"},
      {"\"\"", "1", "the file name is empty"},
      {"7", "1", "sFile is not a string"},
      {"\"no-such-folder/x.qbd\"", "1", "the folder no-such-folder does not exist"},
      {"\"folder.qbd\"", "1", "it is a folder, not a regular file"},
  };
  for (const auto& row : rows) {
    const std::string call = "Quillbank_saveData(" + row.name + ", " + row.data + ")";
    const qbtest::Ran r = RunCommand({"--why", "-e", call}, "", dir.path());
    EXPECT_EQ(r.out, "0\n") << call;
    const auto notes = Lines(r.err);
    ASSERT_EQ(notes.size(), 1u) << call << ": " << r.err;
    EXPECT_EQ(notes[0].rfind("note: Quillbank_saveData(" + row.name + ", ...) gave 0: ", 0), 0u) << notes[0];
    EXPECT_NE(notes[0].find(row.because), std::string::npos) << notes[0];
  }
  // Nothing was made for any of them.
  EXPECT_FALSE(std::filesystem::exists(dir / "nothing.qbd"));
  EXPECT_FALSE(std::filesystem::exists(dir / "deep.qbd"));
}

TEST(QuillhostWhy, ASaveOverAReadOnlyFileSaysSo) {
  qbtest::ScratchFolder dir;
  qbtest::WriteFile(dir / "kept.qbd", qbtest::kSavedListFile);
  std::filesystem::permissions(dir / "kept.qbd", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
  const qbtest::Ran r = RunCommand({"--why", "-e", "Quillbank_saveData(\"kept.qbd\", 1)"}, "", dir.path());
  std::filesystem::permissions(dir / "kept.qbd", std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  // Root (also under Wine run by root) may write it: the save succeeds.
  if (r.out == "1\n") GTEST_SKIP() << "this process may write a read-only file";
  EXPECT_EQ(r.out, "0\n");
  EXPECT_NE(r.err.find("the file is read-only"), std::string::npos) << r.err;
}

// A symbol name longer than 31 characters cannot be stored whole. A save
// that refuses it names the symbol; a save that answers 1 says nothing.
TEST(QuillhostWhy, ALongSymbolIsNamedWhenTheSaveRefusesIt) {
  qbtest::ScratchFolder dir;
  const std::string symbol = "#abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const qbtest::Ran r =
      RunCommand({"--why", "-e", "Quillbank_saveData(\"s.qbd\", [1, " + symbol + "])"}, "", dir.path());
  if (r.out == "1\n") {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.out, "0\n");
    EXPECT_NE(r.err.find("the value holds the symbol " + symbol + ", whose name is longer than 31"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
