// quillhost at a terminal with keys typed at hasty speed: Ctrl-C while a
// line runs, Ctrl-D typed before the next prompt, the terminal's modes on
// every way out, standard output into a pipe, bytes that are not UTF-8.
// The long line loads a 49 MB data file and hashes it, long enough that a
// key typed 30 ms after Enter arrives while it runs; the tests hold what
// must be true whenever the key arrives, never how long anything takes.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pseudo_terminal.h"

#ifndef _WIN32
#include <memory>
#include <thread>
#include <vector>
#endif

namespace {

#ifdef _WIN32

TEST(QuillhostTerminalKeys, NeedsAPseudoTerminal) { GTEST_SKIP() << "no pseudo-terminal on Windows"; }

#else

using qbtest::Output;
using qbtest::Terminal;
using qbtest::Typist;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class QuillhostTerminalKeys : public testing::Test {
 protected:
  // The data file of the long line, made once: a text of 49,000,000 bytes.
  static void SetUpTestSuite() {
    folder_ = new qbtest::ScratchFolder("long-line");
    const qbtest::Ran made = qbtest::RunCommand(
        {"-e", "x = Quillbank_strReplace(\"aaaaaaaaaa\", \"a\", \"aaaaaaaaaa\")",  //
         "-e", "y = Quillbank_strReplace(x, \"a\", x)",                           //
         "-e", "y = Quillbank_strReplace(y, \"a\", x)",                           //
         "-e", "z = Quillbank_strReplace(y, \"a\", \"Quillbank_Hash of a long text, 50 bytes a piece.\")",
         "-e", "put Quillbank_saveData(\"" + folder_->file("long.qbd") + "\", z)"});
    ASSERT_EQ(made.out, "-- 1\n") << made.err;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // A line that keeps [round, hash] under h, loading and hashing the file.
  static std::string LongLine(int round) {
    return "h = [" + std::to_string(round) + ", Quillbank_Hash(Quillbank_loadData(\"" +
           folder_->file("long.qbd") + "\"), 1)]";
  }

  qbtest::ScratchFolder home;

 private:
  static qbtest::ScratchFolder* folder_;
};

qbtest::ScratchFolder* QuillhostTerminalKeys::folder_ = nullptr;

// The round that `put [x, h]` showed h from: "-- [5, [3, 123]]" is round
// 3, "-- [5, 0]" none yet (0); -1 when the line is not there.
int RoundShown(const std::string& seen, size_t from) {
  const size_t at = seen.find("-- [5, ", from);
  if (at == std::string::npos) return -1;
  if (seen.compare(at + 7, 2, "0]") == 0) return 0;
  if (seen[at + 7] != '[') return -1;
  return std::atoi(seen.c_str() + at + 8);
}

// Ctrl-C 30 ms after Enter of the long line, 20 times in one session: the
// call under way ends, the line's value is dropped ("interrupted": h keeps
// the round before) and the session goes on with its names and with the
// keys typed ahead of the Ctrl-C. When a Ctrl-C comes before the line starts
// to run it is a key at the prompt and the line runs whole: each round
// must be one or the other.
TEST_F(QuillhostTerminalKeys, CtrlCWhileALineRunsDropsItsValueAndKeepsTheSession) {
  Terminal t(home.path());
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  typist.line("x = 5\r");
  typist.line("h = 0\r");
  int kept = 0, interrupted = 0;
  for (int round = 1; round <= 20; ++round) {
    ASSERT_TRUE(t.waitFor("quillhost> ", 2 + round)) << t.seen();
    const size_t from = t.seen().size();
    t.type(LongLine(round) + "\r");
    Pause(30);
    t.type("put [x, h]\r");  // typed ahead: Ctrl-C must not throw it away
    t.type("\x03");
    ASSERT_TRUE(t.waitFor("-- [5, ", round)) << "round " << round << ": " << t.seen().substr(from);
    const bool dropped = t.seen().find("interrupted", from) != std::string::npos;
    if (dropped) {
      ++interrupted;
      EXPECT_NE(t.seen().find("stdin:", from), std::string::npos) << t.seen().substr(from);
    } else {
      kept = round;
    }
    EXPECT_EQ(RoundShown(t.seen(), from), kept)
        << "round " << round << (dropped ? ", interrupted" : ", not interrupted") << ": "
        << t.seen().substr(from);
  }
  // Nearly every round is interrupted; with none, nothing above was shown.
  EXPECT_GT(interrupted, 0) << "no Ctrl-C came while the line ran: " << t.seen();
  RecordProperty("interrupted_rounds", interrupted);
  t.type("exit\r");
  EXPECT_EQ(t.exitStatus(), 0) << "the last line succeeded: " << t.seen();
  EXPECT_TRUE(t.inLineMode());
}

// Ctrl-D 10, 40 and 80 ms after Enter of a quick line and of the long one,
// 20 sessions each, ten at a time: the key waits for the next prompt, where
// it ends the session. Before, the terminal was back in line mode while a
// line ran, and a Ctrl-D typed then was the terminal's end of input, lost
// when the next prompt left line mode.
TEST_F(QuillhostTerminalKeys, CtrlDTypedWhileALineRunsEndsTheSession) {
  struct Ending {
    bool prompt = false;
    bool outOfLineMode = false;  // while the session ran
    int status = -2;
    bool lineModeAfter = false;
  };
  for (const std::string& line : {std::string("put 1"), LongLine(1)}) {
    for (const int ms : {10, 40, 80}) {
      for (int group = 0; group < 2; ++group) {
        std::vector<std::unique_ptr<Terminal>> sessions;
        for (int i = 0; i < 10; ++i)
          sessions.push_back(std::make_unique<Terminal>(home / ("session" + std::to_string(i))));
        std::vector<Ending> endings(sessions.size());
        std::vector<std::thread> typists;
        for (size_t i = 0; i < sessions.size(); ++i)
          typists.emplace_back([&, i] {
            Terminal& t = *sessions[i];
            Ending& e = endings[i];
            if (!t.ready() || !(e.prompt = t.waitFor("quillhost> "))) return;
            e.outOfLineMode = !t.inLineMode();
            t.type(line + "\r");
            Pause(ms);
            t.type("\x04");
            e.status = t.exitStatus();
            e.lineModeAfter = t.inLineMode();
          });
        for (std::thread& typist : typists) typist.join();
        for (size_t i = 0; i < sessions.size(); ++i) {
          const Ending& e = endings[i];
          const std::string what = line.substr(0, 12) + "..., Ctrl-D " + std::to_string(ms) + " ms after Enter: ";
          ASSERT_TRUE(e.prompt) << what << sessions[i]->seen();
          EXPECT_TRUE(e.outOfLineMode) << what;
          EXPECT_EQ(e.status, 0) << what << sessions[i]->seen();
          EXPECT_TRUE(e.lineModeAfter) << what;
        }
      }
    }
  }
}

// Every way out gives the terminal back in line mode with echo, as the
// shell expects it: exit, Ctrl-D, a second Ctrl-C during a line (which
// says so and ends with 130), and a signal that ends the command.
TEST_F(QuillhostTerminalKeys, EveryWayOutRestoresTheTerminal) {
  enum How { kExit, kCtrlD, kCtrlCTwice, kTerminate, kHangUp };
  struct Way {
    const char* name;
    How how;
    int status;
  };
  const Way kWays[] = {
      {"exit", kExit, 0},
      {"Ctrl-D", kCtrlD, 0},
      {"Ctrl-C twice while a line runs", kCtrlCTwice, 130},
      {"SIGTERM while a line runs", kTerminate, 128 + SIGTERM},
      {"SIGHUP while a line runs", kHangUp, 128 + SIGHUP},
  };
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    // Two Ctrl-C that both come before the line runs, or one after it, are
    // keys at a prompt; then the exit typed after them ends the session,
    // and the next try holds what matters.
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
      Terminal t(home.path());
      ASSERT_TRUE(t.ready());
      Typist typist(t);
      typist.line("x = 1\r");
      if (way.how == kExit) typist.line("exit\r");
      if (way.how == kCtrlD) typist.line("\x04");
      if (way.how >= kCtrlCTwice) {
        typist.line(LongLine(1) + "\r");
        Pause(30);
      }
      if (way.how == kCtrlCTwice) {
        t.type("\x03");
        Pause(30);
        t.type("\x03" "exit\r");
      }
      if (way.how == kTerminate || way.how == kHangUp) kill(t.pid(), way.how == kTerminate ? SIGTERM : SIGHUP);
      const int status = t.exitStatus();
      if (way.how == kCtrlCTwice && (status == 0 || status == 1)) continue;
      shown = true;
      EXPECT_EQ(status, way.status) << t.seen();
      if (way.how == kCtrlCTwice) {
        EXPECT_NE(t.seen().find("Ctrl-C again while the line ran: the session ends"), std::string::npos) << t.seen();
      }
      EXPECT_TRUE(t.inLineMode()) << t.seen();
    }
    EXPECT_TRUE(shown) << "no try had both Ctrl-C while the line ran";
  }
}

// quillhost | cat and quillhost | tee log at a terminal: the prompt, the
// banner and the line as typed on the terminal, editing keys working
// (Ctrl-D ends), the values alone into the pipe.
TEST_F(QuillhostTerminalKeys, StandardOutputIntoAPipeKeepsTheSessionInteractive) {
  for (const Output output : {Output::kCat, Output::kPipe}) {
    SCOPED_TRACE(output == Output::kCat ? "quillhost | cat" : "quillhost | tee log");
    Terminal t(home.path(), {}, output);
    ASSERT_TRUE(t.ready());
    Typist typist(t);
    typist.line("put Quillbank_toUpper(\"żółw\")\r");
    if (output == Output::kCat) {
      EXPECT_TRUE(t.waitFor("-- \"ŻÓŁW\"")) << t.seen();
    }
    typist.line("Quillbank_Hsh\x7F\x7F" "ash(\"abc\", 1)\r");  // Backspace edits the line
    if (output == Output::kCat) {
      EXPECT_TRUE(t.waitFor("891568578")) << t.seen();
    }
    typist.line("\x04");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
    EXPECT_NE(t.seen().find("type help, end with exit or Ctrl-D"), std::string::npos) << t.seen();
    EXPECT_NE(t.seen().find("put Quillbank_toUpper(\"żółw\")"), std::string::npos) << "the echo: " << t.seen();
    if (output == Output::kPipe) {
      EXPECT_EQ(t.piped(), "-- \"ŻÓŁW\"\n891568578\n");
    }
    EXPECT_TRUE(t.inLineMode());
  }
}

// Bytes that are not UTF-8, typed: the error that the same line gives from
// a pipe, a broken sequence as well as a lone byte, and again when the line
// comes back from the history.
TEST_F(QuillhostTerminalKeys, TypedBytesThatAreNotUtf8GiveThePipesError) {
  const std::string lone = "put \"a\xFF" "b\"", broken = "put \"a\xC4x\"";
  const qbtest::Ran piped = qbtest::RunCommand({}, lone + "\n" + broken + "\n");
  const std::vector<std::string> errors = qbtest::Lines(piped.err);
  ASSERT_EQ(errors.size(), 2u) << piped.err;
  ASSERT_NE(errors[0].find("not UTF-8"), std::string::npos) << piped.err;

  Terminal t(home.path(), {{"NO_COLOR", "1"}});
  ASSERT_TRUE(t.ready());
  Typist typist(t);
  typist.line(lone + "\r");
  EXPECT_TRUE(t.waitFor(errors[0])) << t.seen();
  typist.line(broken + "\r");
  EXPECT_TRUE(t.waitFor(errors[1])) << t.seen();
  typist.line("\x1b[A\x1b[A\r");  // the lone byte's line from the history
  EXPECT_TRUE(t.waitFor("stdin:3:7: bytes that are not UTF-8")) << t.seen();
  typist.line("put \"zażółć\"\r");
  EXPECT_TRUE(t.waitFor("-- \"zażółć\"")) << t.seen();
  typist.line("exit\r");
  EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

#endif

}  // namespace
