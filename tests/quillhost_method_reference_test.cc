// docs/methods.md, the method reference, held against the plug-in: an entry
// for every method of the registered method table, in its order, with its
// registered line; every example in it checked by quillhost --check
// (natively, and under Wine against Quillbank.x32); and `help` inside
// quillhost showing what the file says, as plain text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_runner.h"

namespace {

using qbtest::Lines;
using qbtest::RunCommand;

const std::string kReferencePath = QB_FIXTURES_DIR "/../../docs/methods.md";

// One method's entry: from its "## Quillbank_..." heading up to the next
// heading. Its first fenced block is the registered line; every other one
// holds examples, `put EXPR` lines each followed by its `-- value` line.
struct Entry {
  std::string name;
  size_t line = 0;       // of the heading, from 1
  std::string text;      // heading to the next heading, ending in one line feed
  std::string registered;
  struct Block {
    size_t line = 0;     // of the first put line
    std::vector<std::string> puts, values;
  };
  std::vector<Block> blocks;
  size_t examples() const {
    size_t n = 0;
    for (const Block& b : blocks) n += b.puts.size();
    return n;
  }
};

struct Reference {
  std::vector<Entry> entries;
  std::vector<std::string> faults;  // what breaks the form, with line numbers
};

Reference ReadReference(const std::string& text) {
  Reference ref;
  const std::vector<std::string> lines = Lines(text);
  Entry* entry = nullptr;
  size_t entryStart = 0;
  auto close = [&](size_t end) {  // [entryStart, end) are the entry's lines
    if (entry == nullptr) return;
    while (end > entryStart && lines[end - 1].empty()) --end;
    for (size_t i = entryStart; i < end; ++i) entry->text += lines[i] + "\n";
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind("# ", 0) == 0 || l.rfind("## ", 0) == 0) {
      close(i);
      entry = nullptr;
      if (l.rfind("## Quillbank_", 0) == 0) {
        entry = &ref.entries.emplace_back();
        entry->name = l.substr(3);
        entry->line = i + 1;
        entryStart = i;
      }
      continue;
    }
    if (l.rfind("```", 0) != 0) continue;
    // A fenced block: its lines up to the closing fence.
    const size_t open = i;
    std::vector<std::string> body;
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) body.push_back(lines[i]);
    if (i == lines.size()) {
      ref.faults.push_back("line " + std::to_string(open + 1) + ": a fenced block is never closed");
      break;
    }
    if (entry == nullptr) continue;
    if (entry->registered.empty() && entry->blocks.empty()) {
      if (body.size() != 1)
        ref.faults.push_back(entry->name + ": the registered line's block holds " +
                             std::to_string(body.size()) + " lines");
      entry->registered = body.empty() ? "" : body[0];
      continue;
    }
    Entry::Block block;
    block.line = open + 2;
    for (size_t k = 0; k < body.size(); k += 2) {
      const size_t at = open + 2 + k;
      if (body[k].rfind("put ", 0) != 0 || k + 1 == body.size() || body[k + 1].rfind("-- ", 0) != 0) {
        ref.faults.push_back(entry->name + ", line " + std::to_string(at) +
                             ": an example is a `put EXPR` line and its `-- value` line");
        break;
      }
      block.puts.push_back(body[k]);
      block.values.push_back(body[k + 1]);
    }
    entry->blocks.push_back(block);
  }
  close(lines.size());
  return ref;
}

// The method lines ("* Quillbank_..."), as the plug-in registered them.
std::vector<std::string> RegisteredLines() {
  const qbtest::Ran r = RunCommand({"-e", "interface"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (const std::string& l : Lines(r.out))
    if (l.rfind("* ", 0) == 0) lines.push_back(l);
  return lines;
}

std::string NameOf(const std::string& registeredLine) {
  const size_t end = registeredLine.find(' ', 2);
  return registeredLine.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

class MethodReference : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = qbtest::ReadFile(kReferencePath);
    ASSERT_FALSE(text_.empty()) << kReferencePath;
    ref_ = ReadReference(text_);
  }
  std::string text_;
  Reference ref_;
};

TEST_F(MethodReference, HasAnEntryForEveryRegisteredMethodInTheTablesOrder) {
  for (const std::string& fault : ref_.faults) ADD_FAILURE() << fault;
  const std::vector<std::string> registered = RegisteredLines();
  ASSERT_EQ(registered.size(), 12u);
  std::vector<std::string> documented;
  for (const Entry& e : ref_.entries) documented.push_back(e.name);
  std::vector<std::string> wanted;
  for (const std::string& line : registered) wanted.push_back(NameOf(line));
  ASSERT_EQ(documented, wanted) << "docs/methods.md needs one entry per method, in the method table's order";
  for (size_t i = 0; i < registered.size(); ++i) {
    const Entry& e = ref_.entries[i];
    EXPECT_EQ(e.registered, registered[i]) << e.name << " (line " << e.line << ")";
    EXPECT_GE(e.examples(), 2u) << e.name;
    EXPECT_LE(e.examples(), 5u) << e.name;
    EXPECT_NE(e.text.find("**Returns**"), std::string::npos) << e.name << " says what it returns";
  }
}

// The reference's examples are checked as README tells an author to check
// them: `quillhost --check docs/methods.md`, which runs the file's code
// blocks in one session (in a scratch folder holding a copy of docs/, so
// that the examples' saves land there) and holds each `-- value` line
// against what its put printed.
TEST_F(MethodReference, QuillhostCheckDocsMethodsMdMeetsEveryExample) {
  size_t examples = 0;
  for (const Entry& e : ref_.entries) examples += e.examples();
  EXPECT_GE(examples, 24u);
  qbtest::ScratchFolder folder;
  std::filesystem::create_directories(folder / "docs");
  qbtest::WriteFile(folder / "docs/methods.md", text_);
  const qbtest::Ran r = RunCommand({"--check", "docs/methods.md"}, "", folder.path());
  const std::string n = std::to_string(examples);
  EXPECT_EQ(r.out, "docs/methods.md: " + n + " expectations: " + n + " met, 0 missed, 0 not values\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(text_.find("\n$ quillhost --check docs/methods.md\n" + r.out + "```\n"), std::string::npos)
      << "docs/methods.md shows what the check prints: " << r.out;
  EXPECT_NE(qbtest::ReadFile(QB_FIXTURES_DIR "/../../README.md")
                .find("\n$ quillhost --check docs/methods.md\n" + r.out + "```\n"),
            std::string::npos)
      << "README shows what the check prints: " << r.out;
}

// A wrong example planted in a copy: one difference, at its line, and the
// summary counts it; every other example is still met.
TEST_F(MethodReference, AWrongExampleInACopyIsOneDifferenceAtItsLine) {
  const std::vector<std::string> lines = Lines(text_);
  const std::string wanted = "-- \"xtra Quillbank -- version 1.0.0.1d\"";
  size_t at = 0;
  while (at < lines.size() && lines[at] != wanted) ++at;
  ASSERT_LT(at, lines.size()) << "docs/methods.md shows the version text";
  std::string planted;
  for (size_t i = 0; i < lines.size(); ++i)
    planted += (i == at ? "-- \"xtra Quillbank -- version 9\"" : lines[i]) + "\n";
  size_t examples = 0;
  for (const Entry& e : ref_.entries) examples += e.examples();
  qbtest::ScratchFolder folder;
  qbtest::WriteFile(folder / "methods.md", planted);
  const qbtest::Ran r = RunCommand({"--check", "methods.md"}, "", folder.path());
  EXPECT_EQ(r.out, "methods.md:" + std::to_string(at + 1) +
                       ": expected \"xtra Quillbank -- version 9\", got \"xtra Quillbank -- version 1.0.0.1d\"\n"
                       "methods.md: " + std::to_string(examples) + " expectations: " +
                       std::to_string(examples - 1) + " met, 1 missed, 0 not values\n");
  EXPECT_EQ(r.status, 1);
}

// `help NAME` prints the entry of the copy built into the command as plain
// text: no Markdown marks, the registered line set apart, the examples and
// the list items kept. A change to the file that is not built in fails here.
TEST_F(MethodReference, HelpNamePrintsTheEntryAsPlainText) {
  for (const Entry& e : ref_.entries) {
    const qbtest::Ran r = RunCommand({"-e", "help " + e.name});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (const char* mark : {"`", "**", "](", "## "}) EXPECT_EQ(r.out.find(mark), std::string::npos) << e.name << ": " << mark;
    EXPECT_EQ(r.out.rfind(e.name + "\n\n", 0), 0u) << e.name;
    EXPECT_NE(r.out.find("\n\n  " + e.registered + "\n\n"), std::string::npos) << e.name;
    EXPECT_NE(r.out.find("\nReturns "), std::string::npos) << e.name;
    EXPECT_NE(r.out.find("\n- "), std::string::npos) << e.name << ": list items stay";
    for (const Entry::Block& b : e.blocks)
      for (size_t k = 0; k < b.puts.size(); ++k)
        EXPECT_NE(r.out.find("\n  " + b.puts[k] + "\n  " + b.values[k] + "\n"), std::string::npos)
            << e.name << ": " << b.puts[k];
  }
  // Without the prefix, and as a line typed into standard input.
  ASSERT_GE(ref_.entries.size(), 4u);
  const std::string offset = RunCommand({"-e", "help Quillbank_Offset"}).out;
  EXPECT_EQ(RunCommand({"-e", "help Offset"}).out, offset);
  const qbtest::Ran typed = RunCommand({}, "help Quillbank_Offset\n");
  EXPECT_EQ(typed.out, offset);
  EXPECT_EQ(typed.status, 0);
}

// The two pages besides the methods: the rules every entry points to, and
// the data file's bytes; plain text too, links as their text.
TEST(QuillhostHelp, RulesAndDataFileArePlainTextPages) {
  const struct {
    const char* topic;
    const char* starts;
    const char* holds;
  } rows[] = {
      {"rules", "Rules for every method\n\n- Arguments by position.", "Case folding (Quillbank_toLower"},
#ifdef _WIN32
      {"data-file", "The Quillbank data file\n\n", "reads it back (see methods.txt)"},  // as the zip names it
#else
      {"data-file", "The Quillbank data file\n\n", "reads it back (see methods.md)"},
#endif
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = RunCommand({"-e", std::string("help ") + row.topic});
    EXPECT_EQ(r.status, 0) << row.topic << r.err;
    EXPECT_EQ(r.out.rfind(row.starts, 0), 0u) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find(row.holds), std::string::npos) << row.topic;
    for (const char* mark : {"`", "**", "]("}) EXPECT_EQ(r.out.find(mark), std::string::npos) << row.topic << ": " << mark;
  }
}

// --check on a script with one expectation met and one not: the one that is
// not, at its line, then the summary; exit status 1. Lines that are no
// expectation (a comment after a blank line, a value after a plain EXPR)
// are not held against anything.
TEST(QuillhostCheck, ReportsEachDifferenceAtItsLineAndExitsOne) {
  qbtest::ScratchFolder dir;
  qbtest::WriteFile(dir / "mine.qh",
                    "-- my expectations\n"
                    "put Quillbank_toUpper(\"zażółć\")\n"
                    "-- \"ZAŻÓŁĆ\"\n"
                    "s = \"ab\"\n"
                    "put Quillbank_Trim(s, \"a\")\n"
                    "-- \"ab\"\n"
                    "Quillbank_Hash(s, 1)\n"
                    "-- not an expectation\n"
                    "put 1\n"
                    "\n"
                    "-- a comment after a blank line\n");
  const qbtest::Ran r = RunCommand({"--check", "mine.qh"}, "", dir.path());
  EXPECT_EQ(r.out, "mine.qh:6: expected \"ab\", got \"b\"\nmine.qh: 2 expectations: 1 met, 1 missed, 0 not values\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  // A put that fails is a difference too, and every line still runs.
  qbtest::WriteFile(dir / "failing.qh", "put Quillbank_Nope()\n-- 1\nput 2\n-- 2\n");
  const qbtest::Ran failing = RunCommand({"--check", "failing.qh"}, "", dir.path());
  EXPECT_EQ(failing.out.rfind("failing.qh:2: expected 1, got an error: no such method 'Quillbank_Nope'", 0), 0u)
      << failing.out;
  EXPECT_NE(failing.out.find("failing.qh: 2 expectations: 1 met, 1 missed, 0 not values; a line failed"),
            std::string::npos)
      << failing.out;
  EXPECT_EQ(Lines(failing.err).size(), 1u) << failing.err;
  EXPECT_EQ(failing.status, 1);
}

// An expectation is a value, read with the notation and shown as the
// printer shows it: spacing, 1.0 and 1.00, [1,2] and [1, 2] are one value,
// and a comment may follow it. One that reads as no value (a comment
// right after a put) is "not a value" at its line.
TEST(QuillhostCheck, ExpectationsAreComparedAsValues) {
  const struct {
    const char* put;
    const char* expectation;
    const char* report;  // empty: met
  } rows[] = {
      {"[1, 2]", "[1,2]", ""},
      {"[1,2]", "  [ 1 , 2 ]  ", ""},
      {"1.0", "1.00", ""},
      {"2.5", "2.50e0", ""},
      {"0.1", "0.1000", ""},
      {"[#a: 1, #b: \"x\"]", "[#a:1,#b:\"x\"]", ""},
      {"Quillbank_toUpper(\"gęś\")", "\"GĘŚ\" -- upper case", ""},
      {"\"a -- b\"", "\"a -- b\" -- a text with -- in it", ""},
      {"point(1, 2)", "point(1,2)", ""},
      {"Quillbank_loadData(\"missing.qbd\")", "VOID", ""},
      {"1", "1.0", "x.qh:2: expected 1.0, got 1\n"},
      {"[1, 2]", "[2, 1]", "x.qh:2: expected [2, 1], got [1, 2]\n"},
      {"\"ab\"", "\"ab \"", "x.qh:2: expected \"ab \", got \"ab\"\n"},
      {"1", "one", "x.qh:2: not a value: one ('one' is a name; a comment right after a put needs a blank line before it)\n"},
      {"1", "[1, 2", "x.qh:2: not a value: [1, 2 ("},
      {"1", "Quillbank_GetError()", "x.qh:2: not a value: Quillbank_GetError() (Quillbank_GetError(...) is a call"},
  };
  qbtest::ScratchFolder dir;
  for (const auto& row : rows) {
    qbtest::WriteFile(dir / "x.qh", std::string("put ") + row.put + "\n-- " + row.expectation + "\n");
    const qbtest::Ran r = RunCommand({"--check", "x.qh"}, "", dir.path());
    const std::string report(row.report);
    const bool notValue = report.find("not a value") != std::string::npos;
    const std::string summary = std::string("x.qh: 1 expectation: ") + (report.empty() ? "1" : "0") + " met, " +
                                (report.empty() || notValue ? "0" : "1") + " missed, " + (notValue ? "1" : "0") +
                                (notValue ? " not a value\n" : " not values\n");
    EXPECT_EQ(r.out.rfind(report, 0), 0u) << row.put << " / " << row.expectation << ":\n" << r.out;
    ASSERT_GE(r.out.size(), report.size() + summary.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary) << r.out;
    if (report.empty()) {
      EXPECT_EQ(r.out, summary) << row.expectation;
    }
    EXPECT_EQ(r.err, "") << row.put;
    EXPECT_EQ(r.status, report.empty() ? 0 : 1) << row.put << " / " << row.expectation;
  }
}

// A script without a single expectation checked nothing, and says so.
TEST(QuillhostCheck, NoExpectationAtAllIsSaidAndFails) {
  qbtest::ScratchFolder dir;
  qbtest::WriteFile(dir / "plain.qh", "x = 1\nput x\n\n-- a comment\nx\n");
  const qbtest::Ran r = RunCommand({"--check", "plain.qh"}, "", dir.path());
  EXPECT_EQ(r.out, "plain.qh: no expectations: no \"-- value\" line comes right after a put line, so nothing was "
                   "checked\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// A Markdown file, by its name or with --markdown: only its script blocks
// (``` or ```qh) run; prose, ```text and ```sh blocks do not. An entry left
// open in a block ends with the block, reported where it opened, and the
// blocks after it still run.
TEST(QuillhostCheck, AMarkdownFileIsCheckedByItsCodeBlocks) {
  const std::string notes =
      "# Notes\n"                                  // 1
      "\n"                                         // 2
      "Prose with put 1 and -- 2 in it.\n"         // 3
      "```\n"                                      // 4
      "put Quillbank_toUpper(\"abc\")\n"           // 5
      "-- \"ABC\"\n"                               // 6
      "```\n"                                      // 7
      "-- 5\n"                                     // 8: prose after a block is no expectation
      "```text\n"                                  // 9
      "$ quillhost --check notes.md\n"             // 10
      "```\n"                                      // 11
      "~~~qh\n"                                    // 12
      "put [1,\n"                                  // 13
      "~~~\n"                                      // 14
      "```sh\n"                                    // 15
      "echo 'put 1'\n"                             // 16
      "```\n"                                      // 17
      "```quillhost\n"                             // 18
      "x = Quillbank_Trim(\"..a..\", \".\")\n"     // 19
      "put [x,\n"                                  // 20
      "  x]\n"                                     // 21
      "-- [\"a\",\"a\"]\n"                         // 22
      "```\n"                                      // 23
      "```\n"                                      // 24
      "put 7\n"                                    // 25
      "```\n"                                      // 26
      "```\n"                                      // 27
      "-- a comment that opens a block is no expectation\n"  // 28
      "```\n"                                      // 29
      "- A list item with a block:\n"              // 30
      "  ```\n"                                    // 31
      "  put 8\n"                                  // 32
      "  -- 8\n"                                   // 33
      "  ```\n"                                    // 34
      "```` ``` ```` opens this line of text: no fence\n"  // 35
      "```\n"                                      // 36
      "put 9\n"                                    // 37
      "-- 9\n"                                     // 38
      "```\n";                                     // 39
  qbtest::ScratchFolder dir;
  for (const char* name : {"notes.md", "NOTES.MD", "notes.txt"}) {
    qbtest::WriteFile(dir / name, notes);
    const bool byName = std::string(name) != "notes.txt";
    const qbtest::Ran r = RunCommand(byName ? std::vector<std::string>{"--check", name}
                                            : std::vector<std::string>{name, "--markdown", "--check"},
                                     "", dir.path());
    EXPECT_EQ(r.out, std::string(name) + ": 4 expectations: 4 met, 0 missed, 0 not values; a line failed (see above)\n")
        << name;
    EXPECT_EQ(r.err, std::string(name) + ":13:5: unclosed '[': the code block ends before its ']'\n") << name;
    EXPECT_EQ(r.status, 1) << name;
  }
  // Without either, a .txt file is script throughout.
  const qbtest::Ran plain = RunCommand({"--check", "notes.txt"}, "", dir.path());
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err.rfind("notes.txt:1:1: ", 0), 0u) << plain.err;
}

TEST(QuillhostHelp, ListsTheNotationTheCommandsAndEveryRegisteredMethodLine) {
  const qbtest::Ran r = RunCommand({}, "help\n");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* kept : {"put EXPR", "NAME = EXPR", "interface", "help NAME", "opaque()",
                           "\\xHH is one raw byte", "point(1, 2)", "record16(", "record64("})
    EXPECT_NE(r.out.find(kept), std::string::npos) << kept;
  const std::vector<std::string> registered = RegisteredLines();
  ASSERT_EQ(registered.size(), 12u);
  for (const std::string& line : registered)
    EXPECT_NE(r.out.find("\n  " + line + "\n"), std::string::npos) << line;
}

TEST(QuillhostHelp, AnUnknownNameIsOneLineWithASuggestionAndExitOne) {
  const struct {
    std::string name;
    std::string says;
  } rows[] = {
      {"Quillbank_Ofset", "did you mean Quillbank_Offset?"},
      {"quillbank_tolower", "did you mean Quillbank_toLower?"},
      {"strreplace", "did you mean Quillbank_strReplace?"},
      {"Quillbank_loadDat", "did you mean Quillbank_loadData?"},
      {"Nothing_like_it", "(`help` lists them)"},
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = RunCommand({"-e", "help " + row.name, "-e", "42"});
    EXPECT_EQ(r.status, 1) << row.name;
    EXPECT_EQ(r.out, "42\n") << row.name;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("-e:1:6: no method '" + row.name + "'", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(row.says), std::string::npos) << lines[0];
  }
}

}  // namespace

namespace {

// docs/data-file.md's worked example: the bytes of its ```hex block (each
// line's bytes up to the first double space) are the file that saveData
// writes for the value it names.
TEST(DataFileReference, TheWorkedExampleIsTheFileSaveDataWrites) {
  const std::vector<std::string> lines =
      Lines(qbtest::ReadFile(QB_FIXTURES_DIR "/../../docs/data-file.md"));
  std::string bytes;
  bool inBlock = false, seen = false;
  for (const std::string& l : lines) {
    if (l.rfind("```", 0) == 0) {
      seen = seen || inBlock;
      inBlock = !inBlock && l == "```hex";
      continue;
    }
    if (!inBlock) continue;
    const std::string hex = l.substr(0, l.find("  "));
    for (size_t i = 0; i < hex.size(); i += 3) {
      ASSERT_TRUE(i + 2 <= hex.size() && (i + 2 == hex.size() || hex[i + 2] == ' ')) << l;
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
  }
  ASSERT_TRUE(seen) << "docs/data-file.md has no ```hex block";
  qbtest::ScratchFolder dir;
  const qbtest::Ran r =
      RunCommand({"-e", "Quillbank_saveData(\"list.qbd\", [1, \"ab\", #cd, 2.5])"}, "", dir.path());
  ASSERT_EQ(r.out, "1\n") << r.err;
  EXPECT_EQ(qbtest::ReadFile(dir / "list.qbd"), bytes);
  EXPECT_EQ(bytes.size(), 59u);
}

}  // namespace

namespace {

// README's message-window examples (its script blocks) meet their `-- value`
// lines under --check, as a Markdown file's code blocks; its --why example
// prints what README shows.
TEST(ReadmeExamples, PrintWhatTheReadmeShows) {
  {
    qbtest::ScratchFolder dir;
    qbtest::WriteFile(dir / "README.md", qbtest::ReadFile(QB_FIXTURES_DIR "/../../README.md"));
    const qbtest::Ran r = RunCommand({"--check", "README.md"}, "", dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> summary = Lines(r.out);
    ASSERT_EQ(summary.size(), 1u) << r.out;
    EXPECT_EQ(summary[0].rfind("README.md: ", 0), 0u) << r.out;
    EXPECT_EQ(summary[0].find(" 0 met"), std::string::npos) << r.out;
  }
  const std::string readme = qbtest::ReadFile(QB_FIXTURES_DIR "/../../README.md");
  const std::string call = "Quillbank_loadData(\"missing.qbd\")";
  qbtest::ScratchFolder dir;
  const qbtest::Ran r = RunCommand({"--why", "-e", call}, "", dir.path());
  const std::string shown = "$ ./quillhost --why -e '" + call + "'\n" + r.out + r.err + "```";
  EXPECT_NE(readme.find(shown), std::string::npos) << "README's --why example is not:\n" << r.out << r.err;
}

}  // namespace
