// quillhost at a terminal: sessions in a pseudo-terminal with typing, a
// prompt, history recall (within a session and in the next one), Ctrl-C,
// entries over several lines, Tab completion, colours, exit and the exit
// status. Native only: Windows has no pseudo-terminals of this kind. Every
// session's HOME and XDG_STATE_HOME are a scratch folder.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pseudo_terminal.h"

namespace {

#ifdef _WIN32

TEST(QuillhostTerminal, NeedsAPseudoTerminal) { GTEST_SKIP() << "no pseudo-terminal on Windows"; }

#else

using qbtest::Terminal;
using qbtest::Typist;

class QuillhostTerminal : public testing::Test {
 protected:
  qbtest::ScratchFolder home;
};

TEST_F(QuillhostTerminal, TypingHistoryPutAndGoingOnAfterAnError) {
  Terminal t(home.path());
  ASSERT_TRUE(t.ready());
  Typist typist(t);

  typist.line("Quillbank_toUpper(\"gęś\")\r");
  EXPECT_TRUE(t.waitFor("\"GĘŚ\"")) << t.seen();

  typist.line("put Quillbank_GetVersion()\r");
  EXPECT_TRUE(t.waitFor("-- \"xtra Quillbank -- version 1.0.0.1d\"")) << t.seen();

  typist.line("Quillbank_Nope()\r");
  EXPECT_TRUE(t.waitFor("no such method 'Quillbank_Nope'")) << t.seen();
  // Errors are red on a terminal.
  EXPECT_NE(t.seen().find("\033[1;31mstdin:3:1: no such method"), std::string::npos) << t.seen();

  // Two lines back in the history: the put line again.
  typist.line("\x1b[A\x1b[A\r");
  EXPECT_TRUE(t.waitFor("-- \"xtra Quillbank -- version 1.0.0.1d\"", 2)) << t.seen();

  typist.line("h = Quillbank_Hash(\"abc\", 1)\r");
  typist.line("[h]\r");
  EXPECT_TRUE(t.waitFor("[891568578]")) << t.seen();

  typist.line("\x04");  // Ctrl-D on an empty line ends
  EXPECT_EQ(t.exitStatus(), 0) << "the last line succeeded: " << t.seen();
}

TEST_F(QuillhostTerminal, CtrlCDropsTheHalfLineAndTheSessionKeepsItsNames) {
  Terminal t(home.path());
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  typist.line("kept = \"abc\"\r");
  typist.line("Quillbank_toUpper(kept");  // half a line, then Ctrl-C
  t.type("\x03");
  typist.line("[kept, Quillbank_toUpper(kept)]\r");
  EXPECT_TRUE(t.waitFor("[\"abc\", \"ABC\"]")) << t.seen();
  // An entry left open over several lines goes the same way.
  typist.line("[1,\r");
  typist.more("\x03");
  typist.line("kept\r");
  EXPECT_TRUE(t.waitFor("\"abc\"\r\n")) << t.seen();
  EXPECT_EQ(t.count("\"ABC\""), 1) << "the dropped lines ran: " << t.seen();
  typist.line("exit\r");
  EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(QuillhostTerminal, AListOverThreeLinesIsOneValue) {
  Terminal t(home.path());
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  typist.line("[1,\r");
  typist.more("\"a\\tb\",\r");
  typist.more("[#k: 3]]\r");
  EXPECT_TRUE(t.waitFor("[1, \"a\\tb\", [#k: 3]]")) << t.seen();
  // An error in the third line names that line.
  typist.line("[1,\r");
  typist.more("2,\r");
  typist.more("nothing]\r");
  EXPECT_TRUE(t.waitFor("stdin:6:1: unknown name 'nothing'")) << t.seen();
  typist.line("\x04");
  EXPECT_EQ(t.exitStatus(), 1) << "the last line failed: " << t.seen();
}

TEST_F(QuillhostTerminal, TabCompletesMethodsKeptNamesAndCommands) {
  Terminal t(home.path());
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  // The terminal shows the completed part after the typed one; the value
  // shows that the whole name arrived.
  typist.line("Quillbank_Tr\t");
  ASSERT_TRUE(t.waitFor("im(")) << t.seen();
  t.type("\"..a..\", \".\")\r");
  EXPECT_TRUE(t.waitFor("\"a\"")) << t.seen();

  typist.line("longname = 7\r");
  typist.line("[long\t");
  ASSERT_TRUE(t.waitFor("name")) << t.seen();
  t.type("]\r");
  EXPECT_TRUE(t.waitFor("[7]")) << t.seen();

  typist.line("inter\t");
  ASSERT_TRUE(t.waitFor("face")) << t.seen();
  t.type("\r");
  EXPECT_TRUE(t.waitFor("* Quillbank_loadData")) << t.seen();
  typist.line("exit\r");
  EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

// After `help `, Tab gives the bare name that help takes: no bracket, so
// Enter prints the entry at once, with no continuation prompt.
TEST_F(QuillhostTerminal, TabAfterHelpCompletesABareName) {
  Terminal t(home.path());
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  typist.line("help Quillbank_toL\t");
  ASSERT_TRUE(t.waitFor("ower")) << t.seen();
  t.type("\r");
  EXPECT_TRUE(t.waitFor("Returns a new string")) << t.seen();
  EXPECT_EQ(t.seen().find("Quillbank_toLower("), t.seen().find("Quillbank_toLower(\"")) << t.seen();
  EXPECT_EQ(t.seen().find("       ... "), std::string::npos) << t.seen();
  typist.line("help ru\t");
  ASSERT_TRUE(t.waitFor("les")) << t.seen();
  t.type("\r");
  EXPECT_TRUE(t.waitFor("Arguments by position")) << t.seen();
  typist.line("exit\r");
  EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

// An entry over three lines is one entry of the history: one Up gives it
// back whole, and it runs as one value again.
TEST_F(QuillhostTerminal, TheHistoryKeepsAnEntryOfSeveralLinesAsOne) {
  Terminal t(home.path());
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  typist.line("[1,\r");
  typist.more("2,\r");
  typist.more("3]\r");
  ASSERT_TRUE(t.waitFor("[1, 2, 3]")) << t.seen();
  typist.line("\x1b[A\r");
  EXPECT_TRUE(t.waitFor("[1, 2, 3]", 2)) << t.seen();
  typist.line("exit\r");
  EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(QuillhostTerminal, TheHistoryIsReadBackInTheNextSession) {
  {
    Terminal first(home.path());
    ASSERT_TRUE(first.ready());
    Typist typist(first);
    typist.line("Quillbank_Hash(\"history\", 1)\r");
    typist.line("quit\r");
    EXPECT_EQ(first.exitStatus(), 0) << first.seen();
  }
  const std::filesystem::path file = home / "state/quillhost/history";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(qbtest::ReadFile(file).find("Quillbank_Hash"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none) << "a history is private";

  Terminal second(home.path());
  ASSERT_TRUE(second.ready());
  Typist typist(second);
  typist.line("\x1b[A\x1b[A\r");  // quit, then the Hash line before it
  EXPECT_TRUE(second.waitFor("666529867")) << second.seen();
  typist.line("exit\r");
  EXPECT_EQ(second.exitStatus(), 0) << second.seen();
}

TEST_F(QuillhostTerminal, TheHistoryKeepsItsLastThousandEntries) {
  // A history file far over the limit, as a long use leaves it.
  std::filesystem::create_directories(home / "state/quillhost");
  std::string lines = "_HiStOrY_V2_\n";
  for (int i = 0; i < 1500; ++i) lines += "[" + std::to_string(i) + "]\n";
  qbtest::WriteFile(home / "state/quillhost/history", lines);
  Terminal t(home.path());
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  typist.line("1\r");
  typist.line("exit\r");
  EXPECT_EQ(t.exitStatus(), 0) << t.seen();
  const auto kept = qbtest::Lines(qbtest::ReadFile(home / "state/quillhost/history"));
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(kept.size(), 1001u);  // the header line and at most 1000 entries
  EXPECT_EQ(kept.back(), "exit");
}

TEST_F(QuillhostTerminal, NoColourWhenNoColorIsSet) {
  Terminal t(home.path(), {{"NO_COLOR", "1"}});
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  typist.line("Quillbank_Nope()\r");
  EXPECT_TRUE(t.waitFor("no such method")) << t.seen();
  EXPECT_EQ(t.seen().find("\033[1;31m"), std::string::npos) << t.seen();
  typist.line("exit\r");
  EXPECT_EQ(t.exitStatus(), 1) << "exit after a failed line: " << t.seen();
}

// Ctrl-D at the continuation prompt ends the session: the entry left open
// does not run, it is reported where its bracket opened, and the status
// is 1. The lines typed after it are not run again as a script's are.
TEST_F(QuillhostTerminal, CtrlDAtTheContinuationPromptReportsTheOpenEntryAndEnds) {
  Terminal t(home.path(), {{"NO_COLOR", "1"}});
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  typist.line("kept = 1\r");
  typist.line("x = [kept,\r");
  typist.more("Quillbank_Hash(\"abc\", 1)\r");
  typist.more("\x04");
  EXPECT_EQ(t.exitStatus(), 1) << t.seen();
  EXPECT_NE(t.seen().find("stdin:2:5: unclosed '[': the input ends before its ']'"), std::string::npos) << t.seen();
  EXPECT_EQ(t.seen().find("891568578"), std::string::npos) << "a line of the open entry ran: " << t.seen();
}

#endif

}  // namespace
