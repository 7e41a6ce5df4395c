// quillhost --why: when Quillbank_loadData gives VOID or Quillbank_saveData
// answers 0, one note on standard error says why; the value line is what the
// plug-in gave, unchanged. Without --why, and with standard error not a
// terminal, there is no note.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/command_runner.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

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
      {"short.qbd", true, "myDF" + U32(24), "file offset 8: the file ends inside the 24-byte header, after 8 bytes"},
      {"text.qbd", true, "plain text, not a data file", "file offset 0: magic is 70 6C 61 69, not \"myDF\""},
      {"version.qbd", true, DataFile(Hex("01 05 00 00 00"), 257), "file offset 8: version is 257, not 256"},
      {"empty.qbd", true, Header("myDF", 256, 0, 0, 0), "file offset 12: dataSize is 0"},
      {"cut.qbd", true, list.substr(0, 50), "file offset 12: dataSize 35 runs past the end of the file (50 bytes, 24 + 35 needed)"},
      {"flipped.qbd", true, Flipped(list, 40), "file offset 16: dataCrc mismatch: stored 0x5DCDEBDB, computed 0x8A2F6B83 over the data area"},
      {"flagged.qbd", true, DataFile(Hex("01 05 00 00 00"), 256, 1), "file offset 20: dataFlag is 1, not 0"},
      {"elements.qbd", true, DataFile(Hex("07 02 00 00 00 01 05 00 00 00")), "file offset 34 (data offset 10): the data area ends inside the list at file offset 24, 1 of its 2 entries read"},
      {"claims.qbd", true, DataFile(Hex("07 FF FF FF 7F 00")), "file offset 24 (data offset 0): the list claims 2147483647 elements, more than the 1 byte after its head can hold"},
      {"string.qbd", true, DataFile(Hex("03 10 00 00 00 61 00")), "file offset 24 (data offset 0): a string entry needs 22 bytes, the data area has 7 left"},
      {"deep.qbd", true, DataFile(std::string(1001, '\x08')), "file offset 1024 (data offset 1000): a point nested 1001 deep: the plug-in loads at most 1000 levels"},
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

#ifndef _WIN32
// quillhost with `args`, started by the shell after `prefix` (commands that
// end with &&) in `cwd`; what it printed, both streams.
std::string ThroughShell(const std::string& prefix, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd) {
  std::string command = prefix + "exec '" + qbtest::QuillhostPath() + "'";
  for (const std::string& a : qbtest::WithLibrary(args)) command += " '" + a + "'";
  // Nothing of this process beyond the standard streams reaches the shell
  // (a limit of open files counts what it inherits).
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  std::FILE* shell = popen(("cd '" + cwd.string() + "' && (" + command + ") 2>&1").c_str(), "r");
  std::string said;
  if (shell == nullptr) return said;
  char piece[256];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, shell)) > 0;) said.append(piece, n);
  pclose(shell);
  return said;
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
      {"\"no-such-folder/x.qbd\"", "1", "the folder no-such-folder: no such "},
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
#ifdef _WIN32
  EXPECT_NE(r.err.find("opening the file for writing: the file is read-only"), std::string::npos) << r.err;
#else
  EXPECT_NE(r.err.find("opening the file for writing: permission denied"), std::string::npos) << r.err;
#endif
}

// Targets that a save cannot write, each with the step that fails and the
// system's own reason for it, found by repeating that step.
TEST(QuillhostWhy, ASaveNamesTheStepThatFailsAndTheSystemsReason) {
  qbtest::ScratchFolder dir;
  struct Row {
    std::string name;     // as the script gives it
    std::string because;  // the note's end, after "gave 0: "
  };
  std::vector<Row> rows = {
#ifdef _WIN32
      {std::string(300, 'n') + ".qbd", "the name: its full path is "},
#else
      {std::string(300, 'n') + ".qbd", "the name: name too long"},
#endif
  };
#ifdef _WIN32
  for (const char* device : {"CON", "LPT1", "CONIN$", "\\\\.\\NUL", "Z:\\dev\\null"})
    rows.push_back({device, "the name: a device"});
#else
  rows.push_back({"/sys/quillbank-test.qbd", "creating the temporary file beside it: "});
  ASSERT_EQ(mkfifo((dir / "fifo.qbd").c_str(), 0600), 0);
  rows.push_back({"fifo.qbd", "the name: it is a FIFO, not a regular file"});
  std::filesystem::create_symlink("loop-b.qbd", dir / "loop-a.qbd");
  std::filesystem::create_symlink("loop-a.qbd", dir / "loop-b.qbd");
  rows.push_back({"loop-a.qbd", "the name: too many levels of symbolic links"});
  qbtest::WriteFile(dir / "append-only.qbd", qbtest::kSavedListFile);
  const std::string chattr = "chattr +a '" + (dir / "append-only.qbd").string() + "' 2>/dev/null";
  const bool appendOnly = std::system(chattr.c_str()) == 0;
  if (appendOnly) rows.push_back({"append-only.qbd", "opening the file for writing: operation not permitted"});
  else std::printf("no append-only row: chattr +a is refused here (file system or privileges)\n");
#endif
  for (const Row& row : rows) {
    std::string written;  // the name as a script writes it
    for (char c : row.name) written += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const std::string call = "Quillbank_saveData(\"" + written + "\", 1)";
    const qbtest::Ran r = RunCommand({"--why", "-e", call}, "", dir.path());
    EXPECT_EQ(r.out, "0\n") << row.name;
    const auto notes = Lines(r.err);
    ASSERT_EQ(notes.size(), 1u) << row.name << ": " << r.err;
    const std::string start = "gave 0: ";
    const std::string because = notes[0].substr(notes[0].find(start) + start.size());
    EXPECT_EQ(because.rfind(row.because, 0), 0u) << row.name << ": " << notes[0];
  }
#ifdef _WIN32
  // A target another program holds open, sharing nothing.
  qbtest::WriteFile(dir / "held.qbd", qbtest::kSavedListFile);
  HANDLE held = CreateFileW((dir / "held.qbd").wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const qbtest::Ran r = RunCommand({"--why", "-e", "Quillbank_saveData(\"held.qbd\", 1)"}, "", dir.path());
  CloseHandle(held);
  EXPECT_EQ(r.out, "0\n");
  EXPECT_NE(r.err.find("gave 0: opening the file for writing: another program holds the file open"), std::string::npos) << r.err;
#else
  auto throughShell = [&](const std::string& prefix, const std::string& call) {
    return ThroughShell(prefix, {"--why", "-e", call}, dir.path());
  };
  // The current folder removed under the process.
  const std::filesystem::path gone = dir / "gone";
  std::filesystem::create_directory(gone);
  const std::string said =
      throughShell("cd '" + gone.string() + "' && rmdir '" + gone.string() + "' && ", "Quillbank_saveData(\"x.qbd\", 1)");
  EXPECT_NE(said.find("gave 0: the folder .: it has been removed"), std::string::npos) << said;
  // A file larger than the process's file size limit (4 blocks, 2 or 4 KiB
  // as the shell counts them; the text is 10,000 bytes): the save answers 0 and the process lives to say why.
  const std::string big =
      "Quillbank_saveData(\"big.qbd\", Quillbank_strReplace(\"aaaaaaaaaa\", \"a\", "
      "Quillbank_strReplace(\"aaaaaaaaaa\", \"a\", \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\")))";
  const std::string limited = throughShell("ulimit -f 4 && ", big);
  EXPECT_NE(limited.find("0\n"), std::string::npos) << limited;
  EXPECT_NE(limited.find("gave 0: writing: file size limit ("), std::string::npos)
      << limited;
  EXPECT_FALSE(std::filesystem::exists(dir / "big.qbd"));
  if (appendOnly) std::system(("chattr -a '" + (dir / "append-only.qbd").string() + "'").c_str());
#endif
}

// Every case the save or load itself can tell, each with its own reason
// found by repeating what the plug-in does: natively and under Wine, a row
// the platform cannot make printed as left out, and never "sees no reason".
// Beside every target lies a file under the name a fixed probe name would
// take, so a probe of its own naming says no false "File exists".
TEST(QuillhostWhy, EachCaseOfTheSaveAndLoadHasItsOwnReason) {
  qbtest::ScratchFolder dir;
  const std::string list = qbtest::kSavedListFile;
  std::string s = "\"" + std::string(32, 'b') + "\"";  // 2 MiB: 32 bytes times 16^4
  for (int i = 0; i < 4; ++i) s = "Quillbank_strReplace(\"aaaaaaaaaaaaaaaa\", \"a\", " + s + ")";
  std::string many = "[s";
  for (int i = 1; i < 2100; ++i) many += ", s";
  many += "]";
  struct Row {
    std::string what;
    std::vector<std::string> calls;  // the last one gives the note
    std::string because;             // in the note
    std::string leftOut;             // why this platform has no such row, or ""
    std::string shell = "";          // POSIX: run through the shell after these commands
  };
  std::vector<Row> rows = {
      {"a value whose file passes 4 GiB", {"s = " + s, "Quillbank_saveData(\"huge.qbd\", " + many + ")"},
       "its data file would pass 4 GiB: the data area takes at least 4404031805 bytes", ""},
      {"a 5-byte text file", {"Quillbank_loadData(\"hello.qbd\")"}, "magic is 68 65 6C 6C, not \"myDF\": not a data file", ""},
      {"version 512", {"Quillbank_loadData(\"v512.qbd\")"},
       "file offset 8: version is 512, not 256: written by another version of the format", ""},
  };
  qbtest::WriteFile(dir / "hello.qbd", "hello");
  std::string v512 = list;
  v512.replace(8, 4, U32(512));
  qbtest::WriteFile(dir / "v512.qbd", v512);
  // Names of 256 to 259 characters in the scratch folder.
  for (size_t length = 256; length <= 259; ++length) {
    const std::string name = std::string(length - 4, 'n') + ".qbd";
#ifdef _WIN32
    rows.push_back({std::to_string(length) + "-character name", {"Quillbank_saveData(\"" + name + "\", 1)"},
                    "characters, more than the 259 Windows takes", ""});
#else
    rows.push_back({std::to_string(length) + "-character name", {"Quillbank_saveData(\"" + name + "\", 1)"},
                    "the name: name too long", ""});
#endif
  }
  // A link whose file lies in a folder that is not there.
#ifdef _WIN32
  rows.push_back({"a link into a missing folder", {}, "",
                  "a save replaces a symbolic link itself on Windows, so it answers 1 (save_targets_test)"});
#else
  std::error_code error;
  std::filesystem::create_symlink("missing-folder/real.qbd", dir / "dangling.qbd", error);
  const std::string linked = error ? "no symbolic link can be made here: " + error.message() : "";
  rows.push_back({"a link into a missing folder", {"Quillbank_saveData(\"dangling.qbd\", 1)"},
                  "the folder missing-folder (where the link dangling.qbd leads): no such ", linked});
#endif
#ifdef _WIN32
  rows.push_back({"too many open files", {}, "", "Windows sets a process no limit of open files"});
#else
  // The target open for writing in place takes the last descriptor: the
  // temporary file gets none.
  qbtest::WriteFile(dir / "few.qbd", list);
  rows.push_back({"ulimit -n 4", {"Quillbank_saveData(\"few.qbd\", 1)"},
                  "gave 0: creating the temporary file beside it: too many open files", "", "ulimit -n 4 && "});
#endif
#ifdef _WIN32
  rows.push_back({"a target held open sharing reading and writing", {"Quillbank_saveData(\"held.qbd\", 1)"},
                  "gave 0: replacing the file: another program holds the file open", ""});
  qbtest::WriteFile(dir / "held.qbd", list);
  HANDLE held = CreateFileW((dir / "held.qbd").wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
#else
  rows.push_back({"a target held open sharing reading and writing", {}, "",
                  "POSIX has no share modes: an open file never keeps a rename out"});
#endif
  for (const Row& row : rows) {
    if (!row.leftOut.empty()) {
      std::printf("no row \"%s\": %s\n", row.what.c_str(), row.leftOut.c_str());
      continue;
    }
    std::vector<std::string> args = {"--why"};
    for (const std::string& call : row.calls) {
      args.push_back("-e");
      args.push_back(call);
      const size_t quote = call.find("(\"");
      if (quote == std::string::npos || call.find("saveData") == std::string::npos) continue;
      const std::string target = call.substr(quote + 2, call.find('"', quote + 2) - quote - 2);
      qbtest::WriteFile(dir / (target + ".7157a5e0.qbtmp"), "");
    }
    qbtest::Ran r;
#ifndef _WIN32
    if (!row.shell.empty()) {
      const std::string said = ThroughShell(row.shell, args, dir.path());
      const size_t note = said.find("note: ");
      r.err = note == std::string::npos ? said : said.substr(note);
    } else
#endif
      r = RunCommand(args, "", dir.path());
    const auto notes = Lines(r.err);
    ASSERT_EQ(notes.size(), 1u) << row.what << ": " << r.err;
    EXPECT_NE(notes[0].find(row.because), std::string::npos) << row.what << ": " << notes[0];
    EXPECT_EQ(notes[0].find("sees no reason"), std::string::npos) << row.what << ": " << notes[0];
    EXPECT_EQ(notes[0].find("exists"), std::string::npos) << row.what << ": " << notes[0];
  }
#ifdef _WIN32
  CloseHandle(held);
#endif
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
