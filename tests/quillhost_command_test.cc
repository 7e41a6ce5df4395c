// quillhost driven as a user drives it: -e expressions, a script file, lines
// piped into standard input; what it prints, what it says about mistakes
// (one line each, with where), and its exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "methods/cpu.h"
#include "tests/support/command_runner.h"

#ifndef _WIN32
#include <chrono>
#include <thread>
#endif

namespace {

using qbtest::Lines;
using qbtest::RunCommand;

TEST(QuillhostExpressions, PrintOneLineEach) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"-e", "Quillbank_GetVersion()"}, "\"xtra Quillbank -- version 1.0.0.1d\"\n"},
      // UTF-8 from the terminal, Windows-1250 in the plug-in, UTF-8 back.
      {{"-e", "Quillbank_toUpper(\"zażółć gęślą jaźń\")"}, "\"ZAŻÓŁĆ GĘŚLĄ JAŹŃ\"\n"},
      {{"-e", "Quillbank_toLower(\"ZAŻÓŁĆ\")"}, "\"zażółć\"\n"},
      // --raw: bytes as typed, every byte outside 0x20-0x7E as \xHH.
      {{"--raw", "-e", "Quillbank_toLower(\"\\xA3\\xD3D\\x8F\")"}, "\"\\xB3\\xF3d\\x9F\"\n"},
      {{"--raw", "-e", "\"ł\""}, "\"\\xC5\\x82\"\n"},
      {{"-e", "Quillbank_GetError()"}, "[:]\n"},
      // Values of every form, and a byte without a character escaped.
      {{"-e", "Quillbank_Hash(\"abc\", 1)"}, "891568578\n"},
      {{"-e", "Quillbank_Offset(\"b\", \"abc\", 1, 1)"}, "2\n"},
      {{"-e", "Quillbank_explode(\"<b>x</b>\", [[\"<b>\", \"</b>\"]], 0)"}, "[[\"x\"]]\n"},
      {{"-e", "[1, 2.5, 1.0, \"a\\\"\\\\\", #s, [#k: VOID], point(1, 2), rect(1, 2, 3, 4)]"},
       "[1, 2.5, 1.0, \"a\\\"\\\\\", #s, [#k: VOID], point(1, 2), rect(1, 2, 3, 4)]\n"},
      {{"-e", "\"\\x81\\x0A\\xA3\""}, "\"\\x81\\nŁ\"\n"},
      // Tab, line feed and carriage return as C writes them, both ways;
      // other control bytes stay \xHH.
      {{"-e", "\"a\\tb\\nc\\rd\\x09\\x01\""}, "\"a\\tb\\nc\\rd\\t\\x01\"\n"},
      {{"--raw", "-e", "\"\\t\\n\\r\\x1F\""}, "\"\\t\\n\\r\\x1F\"\n"},
      // A value written over several lines of one -e.
      {{"-e", "[1,\n 2]"}, "[1, 2]\n"},
      // exit ends: the lines after it do not run.
      {{"-e", "1", "-e", "exit", "-e", "2"}, "1\n"},
      // put, names kept from one -e to the next, comments.
      {{"-e", "s = \"gęś\"", "-e", "put Quillbank_toUpper(s)", "-e", "[s, s] -- both"},
       "-- \"GĘŚ\"\n[\"gęś\", \"gęś\"]\n"},
      // Calls nest.
      {{"-e", "Quillbank_toLower(Quillbank_GetVersion())"}, "\"xtra quillbank -- version 1.0.0.1d\"\n"},
      {{"-e", "-- only a comment", "-e", ""}, ""},
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = RunCommand(row.args);
    EXPECT_EQ(r.out, row.out) << row.args.back();
    EXPECT_EQ(r.err, "") << row.args.back();
    EXPECT_EQ(r.status, 0) << row.args.back();
  }
}

// Every mistake: one line on standard error that says where and what, exit
// status 1, nothing printed for that line, and the lines after it still run.
TEST(QuillhostExpressions, EachMistakeIsOneLineAndTheNextStillRuns) {
  const struct {
    std::string expr;
    std::string where;   // the line's start: "-e:1:COLUMN:"
    std::string reason;  // part of the message
  } bad[] = {
      {"Quillbank_Nope()", "-e:1:1:", "no such method 'Quillbank_Nope'"},
      {"quillbank_getversion()", "-e:1:1:", "did you mean Quillbank_GetVersion"},
      // Edit distance up to 3, or a unique start.
      {"Quillbank_Trimm(\"a\", \"b\")", "-e:1:1:", "(did you mean Quillbank_Trim?)"},
      {"Quillbank_Off(\"a\")", "-e:1:1:", "(did you mean Quillbank_Offset?)"},
      {"[Quillbank_GetVersio]", "-e:1:2:", "unknown name 'Quillbank_GetVersio' (did you mean Quillbank_GetVersion?)"},
      // A wrong count shows the line the method registered.
      {"Quillbank_Hash(\"a\")", "-e:1:1:",
       "got 1; registered as: * Quillbank_Hash        string Source, integer CaseSensitive   -- Get string hash (CRC32)"},
      // A method's name names no value.
      {"Quillbank_toUpper = 3", "-e:1:1:", "'Quillbank_toUpper' is a method and cannot name a value"},
      {"exit = 3", "-e:1:1:", "reserved"},
      // A character is quoted as typed, not as its Windows-1250 byte.
      {"ż = 1", "-e:1:1:", "unexpected 'ż': expected a value"},
      {"[1 ł]", "-e:1:4:", "found 'ł'"},
      // "opened at" names the bracket itself.
      {"x = Quillbank_toUpper(\"a\"", "-e:1:26:", "unterminated argument list opened at column 22"},
      {"x = [1, 2", "-e:1:10:", "unterminated list opened at column 5"},
      {"[1,\n[2,\n3", "-e:3:2:", "unterminated list opened at line 2, column 1"},
      {"\"\\q\"", "-e:1:2:", "unknown escape \\q (only \\xHH, \\t, \\n, \\r, \\\" and \\\\)"},
      {"Quillbank_Trim(\"a\")", "-e:1:1:", "Quillbank_Trim takes 2 arguments, got 1"},
      {"Quillbank_GetVersion(1)", "-e:1:1:", "takes 0 arguments, got 1"},
      {"[1, nothing]", "-e:1:5:", "unknown name 'nothing'"},
      {"Quillbank_GetVersion", "-e:1:1:", "is a method"},
      {"Quillbank_toUpper(\"abc)", "-e:1:19:", "unterminated string"},
      {"[1, [2]", "-e:1:8:", "unterminated list"},
      {"Quillbank_Hash(\"a\", 2147483648)", "-e:1:21:", "32-bit range"},
      {"-2147483649", "-e:1:1:", "32-bit range"},
      {"\"ó\\q\"", "-e:1:3:", "unknown escape"},
      {"\"a\" \"b\"", "-e:1:5:", "after the value"},
      {"\"日本\"", "-e:1:2:", "has no Windows-1250 character"},
      {"put", "-e:1:4:", "put needs an expression"},
      {"x =", "-e:1:4:", "expected an expression"},
      {"VOID = 1", "-e:1:1:", "reserved"},
  };
  for (const auto& row : bad) {
    const qbtest::Ran r = RunCommand({"-e", row.expr, "-e", "42"});
    EXPECT_EQ(r.status, 1) << row.expr;
    EXPECT_EQ(r.out, "42\n") << row.expr;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << row.expr << "\n" << r.err;
    EXPECT_EQ(lines[0].rfind(row.where, 0), 0u) << row.expr << ": " << lines[0];
    EXPECT_NE(lines[0].find(row.reason), std::string::npos) << row.expr << ": " << lines[0];
  }
}

TEST(QuillhostExpressions, ColumnsCountCharactersNotBytes) {
  const qbtest::Ran raw = RunCommand({"--raw", "-e", "\"żż\" x"});
  EXPECT_NE(raw.err.find("-e:1:6:"), std::string::npos) << raw.err;
  const qbtest::Ran converted = RunCommand({"-e", "\"żż\" x"});
  EXPECT_NE(converted.err.find("-e:1:6:"), std::string::npos) << converted.err;
}

TEST(QuillhostUsage, WrongUsageExitsTwo) {
  const std::vector<std::vector<std::string>> rows = {
      {"--bogus"},
      {"-e"},
      {"--library"},
      {"-e", "1", "script.qh"},
      {"one.qh", "two.qh"},
      {"dump"},
      {"dump", "a", "b"},
      {"--encoding"},
      {"--encoding", "no-such-encoding-at-all", "-"},
      {"--encoding", "windows-1250", "-e", "1"},
      {"--raw", "--encoding", "windows-1250", "-"},
      {"--hex", "-e", "1"},
      {"--check"},
      {"--keep-going", "--check"},
      {"--check", "a.qh", "b.qh"},
      {"--check", "a.qh", "-e", "1"},
      {"dump", "--check", "a.qbd"},
      {"dump", "a.qbd", "--markdown"},
  };
  for (const auto& args : rows) {
    const qbtest::Ran r = RunCommand(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
}

TEST(QuillhostUsage, HelpListsEveryFormAndOptionWithExitStatuses) {
  const qbtest::Ran r = RunCommand({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* needle :
       {"-e EXPR", "dump FILE", "--library PATH", "--raw", "--info", "--keep-going", "--help", "put EXPR",
        "NAME = EXPR", "interface", "Exit status: 0", "1 an expression", "2 wrong usage", "--echo",
        "--encoding NAME", "--version", "--hex", "--full", "exit, quit", "Ctrl-C", "NO_COLOR", "--check", "--markdown"}) {
    EXPECT_NE(r.out.find(needle), std::string::npos) << needle;
  }
#ifdef _WIN32
  // quillhost.exe's help speaks cmd.exe: double-quoted examples, the files
  // of the release zip, the console's Ctrl-Z, no line editor it lacks.
  for (const char* needle : {"quillhost.exe FILE", "quillhost.exe -e \"Quillbank_toUpper(\\\"",
                             "last line before Ctrl-Z", "%%", "/?"})
    EXPECT_NE(r.out.find(needle), std::string::npos) << needle;
  // A file name the zip lacks, not the word .md: --markdown names that suffix.
  for (const char* absent : {" '", "build/", "examples/", ".so", "methods.md", "data-file.md", "installing.md",
                             "README", "Tab comp", "XDG", "iconv", "Ctrl-D", "  quillhost "})
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent;
  const qbtest::Ran slash = RunCommand({"/?"});
  EXPECT_EQ(slash.status, 0) << slash.err;
  EXPECT_EQ(slash.out, r.out);
  // help names the documents as the zip does.
  const qbtest::Ran help = RunCommand({"-e", "help data-file", "-e", "help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.find(".md"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("quillhost dump"), std::string::npos) << help.out;
#else
  for (const char* needle : {"quillhost FILE", "quillhost -e 'Quillbank_toUpper", "Tab", "last line before Ctrl-D",
                             "quillhost/history"})
    EXPECT_NE(r.out.find(needle), std::string::npos) << needle;
#endif
}

TEST(QuillhostUsage, FilesThatCannotBeUsedAreOneLineAndExitOne) {
  qbtest::ScratchFolder dir;
  const qbtest::Ran script = RunCommand({(dir / "missing.qh").string()});
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(Lines(script.err).size(), 1u);
  EXPECT_NE(script.err.find("cannot open"), std::string::npos) << script.err;

  qbtest::WriteFile(dir / "not-a-plugin", "plain text");
  const qbtest::Ran plugin =
      RunCommand({"--library", (dir / "not-a-plugin").string(), "-e", "1"}, "", {}, false);
  EXPECT_EQ(plugin.status, 1);
  EXPECT_EQ(plugin.out, "");
  EXPECT_EQ(Lines(plugin.err).size(), 1u) << plugin.err;
  EXPECT_NE(plugin.err.find("cannot load the plug-in"), std::string::npos) << plugin.err;
}

TEST(QuillhostInfo, ShowsTheClassInfoRecordsAndTheMethodTable) {
  const qbtest::Ran r = RunCommand({"--info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("interface {00000001-0000-0000-C000-000000000046} version 0x00000001"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("interface {AC3E7803-0002-8FE5-0000-080007160DC3} version 0x01000001"),
            std::string::npos);
  EXPECT_NE(r.out.find("interface {AC401FB6-0001-F9B0-0000-0800072C6326} version 0x01000001"),
            std::string::npos);
  EXPECT_NE(r.out.find("4  end of the records"), std::string::npos);
  EXPECT_NE(r.out.find("\"msgTable\""), std::string::npos);
  EXPECT_NE(r.out.find("* Quillbank_loadData    string sFile   -- Load data to file\n"),
            std::string::npos);
}

const char kScript[] =
    "-- a script: comments, blank lines, names, put\n"
    "\n"
    "v = Quillbank_GetVersion()\n"
    "put v\n"
    "Quillbank_toUpper(\"gęś\")   -- trailing comment\n"
    "Quillbank_Nope(1)\n"
    "[v, 1]\n";

TEST(QuillhostScript, StopsAtTheFirstErrorWithFileLineAndColumn) {
  qbtest::ScratchFolder dir;
  const std::string path = (dir / "s.qh").string();
  qbtest::WriteFile(path, kScript);
  const qbtest::Ran r = RunCommand({path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "-- \"xtra Quillbank -- version 1.0.0.1d\"\n\"GĘŚ\"\n");
  EXPECT_EQ(r.err, path + ":6:1: no such method 'Quillbank_Nope' (`interface` lists them)\n");

  const qbtest::Ran going = RunCommand({"--keep-going", path});
  EXPECT_EQ(going.status, 1);
  EXPECT_EQ(going.out,
            "-- \"xtra Quillbank -- version 1.0.0.1d\"\n\"GĘŚ\"\n"
            "[\"xtra Quillbank -- version 1.0.0.1d\", 1]\n");
  EXPECT_EQ(Lines(going.err).size(), 1u);
}

TEST(QuillhostScript, CarriageReturnLineEndsAndASoundScriptExitZero) {
  qbtest::ScratchFolder dir;
  qbtest::WriteFile(dir / "crlf.qh", "x = 5\r\n[x]\r\n-- end\r\n");
  const qbtest::Ran r = RunCommand({(dir / "crlf.qh").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[5]\n");
}

TEST(QuillhostStdin, PipedLinesRunWithoutPromptAndGoOnAfterErrors) {
  const qbtest::Ran r = RunCommand({}, std::string(kScript) + "interface\n");
  EXPECT_EQ(r.status, 1);
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "-- \"xtra Quillbank -- version 1.0.0.1d\"");
  EXPECT_EQ(lines[1], "\"GĘŚ\"");
  EXPECT_EQ(lines[2], "[\"xtra Quillbank -- version 1.0.0.1d\", 1]");
  EXPECT_EQ(lines[3], "xtra Quillbank -- version 1.0.0.1d");  // the method table's first line
  EXPECT_EQ(r.out.find("quillhost>"), std::string::npos);
  EXPECT_EQ(r.err, "stdin:6:1: no such method 'Quillbank_Nope' (`interface` lists them)\n");
  EXPECT_EQ(r.err.find('\033'), std::string::npos) << "no colours when not a terminal";
}

TEST(QuillhostStdin, HelpCommandAndEmptyInput) {
  const qbtest::Ran help = RunCommand({}, "help\n");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("put EXPR"), std::string::npos);
  const qbtest::Ran empty = RunCommand({}, "");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");
}

TEST(QuillhostData, SaveAndLoadThroughTheCommand) {
  qbtest::ScratchFolder dir;
  const qbtest::Ran r = RunCommand({"-e", "Quillbank_saveData(\"v.dat\", [#a: point(1, 2), #b: \"żółw\"])",
                             "-e", "Quillbank_loadData(\"v.dat\")", "-e",
                             "Quillbank_loadData(\"missing.dat\")"},
                            "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[1], "[#a: point(1, 2), #b: \"żółw\"]");
  EXPECT_EQ(lines[2], "VOID");
}

TEST(QuillhostData, AValueWithoutAnEntryMakesNoFile) {
  qbtest::ScratchFolder dir;
  const qbtest::Ran r = RunCommand(
      {"-e", "Quillbank_saveData(\"o.dat\", opaque())", "-e", "Quillbank_loadData(\"o.dat\")"}, "",
      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 2u);
  EXPECT_EQ(Lines(r.out).back(), "VOID");
  EXPECT_FALSE(std::filesystem::exists(dir / "o.dat"));
}

// The tour runs cleanly, and the README shows it as --echo prints it: each
// line, then what it printed.
TEST(QuillhostTour, RunsCleanlyAndTheReadmeShowsItAsATranscript) {
  qbtest::ScratchFolder dir;  // the tour saves a file in its working folder
  const std::string tour = QB_FIXTURES_DIR "/../../examples/tour.qh";
  const qbtest::Ran r = RunCommand({"--echo", tour}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Every line of the tour after the prompt (a blank one blank), then (for
  // a line that runs) exactly one value.
  const auto script = Lines(qbtest::ReadFile(tour));
  const auto out = Lines(r.out);
  size_t at = 0;
  for (const std::string& line : script) {
    const bool runs = !line.empty() && line.rfind("--", 0) != 0;
    ASSERT_LT(at, out.size()) << line;
    EXPECT_EQ(out[at++], line.empty() ? line : "quillhost> " + line);
    if (!runs) continue;
    if (line.find(" = ") != std::string::npos && line.find('(') > line.find(" = ")) continue;
    ASSERT_LT(at, out.size()) << line;
    EXPECT_NE(out[at].rfind("quillhost> ", 0), 0u) << "no value after " << line;
    ++at;
  }
  EXPECT_EQ(at, out.size()) << r.out;
  const std::string readme = qbtest::ReadFile(QB_FIXTURES_DIR "/../../README.md");
  const std::string shown = "$ ./quillhost --echo examples/tour.qh\n" + r.out + "```";
  EXPECT_NE(readme.find(shown), std::string::npos) << "README's tour is not:\n" << r.out;

  // Its expectation is met under --check.
  const qbtest::Ran checked = RunCommand({"--check", tour}, "", dir.path());
  EXPECT_EQ(checked.out, tour + ": 1 expectation: 1 met, 0 missed, 0 not values\n");
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.status, 0);
}

// Scripts as other editors save them: with a UTF-8 byte-order mark, or in
// Windows-1250 (which --encoding names).
TEST(QuillhostScript, AByteOrderMarkAndAnotherEncoding) {
  qbtest::ScratchFolder dir;
  qbtest::WriteFile(dir / "bom.qh", "\xEF\xBB\xBFQuillbank_toUpper(\"gęś\")\n");
  const qbtest::Ran bom = RunCommand({(dir / "bom.qh").string()});
  EXPECT_EQ(bom.status, 0) << bom.err;
  EXPECT_EQ(bom.out, "\"GĘŚ\"\n");

  // "gęś" and "Łódź" in Windows-1250.
  const std::string cp1250 = "s = \"g\xEA\x9C\"\nQuillbank_toUpper(s)\n\"\xA3\xF3\x64\x9F\"\n";
  qbtest::WriteFile(dir / "cp1250.qh", cp1250);
  const qbtest::Ran plain = RunCommand({(dir / "cp1250.qh").string()});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_NE(plain.err.find(":1:7: bytes that are not UTF-8"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("--encoding windows-1250"), std::string::npos) << plain.err;

  const qbtest::Ran converted =
      RunCommand({"--encoding", "windows-1250", (dir / "cp1250.qh").string()});
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.out, "\"GĘŚ\"\n\"Łódź\"\n");
  // Piped lines too.
  const qbtest::Ran piped = RunCommand({"--encoding=windows-1250"}, cp1250);
  EXPECT_EQ(piped.out, "\"GĘŚ\"\n\"Łódź\"\n") << piped.err;
}

// UTF-16 with its byte-order mark, as Notepad saves "Unicode" (LE, CR LF)
// and "Unicode big endian": read as the mark says, whatever --encoding says
// unless it names another encoding.
std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t u : text) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST(QuillhostScript, Utf16ScriptsAsNotepadSavesThem) {
  qbtest::ScratchFolder dir;
  const std::u16string notepad = u"s = \"gęś\"\r\nQuillbank_toUpper(s)\r\n\"Łódź 𝄞\"\r\n";
  qbtest::WriteFile(dir / "le.qh", Utf16(notepad, false));
  qbtest::WriteFile(dir / "be.qh", Utf16(notepad, true));
  qbtest::WriteFile(dir / "lone.qh", Utf16(u"1\r\n2 \xD800\r\n", false));
  qbtest::WriteFile(dir / "odd.qh", Utf16(u"1\n", false) + "x");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } rows[] = {
      {{"le.qh"}, 1, "\"GĘŚ\"\n", "le.qh:3:7: '𝄞' has no Windows-1250 character\n"},
      {{"be.qh"}, 1, "\"GĘŚ\"\n", "be.qh:3:7: '𝄞' has no Windows-1250 character\n"},
      {{"--keep-going", "--encoding", "windows-1250", "le.qh"}, 1, "",
       "le.qh:1:1: the file starts with a UTF-16 LE byte-order mark, but --encoding says windows-1250: give one of "
       "the two (without --encoding, UTF-16 LE)\n"},
      {{"--encoding", "utf-8", "be.qh"}, 1, "",
       "be.qh:1:1: the file starts with a UTF-16 BE byte-order mark, but --encoding says utf-8: give one of the "
       "two (without --encoding, UTF-16 BE)\n"},
      {{"lone.qh"}, 1, "", "lone.qh:2:3: bytes that are not UTF-16 LE (as its byte-order mark says)\n"},
      {{"odd.qh"}, 1, "", "odd.qh:2:1: bytes that are not UTF-16 LE (as its byte-order mark says)\n"},
#ifndef _WIN32
      {{"--encoding", "UTF-16", "le.qh"}, 1, "\"GĘŚ\"\n", "le.qh:3:7: '𝄞' has no Windows-1250 character\n"},
#endif
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = RunCommand(row.args, "", dir.path());
    EXPECT_EQ(r.status, row.status) << row.args.back();
    EXPECT_EQ(r.out, row.out) << row.args.back();
    EXPECT_EQ(r.err, row.err) << row.args.back();
  }
  // Without the character the code page lacks, it runs through, and
  // --check reads such a file too.
  qbtest::WriteFile(dir / "ok.qh", Utf16(u"put Quillbank_toUpper(\"żółw\")\r\n-- \"ŻÓŁW\"\r\n", false));
  const qbtest::Ran ok = RunCommand({"ok.qh"}, "", dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "-- \"ŻÓŁW\"\n");
  const qbtest::Ran check = RunCommand({"--check", "ok.qh"}, "", dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A value may go on over several lines of a script; an error names the
// line it is on, and one left open fails at the end of the file.
TEST(QuillhostScript, ValuesOverSeveralLines) {
  qbtest::ScratchFolder dir;
  qbtest::WriteFile(dir / "m.qh",
                    "stock = [#name: \"Żółw\",  -- a comment inside\n"
                    "         #count: 3]\n"
                    "stock\n"
                    "[1,\n"
                    " nothing]\n");
  const qbtest::Ran r = RunCommand({"--keep-going", (dir / "m.qh").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[#name: \"Żółw\", #count: 3]\n");
  EXPECT_EQ(r.err, (dir / "m.qh").string() + ":5:2: unknown name 'nothing'\n");

  qbtest::WriteFile(dir / "open.qh", "1\n[2,\n3\n");
}

// A bracket or string a script never closes: one error where the first one
// still open at the end starts (line and column, in characters), and the
// entry does not run. A FILE stops there; with --keep-going, in piped
// lines and under --check, the lines after that line run again as entries
// of their own.
TEST(QuillhostScript, AnUnclosedBracketOrStringIsReportedWhereItOpened) {
  const struct {
    const char* script;
    bool keepGoing;
    const char* out;
    const char* err;  // after "FILE:"
  } rows[] = {
      {"1\n[2,\n3\n", false, "1\n", "2:1: unclosed '[': the file ends before its ']'\n"},
      {"1\n[2,\n3\n", true, "1\n3\n", "2:1: unclosed '[': the file ends before its ']'\n"},
      {"x = [1, 2\nput 3\nput Quillbank_Trim(\"ab\", \"a\")\n", true, "-- 3\n-- \"b\"\n",
       "1:5: unclosed '[': the file ends before its ']'\n"},
      {"put Quillbank_toUpper(\"abc)\nput 2\n", true, "-- 2\n",
       "1:23: unclosed string: the file ends before its closing \"\n"},
      {"put \"żółw\" (\"x\"\n4\n", true, "4\n", "1:12: unclosed '(': the file ends before its ')'\n"},
      // The lines after the first line still open run again: "[2, 3]" is a value.
      {"a = [1,\n  [2,\n  3]\nput a\n", true, "[2, 3]\n",
       "1:5: unclosed '[': the file ends before its ']'\n4:5: unknown name 'a'\n"},
      // Two things open on that line: the later one, the string.
      {"put [Quillbank_toUpper(\"abc)]\n[\nput 5\n", true, "-- 5\n",
       "1:24: unclosed string: the file ends before its closing \"\n"
       "2:1: unclosed '[': the file ends before its ']'\n"},
      // Closed over several lines: one entry, nothing reported.
      {"a = [1,\n  \"two\nlines\",\n  3]\nput a\n", false, "-- [1, \"two\\nlines\", 3]\n", ""},
  };
  qbtest::ScratchFolder dir;
  for (const auto& row : rows) {
    qbtest::WriteFile(dir / "s.qh", row.script);
    std::vector<std::string> args{"s.qh"};
    if (row.keepGoing) args.push_back("--keep-going");
    const qbtest::Ran r = RunCommand(args, "", dir.path());
    EXPECT_EQ(r.out, row.out) << row.script;
    const std::string err = row.err;
    std::string wanted;
    for (size_t at = 0; at < err.size();) {
      const size_t end = err.find('\n', at) + 1;
      wanted += "s.qh:" + err.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(r.err, wanted) << row.script;
    EXPECT_EQ(r.status, err.empty() ? 0 : 1) << row.script;
  }
  // Piped lines go on the same way; the input, not a file, ends.
  const qbtest::Ran piped = RunCommand({}, "1\n[2,\n3\n");
  EXPECT_EQ(piped.out, "1\n3\n");
  EXPECT_EQ(piped.err, "stdin:2:1: unclosed '[': the input ends before its ']'\n");
  EXPECT_EQ(piped.status, 1);
#ifndef _WIN32
  // Through a real pipe whose writer pauses inside the open entry and ends
  // the input only later: the same lines, the same error.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string out = (dir / "out").string(), err = (dir / "err").string();
  const pid_t pid = qbtest::StartCommand(qbtest::WithLibrary({}), [&] {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) return false;
    dup2(fds[0], 0);
    dup2(o, 1);
    dup2(e, 2);
    close(fds[1]);
    return true;
  });
  ASSERT_GT(pid, 0);
  close(fds[0]);
  for (const std::string chunk : {"1\n[2,\n", "3\n"}) {
    ASSERT_EQ(write(fds[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(qbtest::ReadFile(out), "1\n3\n");
  EXPECT_EQ(qbtest::ReadFile(err), piped.err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
#endif
}

// Options and FILE in any order, --check among them; -- ends the options.
TEST(QuillhostUsage, OptionsGoInAnyOrder) {
  qbtest::ScratchFolder dir;
  qbtest::WriteFile(dir / "f.qh", "put Quillbank_toUpper(\"\xEA\xB9\")\n-- \"\xCA\xA5\"\n");  // "ęą" in 1250
  qbtest::WriteFile(dir / "-f.qh", qbtest::ReadFile(dir / "f.qh"));
  const std::vector<std::vector<std::string>> orders = {
      {"--check", "--encoding", "windows-1250", "f.qh"},
      {"--encoding", "windows-1250", "--check", "f.qh"},
      {"f.qh", "--check", "--encoding=windows-1250"},
      {"--check", "f.qh", "--encoding", "windows-1250"},
  };
  for (const auto& args : orders) {
    const qbtest::Ran r = RunCommand(args, "", dir.path());
    EXPECT_EQ(r.out, "f.qh: 1 expectation: 1 met, 0 missed, 0 not values\n") << args[0] << " " << args[1] << r.err;
    EXPECT_EQ(r.status, 0) << args[0] << " " << args[1];
  }
  const qbtest::Ran dashed = RunCommand({"--encoding", "windows-1250", "--check", "--", "-f.qh"}, "", dir.path());
  EXPECT_EQ(dashed.out, "-f.qh: 1 expectation: 1 met, 0 missed, 0 not values\n") << dashed.err;
  const qbtest::Ran run = RunCommand({"f.qh", "--echo", "--encoding", "windows-1250"}, "", dir.path());
  EXPECT_EQ(run.out, "quillhost> put Quillbank_toUpper(\"ęą\")\n-- \"ĘĄ\"\nquillhost> -- \"ĘĄ\"\n") << run.err;
}

// --echo: every line of the script after its prompt, comments and
// expectations too, so that only output stands without one; a blank line
// stays blank, and an entry's later lines get the continuation prompt.
TEST(QuillhostScript, EchoTellsTypedLinesFromOutput) {
  qbtest::ScratchFolder dir;
  qbtest::WriteFile(dir / "e.qh",
                    "-- a comment\n"
                    "put [1,\n"
                    "  2]\n"
                    "-- [1, 2]\n"
                    "\n"
                    "Quillbank_Hash(\"abc\", 1) -- after a line\n");
  const qbtest::Ran r = RunCommand({"--echo", "e.qh"}, "", dir.path());
  EXPECT_EQ(r.out,
            "quillhost> -- a comment\n"
            "quillhost> put [1,\n"
            "       ...   2]\n"
            "-- [1, 2]\n"
            "quillhost> -- [1, 2]\n"
            "\n"
            "quillhost> Quillbank_Hash(\"abc\", 1) -- after a line\n"
            "891568578\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(QuillhostUsage, VersionNamesTheCommandAndThePlugin) {
  const qbtest::Ran r = RunCommand({"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0].rfind("quillhost 1.", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("plug-in ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(": \"xtra Quillbank -- version 1.0.0.1d\""), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], std::string("processor tier: ") + qb::TierName(qb::ActiveTier())) << lines[2];
}

// QUILLBANK_CPU for the command's run only.
void SetTierRequest(const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(qb::kTierVariable, value);
#else
  if (value != nullptr) setenv(qb::kTierVariable, value, 1);
  else unsetenv(qb::kTierVariable);
#endif
}

// The tier a request picks is the one --version names; a value that names
// no tier changes nothing, and the line says so.
TEST(QuillhostUsage, VersionSaysWhenTheTierRequestNamesNoTier) {
  const std::string best = qb::TierName(qb::ActiveTier());
  const bool sse2 = qb::ActiveTier() >= qb::CpuTier::kSse2;
  const struct {
    const char* value;
    std::string line;
  } rows[] = {
      {"fast", "processor tier: " + best + " (QUILLBANK_CPU=\"fast\" names no tier)"},
      {"sse", "processor tier: " + best + " (QUILLBANK_CPU=\"sse\" names no tier)"},
      {"Plain", "processor tier: plain"},
      {" PLAIN\t", "processor tier: plain"},
      {"sse2 ", sse2 ? "processor tier: sse2" : "processor tier: plain"},
      {"", "processor tier: " + best},
  };
  for (const auto& row : rows) {
    SetTierRequest(row.value);
    const qbtest::Ran r = RunCommand({"--version"});
    SetTierRequest(nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[2], row.line) << "QUILLBANK_CPU='" << row.value << "'";
  }
}

}  // namespace

namespace {

// Errors that say what the user must see: the text that follows a value,
// a character that does not show as its code, a byte-order mark that
// contradicts --encoding (naming both).
TEST(QuillhostErrors, QuoteWhatCannotBeSeenOtherwise) {
  qbtest::ScratchFolder dir;
  qbtest::WriteFile(dir / "bom2.qh", "1\n\xEF\xBB\xBF" "2\n");
  qbtest::WriteFile(dir / "marked.qh", "\xEF\xBB\xBF" "Quillbank_toUpper(\"a\")\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-e", "Quillbank_toUpper(\"a\"))"}, "-e:1:23: unexpected text after the value: ')'\n"},
      {{"-e", "1 2 3 4 5 6 7 8 9 10 11 12"}, "-e:1:3: unexpected text after the value: '2 3 4 5 6 7 8 9 10 1...'\n"},
      {{"bom2.qh"}, "bom2.qh:2:1: U+FEFF (a character that does not show) has no Windows-1250 character\n"},
      {{"-e", "\"a\xE2\x80\x8B\""}, "-e:1:3: U+200B (a character that does not show) has no Windows-1250 character\n"},
      {{"-e", "\"\xE2\x82\xAC\xE2\x84\xA2\xC3\xA6\""}, "-e:1:4: '\xC3\xA6' has no Windows-1250 character\n"},
      {{"--encoding", "windows-1250", "marked.qh"},
       "marked.qh:1:1: the file starts with a UTF-8 byte-order mark, but --encoding says windows-1250: give one "
       "of the two (without --encoding, UTF-8)\n"},
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = RunCommand(row.args, "", dir.path());
    EXPECT_EQ(r.err, row.err) << row.args.back();
    EXPECT_EQ(r.status, 1) << row.args.back();
  }
  // The same marked file as UTF-8 runs.
  EXPECT_EQ(RunCommand({"marked.qh"}, "", dir.path()).out, "\"A\"\n");
}

// A bare --library name is the file in the current folder; a file that
// does not load is named once, with the system's reason.
TEST(QuillhostLibrary, ABareNameIsLookedUpInTheCurrentFolder) {
  const char* plugin = std::getenv("QB_PLUGIN");
  if (plugin == nullptr || *plugin == '\0') GTEST_SKIP() << "QB_PLUGIN names no plug-in file";
  qbtest::ScratchFolder dir;
  const std::string name = std::filesystem::path(plugin).filename().string();
  std::filesystem::copy_file(plugin, dir / name);
  const qbtest::Ran bare = RunCommand({"--library", name, "-e", "1"}, "", dir.path(), false);
  EXPECT_EQ(bare.out, "1\n") << bare.err;
  EXPECT_EQ(bare.status, 0);
  const qbtest::Ran missing = RunCommand({"--library", "Missing" + name, "-e", "1"}, "", dir.path(), false);
  EXPECT_EQ(missing.status, 1);
  const std::vector<std::string> lines = Lines(missing.err);
  ASSERT_EQ(lines.size(), 1u) << missing.err;
  size_t times = 0;
  for (size_t at = lines[0].find("Missing"); at != std::string::npos; at = lines[0].find("Missing", at + 1)) ++times;
  EXPECT_EQ(times, 1u) << lines[0];
}

}  // namespace

#ifdef _WIN32
#include <direct.h>
#include <stdio.h>

namespace {

// The installing guide's line for cmd.exe, typed at cmd.exe: _wpopen hands
// it to "cmd.exe /c" as it stands, in the folder of quillhost.exe with the
// plug-in beside it, as in the release zip.
TEST(QuillhostAtTheCommandPrompt, TheInstallingGuidesLinePrintsItsValue) {
  const std::vector<std::string> lines = Lines(qbtest::ReadFile(QB_FIXTURES_DIR "/../../docs/installing.md"));
  std::string line;
  for (const std::string& l : lines)
    if (line.empty() && l.rfind("quillhost.exe -e ", 0) == 0) line = l;  // the first: typed at the prompt
  ASSERT_FALSE(line.empty()) << "docs/installing.md shows no quillhost.exe -e line";
  const std::filesystem::path folder = std::filesystem::path(qbtest::QuillhostPath()).parent_path();
  ASSERT_TRUE(std::filesystem::exists(folder / "Quillbank.x32")) << folder;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  FILE* pipe = _wpopen(qbtest::Widen(line).c_str(), L"rb");
  std::string out;
  char buffer[256];
  for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pipe != nullptr ? _pclose(pipe) : -1;
  std::filesystem::current_path(before);
  EXPECT_EQ(out, "\"ZAŻÓŁĆ\"\n") << line;
  EXPECT_EQ(status, 0) << line;
}

}  // namespace
#endif
