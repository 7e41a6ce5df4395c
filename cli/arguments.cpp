// The options of quillhost, each written once: its names, its value, what
// --help says of it with an example, and what it sets.
#include "cli/arguments.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "cli/terminal.h"

namespace quillhost {

namespace {

// A count of --entries: a whole number from 1 up; 0 for anything else,
// which the command refuses.
uint64_t EntryCount(const std::string& text) {
  // Eighteen digits at most: the largest such number, 999999999999999999, is far below the limit
  // of 64 bits, so the loop below needs no overflow check. Leading zeros count towards the
  // eighteen. A sign or a blank is no digit and gives 0, as the text "0" itself does.
  if (text.empty() || text.size() > 18) return 0;
  uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    // "20" is 2 after the first digit and 2 * 10 + 0 = 20 after the second.
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// Checking the method reference's examples, as the files stand beside the
// command: the source tree's docs/, or the release zip's methods.txt.
#ifdef _WIN32
#define QH_CHECK_EXAMPLE "quillhost.exe --check --markdown methods.txt"
#else
#define QH_CHECK_EXAMPLE "quillhost --check docs/methods.md"
#endif

// One row of the table. ParseArguments reads `names`, `value` and `set`; UsageText reads the four
// texts. An empty `value` is also what tells the parser that the option takes none.
struct Option {
  // Several names are parted by exactly ", ", which is what Names splits at.
  std::string_view names;    // "-h, --help": each name parsed, all shown
  std::string_view value;    // the value's name in --help ("PATH"), empty for none
  std::string_view says;     // lines of --help after the names
  std::string_view example;  // a command line, shown under the text; may be empty
  // A plain function pointer, so the rows are lambdas without captures and the table can be
  // constexpr. An option without a value is called with an empty string.
  void (*set)(Arguments& a, const std::string& value);
};

// The order here is the order in --help. A new row is all that parsing and --help need, as both
// walk this table. Texts end without a newline, since UsageText adds it, and a figure in braces is
// filled in by WithFigures. Examples are written for a POSIX shell, with single quotes; Example
// turns them into the cmd.exe form on Windows.
constexpr Option kOptions[] = {
    {"-e", "EXPR", "a line to run; -e lines count as lines 1, 2, ... in errors", "",
     [](Arguments& a, const std::string& v) { a.expressions.push_back(v); }},
    {"--library", "PATH",
     "the plug-in file to load (default: Quillbank beside quillhost); a bare\n"
     "name is the file of that name in the current folder",
     "quillhost --library build/dev/Quillbank.so -e 'Quillbank_GetVersion()'",
     [](Arguments& a, const std::string& v) { a.library = v; }},
    {"--check", "",
     "runs FILE and holds each `-- value` line right after a put,\n"
     "as a value, against what the put printed ([1,2] is [1, 2]);\n"
     "FILE:LINE: for each one missed or not a value (a comment\n"
     "there needs a blank line before it), then how many were met,\n"
     "missed and not values; exit status 1 unless all were met",
     QH_CHECK_EXAMPLE,
     [](Arguments& a, const std::string&) { a.checkAsked = true; }},
    {"--markdown", "",
     "FILE is Markdown whatever its name, as a .md file is: only\n"
     "its ``` code blocks run (not ```text or ```sh blocks)",
     "quillhost --check --markdown NOTES.txt", [](Arguments& a, const std::string&) { a.markdown = true; }},
    {"--echo", "",
     "prints each line (after \"quillhost> \") before its output,\n"
     "comments too: a script reads as a transcript",
     "quillhost --echo examples/tour.qh", [](Arguments& a, const std::string&) { a.echo = true; }},
    {"--encoding", "NAME",
#ifdef _WIN32
     "FILE or piped lines are in NAME, not UTF-8 (a Windows code page:\n"
     "windows-1250, cp852, 1252); a FILE\n"
#else
     "FILE or piped lines are in NAME, not UTF-8 (any iconv name;\n"
     "quillhost.exe takes Windows code pages: windows-1250, cp852); a FILE\n"
#endif
     "that starts with a byte-order mark (UTF-8, UTF-16 as Notepad's Unicode)\n"
     "is read as the mark says",
     "quillhost --encoding windows-1250 old-script.qh",
     [](Arguments& a, const std::string& v) { a.encoding = v; }},
    {"--raw", "",
     "no code-page conversion: bytes go to the plug-in as typed and\n"
     "every byte outside 0x20-0x7E prints as \\xHH",
     "quillhost --raw -e 'Quillbank_toLower(\"\\xA3\\xD3D\\x8F\")'   prints \"\\xB3\\xF3d\\x9F\"",
     [](Arguments& a, const std::string&) { a.options.raw = true; }},
    {"--info", "", "prints the class info records and the registered \"msgTable\" text",
     "quillhost --info", [](Arguments& a, const std::string&) { a.info = true; }},
    {"--keep-going", "", "FILE: run every line even after an error", "quillhost --keep-going examples/tour.qh",
     [](Arguments& a, const std::string&) { a.keepGoing = true; }},
    {"--why", "",
     "a note on standard error, after the value, when\n"
     "Quillbank_loadData gives VOID or Quillbank_saveData 0, saying\n"
     "why (always at a terminal; never elsewhere without --why)",
     "quillhost --why -e 'Quillbank_loadData(\"missing.qbd\")'",
     [](Arguments& a, const std::string&) { a.options.why = true; }},
    {"--hex", "", "dump: each entry's bytes too, 16 a row with their file offsets", "",
     [](Arguments& a, const std::string&) { a.dump.hex = true; }},
    {"--full", "",
     "dump: texts and containers whole (else texts over {text limit} characters are cut,\n"
     "and containers after their first {entries} entries)",
     "", [](Arguments& a, const std::string&) { a.dump.full = true; }},
    {"--entries", "N", "dump: the entries shown of each container (default {entries})", "quillhost dump --entries 20 saved.dat",
     [](Arguments& a, const std::string& v) { a.dump.entries = EntryCount(v); }},
    {"--version", "", "the versions of quillhost and of the plug-in it loads, and the\n"
     "processor tier its kernels run at (QUILLBANK_CPU)", "",
     [](Arguments& a, const std::string&) { a.version = true; }},
    {"-h, --help", "", "this text", "", [](Arguments& a, const std::string&) { a.help = true; }},
};

// Whether `arg` is one of the comma-separated `names`.
bool Names(std::string_view names, std::string_view arg) {
  // Only a whole name matches, so "--he" is not taken for "--help". For "-h, --help" the first
  // round compares characters 0 to 2 and moves on to 4, the second compares 4 to 10 and moves on
  // to 12, which is past the end and stops the loop.
  for (size_t at = 0; at <= names.size();) {
    size_t end = names.find(", ", at);
    if (end == std::string_view::npos) end = names.size();
    if (names.substr(at, end - at) == arg) return true;
    at = end + 2;
  }
  return false;
}

#ifndef _WIN32
// The last line is the heading of the options because UsageText appends the rows of kOptions
// straight after it. The --check example is joined in as a literal, so it is the same text that
// the option's own row shows.
const char kForms[] =
    "Usage: quillhost [OPTION]... [-e EXPR]... | FILE | dump [--hex] [--full] [--entries N] FILE|-\n"
    "Runs script lines against the Quillbank plug-in in the stand-in host and\n"
    "prints each value in list notation on a line of its own.\n"
    "\n"
    "Forms:\n"
    "  quillhost -e EXPR [-e EXPR]...   runs each EXPR as a line (repeatable)\n"
    "      quillhost -e 'Quillbank_toUpper(\"zażółć\")'      prints \"ZAŻÓŁĆ\"\n"
    "  quillhost FILE                   runs FILE, one line each; stops at the\n"
    "                                   first error (FILE:LINE:COLUMN) unless --keep-going\n"
    "      quillhost examples/tour.qh\n"
    "  quillhost --check FILE           runs FILE and compares its put lines with the\n"
    "                                   -- value lines after them; of a .md FILE, the\n"
    "                                   lines of its ``` code blocks\n"
    "      " QH_CHECK_EXAMPLE "\n"
    "  quillhost                        reads lines from standard input; at a terminal:\n"
    "                                   prompt, line editing, Tab completion, history\n"
    "      echo 'Quillbank_Hash(\"abc\", 1)' | quillhost\n"
    "  quillhost dump FILE              what loading a data file gives (its value, or VOID\n"
    "                                   and the first fault), then the file field by field\n"
    "                                   and entry by entry; exit 0 when it loads; - reads\n"
    "                                   standard input\n"
    "      quillhost dump saved.dat\n"
    "\n"
    "Options:\n";

// Follows the section on lines, as the end of the help. {history} stays a placeholder until
// WithFigures runs over the finished text.
const char kEnd[] =
    "An open bracket or string goes on over the next lines. One still open where a\n"
    "FILE ends is an error where it opened; with --keep-going the lines after that\n"
    "line run again as entries of their own.\n"
    "Values: VOID 42 2.5 \"text\" \"\\t\\n\\r\\x8C\" #sym [1, 2] [#a: 1] [:] point(1, 2)\n"
    "        rect(1, 2, 3, 4) record4(\"0A0B0C0D\"); texts are UTF-8 on the terminal,\n"
    "        Windows-1250 in the host.\n"
    "\n"
    "At a terminal: Tab completes names, Ctrl-C drops the line being typed, or the\n"
    "value of the line that runs once its call ends (a second Ctrl-C then ends with\n"
    "status 130), Ctrl-D on an empty line ends; the history is kept in\n"
    "$XDG_STATE_HOME/quillhost/history (or ~/.local/state/quillhost/history), its\n"
    "last {history} entries.\n"
    "Colours only on a terminal, and never when NO_COLOR is set.\n"
    "\n"
    "Exit status: 0 success, 1 an expression, a file or the plug-in failed (or --check\n"
    "met not every expectation, or found none), 2 wrong usage.\n"
    "For -e, FILE and piped lines, 1 when any line failed; at a terminal, 1 when the\n"
    "last line before Ctrl-D or exit failed (earlier mistakes were already shown).\n";
#else
// quillhost.exe's own: cmd.exe's quoting, the files of the release zip, the
// console's keys.
const char kForms[] =
    "Usage: quillhost.exe [OPTION]... [-e EXPR]... | FILE | dump [--hex] [--full] [--entries N] FILE|-\n"
    "Runs script lines against the Quillbank plug-in (Quillbank.x32 beside\n"
    "quillhost.exe) in the stand-in host and prints each value in list notation\n"
    "on a line of its own. At cmd.exe an argument with blanks or quotes goes in\n"
    "double quotes, and each double quote inside it as \\\"; in a .bat file each %\n"
    "is written %%.\n"
    "\n"
    "Forms:\n"
    "  quillhost.exe -e EXPR [-e EXPR]...   runs each EXPR as a line (repeatable)\n"
    "      quillhost.exe -e \"Quillbank_toUpper(\\\"zażółć\\\")\"      prints \"ZAŻÓŁĆ\"\n"
    "  quillhost.exe FILE               runs FILE, one line each; stops at the\n"
    "                                   first error (FILE:LINE:COLUMN) unless --keep-going\n"
    "      quillhost.exe my-script.qh\n"
    "  quillhost.exe --check FILE       runs FILE and compares its put lines with the\n"
    "                                   -- value lines after them\n"
    "  quillhost.exe                    reads lines from standard input; at the console:\n"
    "                                   a prompt\n"
    "      echo Quillbank_Hash(\"abc\", 1) | quillhost.exe\n"
    "  quillhost.exe dump FILE          what loading a data file gives (its value, or VOID\n"
    "                                   and the first fault), then the file field by field\n"
    "                                   and entry by entry; exit 0 when it loads; - reads\n"
    "                                   standard input\n"
    "      quillhost.exe dump saved.dat\n"
    "\n"
    "Options (/? is --help too):\n";

// Has no {history} figure to fill in; WithFigures leaves a text without placeholders as it is.
const char kEnd[] =
    "An open bracket or string goes on over the next lines.\n"
    "Values: VOID 42 2.5 \"text\" \"\\t\\n\\r\\x8C\" #sym [1, 2] [#a: 1] [:] point(1, 2)\n"
    "        rect(1, 2, 3, 4) record4(\"0A0B0C0D\"); texts are UTF-8 in files and pipes,\n"
    "        letters at the console, Windows-1250 in the host.\n"
    "\n"
    "At the console: Ctrl-C drops the line being typed, Ctrl-Z and Enter on an\n"
    "empty line ends; no line editing beyond the console's own, no history file.\n"
    "Colours only at a console that shows them, and never when NO_COLOR is set.\n"
    "\n"
    "Exit status: 0 success, 1 an expression, a file or the plug-in failed (or --check\n"
    "found a difference), 2 wrong usage.\n"
    "For -e, FILE and piped lines, 1 when any line failed; at the console, 1 when the\n"
    "last line before Ctrl-Z or exit failed (earlier mistakes were already shown).\n";
#endif

// Used both for padding the names and for indenting the continuation lines, so the two stay
// aligned. The lines written by hand in UsageText ("EXPR", "NAME = EXPR", "-- text") carry their
// own blanks up to the same column and must be changed along with it.
constexpr size_t kColumn = 19;  // where the options' texts start

// The texts above with each {name} in them replaced by the figure the
// command works by, so that --help says what the constant says.
std::string WithFigures(std::string text) {
  // The default of --entries is read from a freshly made DumpOptions, so changing it there changes
  // the help too. Values are brought to one type, uint64_t, to share the array.
  const std::pair<std::string_view, uint64_t> figures[] = {
      {"{entries}", DumpOptions{}.entries},  // dump's default --entries
      {"{text limit}", kDumpTextLimit},
      {"{history}", static_cast<uint64_t>(kHistoryLength)},
  };
  // Each search goes on behind the figure just put in, so inserted text is never searched again. A
  // placeholder may occur more than once: {entries} stands in the texts of both --full and
  // --entries.
  for (const auto& [name, value] : figures) {
    const std::string figure = std::to_string(value);
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + figure.size()))
      text.replace(at, name.size(), figure);
  }
  return text;
}

// Text whose lines after the first start at column `indent`.
std::string Indented(std::string_view text, size_t indent) {
  // The blanks follow every newline, so a text that ended in one would leave a line of blanks
  // behind it.
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

// An example of the table as it is typed where the command runs: at
// cmd.exe, quillhost.exe with its argument in double quotes (a double quote
// inside as \", the backslashes before it doubled, as the C runtime splits
// a command line) and the files the release zip and a user have.
std::string Example(std::string_view example) {
#ifdef _WIN32
  // The text '…toLower("\xA3")' comes out as "…toLower(\"\xA3\")": the single quotes become double
  // ones and the inner double quotes gain a backslash. What stands after the closing quote, such
  // as the printed result in the --raw example, keeps its quotes as they are.
  std::string out;
  bool quoted = false;
  size_t backslashes = 0;
  for (const char c : example) {
    // Single quotes only mark where the argument begins and ends, so each one flips the state and
    // is written as a double quote.
    if (c == '\'') {
      quoted = !quoted;
      out += '"';
    } else if (quoted && c == '"') {
      // The backslashes before the quote are already in `out`, so adding as many again doubles
      // them, and one more escapes the quote. With one backslash before it, \" becomes \\\".
      out.append(backslashes + 1, '\\');
      out += c;
    } else {
      out += c;
    }
    // Counts only the unbroken run of backslashes directly before the next character; anything
    // else sets it back to 0. Backslashes with no quote after them, as in \xA3, are therefore left
    // single.
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  // The blank after "quillhost" is part of the match: it keeps an example that already says
  // "quillhost.exe" from getting the ending twice.
  static const std::pair<std::string_view, std::string_view> kFiles[] = {
      {"quillhost ", "quillhost.exe "},
      {"build/dev/Quillbank.so", "other\\Quillbank.x32"},
      {"examples/tour.qh", "my-script.qh"}};
  // Searching resumes behind the replacement, so a replacement is not matched again by the same
  // pair.
  for (const auto& [from, to] : kFiles)
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  return out;
#else
  return std::string(example);
#endif
}

}  // namespace

// Goes through the arguments once, from left to right, so options and positional arguments may be
// mixed. *out is added to, not cleared, and on false it holds whatever was set before the faulty
// argument. A repeated option with a single value keeps the last one, while -e lines add up.
bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error) {
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is positional because dump takes it for standard input. An empty argument is
    // tested before a[0] is looked at and is kept as positional too.
    if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
      out->positional.push_back(a);
      continue;
    }
    // The first "--" is dropped and makes everything after it positional, even names that start
    // with a dash. A second "--" is then positional itself, as the test above comes first.
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    // Only long names are split: "--entries=20" gives the name "--entries" and the value "20",
    // while "-e=1" is looked up whole and refused as unknown. The first '=' is the one that
    // splits, so the value may hold others. Without one, substr with npos takes the whole
    // argument.
    const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    const std::string name = a.substr(0, equals);
    const Option* found = nullptr;
    for (const Option& o : kOptions)
      if (Names(o.names, name)) found = &o;
    // An option that takes no value is refused when it is given one, so "--raw=1", and even
    // "--raw=", counts as unknown.
    if (found == nullptr || (found->value.empty() && equals != std::string::npos)) {
      *error = "unknown option '" + a + "'";
      return false;
    }
    std::string value;
    // "--library=" sets an empty value; it does not reach for the next argument.
    if (equals != std::string::npos) {
      value = a.substr(equals + 1);
    } else if (!found->value.empty()) {
      if (i + 1 >= args.size()) {
        *error = name + " needs its " + std::string(found->value);
        return false;
      }
      // The next argument is taken as it is, even when it starts with a dash, so an expression
      // such as -1 can follow -e. Advancing `i` keeps it from being parsed again as an option.
      value = args[++i];
    }
    found->set(*out, value);
  }
  // --check is a way to run FILE, so it stands anywhere: FILE is the
  // script among the other arguments.
  if (out->checkAsked && (out->positional.empty() || out->positional[0] != "dump")) {
    if (out->positional.empty()) {
      *error = "--check needs its FILE";
      return false;
    }
    // FILE moves out of the positional arguments into `check`, so it is not seen as a script to
    // run as well; others that were given stay behind. When the first positional argument is
    // "dump", nothing is moved: `check` stays empty and only `checkAsked` tells of the option.
    out->check = out->positional[0];
    out->positional.erase(out->positional.begin());
  }
  return true;
}

// Builds the help in reading order: forms, options from the table, lines, then the closing text.
// The figures are filled in last, over the whole, because placeholders stand both in the rows of
// the table and in the closing text.
std::string UsageText() {
  std::string text = kForms;
  for (const Option& o : kOptions) {
    std::string line = "  " + std::string(o.names);
    if (!o.value.empty()) line += " " + std::string(o.value);
    // Pads to the column but leaves at least one blank. "  --encoding NAME" has 17 characters and
    // gets two blanks; a name that reached past the column would still be parted from its text,
    // only out of line.
    line.resize(std::max(line.size() + 1, kColumn), ' ');
    text += line + Indented(o.says, kColumn) + "\n";
    if (!o.example.empty()) text += "      " + Example(o.example) + "\n";
  }
  text += "\nLines:\n";
  text += "  EXPR             prints the value            Quillbank_GetVersion()\n";
  text += "  NAME = EXPR      keeps the value under NAME  s = \"gęś\"\n";
  // The session supplies the lines for its own commands, so they are not repeated here.
  text += Session::CommandLines(kColumn - 2);
  text += "  -- text          a comment (also after a line)\n";
  return WithFigures(text + kEnd);
}

}  // namespace quillhost
