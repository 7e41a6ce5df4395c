// Reading lines at a terminal: a prompt, line editing, Tab completion and a
// history kept between sessions (libedit), Ctrl-C dropping the line being
// typed. Without libedit (and in quillhost.exe) a plain prompt that still
// takes Ctrl-C the same way.
//
// With libedit the terminal is out of line mode from the reader's start to
// its end, while lines run too, so that every key typed reaches the editor:
// keys typed while a line runs wait for the next prompt (Ctrl-D included),
// and only Ctrl-C, Ctrl-\ and Ctrl-Z keep their meaning then (Ctrl-C is
// cli/interrupt.h's). The terminal's modes come back on every way out: the
// reader's end, a second Ctrl-C, and a signal that ends the command.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillhost {

enum class Typed {
  kLine,       // a line, without its line feed
  kCancelled,  // Ctrl-C: the line (and the entry it continued) is dropped
  kEnd,        // Ctrl-D on an empty line, or the end of input
};

// What Tab may complete a word to: `before` is the line before the word,
// `continuing` says the line goes on an entry begun on an earlier one.
using Completer = std::function<std::vector<std::string>(std::string_view word, std::string_view before,
                                                         bool continuing)>;

class TerminalReader {
 public:
  // historyFile empty: no history is read or kept. Standard input is the
  // terminal; what the terminal shows (prompts, the line as typed) goes to
  // screen(), values still go to standard output.
  TerminalReader(Completer complete, std::string historyFile);
  ~TerminalReader();
  TerminalReader(const TerminalReader&) = delete;
  TerminalReader& operator=(const TerminalReader&) = delete;

  // Shows `prompt` and reads one line (UTF-8). continuing: the line goes on
  // an entry begun before (Tab then offers no commands).
  Typed read(const char* prompt, bool continuing, std::string* line);
  // Keeps an entry that ran in the history (and in its file), as one: an
  // entry of several lines comes back whole.
  void remember(const std::string& entry);

  // Where the terminal's own text goes: standard output when it is the
  // terminal, else the terminal itself (standard output is a pipe, as in
  // `quillhost | tee log`), so that no prompt goes into the pipe.
  std::FILE* screen() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The history file: $XDG_STATE_HOME/quillhost/history, or else
// ~/.local/state/quillhost/history (%LOCALAPPDATA%\quillhost\history on
// Windows); its folder is made when missing. Empty when there is no home.
std::string HistoryFile();

// Entries kept in the history (an entry of several lines is one), oldest
// dropped first.
inline constexpr int kHistoryLength = 1000;

}  // namespace quillhost
