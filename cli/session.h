// One quillhost run: the stand-in host, the plug-in loaded into it, the
// values kept under names, and the line language on top of list notation:
// EXPR, put EXPR, NAME = EXPR, help, interface, exit, and -- comments.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/boundary.h"
#include "hostsim/host.h"
#include "hostsim/notation.h"

namespace quillhost {

struct Options {
  bool raw = false;     // no code-page conversion; every byte outside 0x20-0x7E as \xHH
  bool colour = false;  // error lines in colour (only for a terminal)
  bool why = false;     // a note on err when a load gives VOID or a save 0 (cli/why.h)
  bool silent = false;  // values are not printed (--check compares them instead)
};

// Where an entry's first line stands: "tour.qh" and 3, "-e" and 2. Errors
// name the line of the entry they are on: SOURCE:LINE:COLUMN.
struct Place {
  std::string source;
  size_t line = 1;
};

// An entry read as the reader will see it, a piece at a time (each piece
// follows the one before): strings, whose \" and \\ do not end them,
// brackets, and comments ("--" outside a string, up to the line's end).
// Reading an entry line by line costs what reading it whole does.
class EntryScan {
 public:
  // Reads `more`; calls comment(begin, end) for each comment in it, with
  // offsets from the start of the entry (one that goes on past `more` is
  // told up to its end).
  void read(std::string_view more, const std::function<void(size_t, size_t)>& comment = {});
  // Whether a string or a bracket is open, so that the entry goes on.
  bool open() const;
  // Where what is open starts: the open brackets, outermost first, then
  // the open string's quote; empty when nothing is.
  std::vector<size_t> openings() const;

 private:
  size_t at_ = 0;                               // bytes read so far
  size_t stringAt_ = std::string_view::npos;    // the open string's quote
  size_t commentAt_ = std::string_view::npos;   // the comment going on
  bool escaped_ = false;                        // a backslash in the string came last
  bool dash_ = false;                           // a '-' outside strings came last
  bool closedTooMany_ = false;
  std::vector<size_t> brackets_;                // the open brackets, outermost first
};

class Session : private hostsim::NameResolver {
 public:
  Session(const Options& options, std::FILE* out, std::FILE* err);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads and starts the plug-in file; false with one line on err.
  bool load(const std::string& path);
  hostsim::Host& host() { return host_; }
  hostsim::Plugin* plugin() { return plugin_.get(); }

  // Runs one entry: a line, or the lines of one value whose brackets or
  // string go on over several (UTF-8, or bytes with raw). An error prints
  // "SOURCE:LINE:COLUMN: message" on err and answers false, and nothing else
  // is printed for the entry. `exit` and `quit` answer true and end the
  // session (see ended).
  bool runLine(std::string_view text, const Place& where);

  // Whether `text` leaves a string or a bracket open, so that the entry
  // goes on with the next line. Comments (-- outside a string) end at the
  // line's end.
  static bool NeedsMore(std::string_view text);

  // What Tab may complete `word` to, `before` being the line before it:
  // method names (with their "("), names kept so far, and, when the word
  // starts the first line of an entry, the commands; after `help `, what
  // help takes (bare names).
  std::vector<std::string> completions(std::string_view word, std::string_view before,
                                       bool continuing) const;

  // Whether `word` is a command of the line language (exit, help, ...).
  static bool IsCommand(std::string_view word);
  // The commands as help lists them, one a line, their text from column
  // `width` + 2 on.
  static std::string CommandLines(size_t width);

  // What the last entry printed when it was a put: its "-- value" line (no
  // line feed), or empty when it failed; nullopt when it was no put.
  const std::optional<std::string>& lastPut() const { return lastPut_; }
  // A value as an expectation line writes it (`"ab"`, `[1,2]`, `1.00`; a
  // trailing comment allowed): *printed is how a put prints that value
  // (`"ab"`, `[1, 2]`, `1.0`), so two texts of one value compare equal.
  // Literals only: no names or calls. False with *error for text that is no
  // value.
  bool readValue(std::string_view text, std::string* printed, std::string* error);
  // The message of the last error (without its place).
  const std::string& lastError() const { return lastError_; }

  // An error that no line of the language made (a line the script's
  // encoding cannot read): "SOURCE:LINE:COLUMN: message" on err, in colour
  // when the options say so.
  void report(const Place& where, size_t column, const std::string& message);

  // True once an `exit` or `quit` line ran.
  bool ended() const { return ended_; }

  // The registered method table text, as the terminal shows it.
  std::string methodTable() const;
  // The class info records and the method table, for --info.
  bool printInfo();

  // The host's end: names released, the plug-in stopped and checked; false
  // with a line on err when the plug-in did not shut down cleanly.
  bool finish();

  // Text from the host's code page to what the terminal shows.
  std::string shown(std::string_view hostBytes) const;

 private:
  bool value(std::string_view name, hostsim::HostValue* out, std::string* error) override;
  bool call(std::string_view name, const std::vector<hostsim::HostValue>& args,
            hostsim::HostValue* out, std::string* error) override;
  std::string where(size_t offset) const override;
  // An error at byte `offset` of the entry being run: *message is UTF-8, or
  // host text with hostText (shown as the terminal shows texts).
  void fail(size_t offset, const std::string& message, bool hostText);
  // The registered line of a method ("* Quillbank_Trim  string Source, ..."),
  // as the terminal shows it; empty when there is none.
  std::string registeredLine(std::string_view method) const;
  // Line and column (both from 1) of byte `offset` of the entry being run.
  std::pair<size_t, size_t> placeOf(size_t offset) const;
  void showNotes();  // the entry's --why notes, after its value line

  // The entry as host bytes in bytes_, comments blanked; false with the
  // error reported when a character has no place in the code page.
  bool toHostBytes(std::string_view line);
  // The expression in bytes_[begin, end) into *v; false with the error reported.
  bool evaluate(size_t begin, size_t end, hostsim::HostValue* v);
  // After Ctrl-C (cli/interrupt.h) the entry's value v is released and
  // the entry fails with "interrupted"; answers whether it was.
  bool dropIfInterrupted(hostsim::HostValue v);
  // Prints `lead` and v, releases v, then the notes.
  bool print(hostsim::HostValue v, std::string_view lead);
  // NAME = EXPR: the expression in bytes_[exprBegin, end) kept under name.
  bool keep(std::string_view name, size_t begin, size_t exprBegin, size_t end);

  // A command of the line language: its word, its argument ("" for none,
  // "EXPR", "NAME"), what help says of it, and what runs it (with the rest
  // of the entry and where that starts in bytes_). kCommands is the one list
  // of them: dispatch, the reserved names, completion and help read it.
  struct Command {
    std::string_view name;
    std::string_view argument;
    std::string_view says;
    bool (Session::*run)(std::string_view rest, size_t at);
    std::string_view alias = {};  // another word for it
    bool names(std::string_view word) const { return word == name || (!alias.empty() && word == alias); }
  };
  static const Command kCommands[];
  bool runPut(std::string_view rest, size_t at);
  bool runHelp(std::string_view rest, size_t at);
  bool runInterface(std::string_view rest, size_t at);
  bool runExit(std::string_view rest, size_t at);

  Options options_;
  std::FILE* out_;
  std::FILE* err_;
  hostsim::Host host_;
  std::unique_ptr<hostsim::Plugin> plugin_;
  std::map<std::string, hostsim::HostValue, std::less<>> names_;
  bool ended_ = false;
  std::vector<std::string> notes_;  // --why notes of the entry's calls, shown after its value

  // The entry being run: its place, its text as typed and as host bytes,
  // and where the expression being read starts in those bytes.
  Place place_;
  std::string bytes_;
  size_t exprBegin_ = 0;
  std::optional<std::string> lastPut_;
  std::string lastError_;
};

// The help text of the line language (the `help` command).
std::string LineHelp();

}  // namespace quillhost
