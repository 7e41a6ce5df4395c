// quillhost: the stand-in host as a command. Loads a plug-in file through
// its exports, as the host does, and runs script lines against it: from -e
// arguments, a file, standard input, or an interactive terminal.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "cli/codepage.h"
#include "cli/dump.h"
#include "cli/session.h"
#include "cli/terminal.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using quillhost::Options;
using quillhost::ScriptEncoding;
using quillhost::Session;
using quillhost::TerminalReader;
using quillhost::Typed;
using quillhost::HistoryFile;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // an expression, a file or the plug-in failed
constexpr int kExitUsage = 2;   // wrong usage

const char kUsage[] =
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
    "  quillhost                        reads lines from standard input; at a terminal:\n"
    "                                   prompt, line editing, Tab completion, history\n"
    "      echo 'Quillbank_Hash(\"abc\", 1)' | quillhost\n"
    "  quillhost dump FILE              what loading a data file gives (its value, or VOID\n"
    "                                   and the first fault), then the file field by field\n"
    "                                   and entry by entry; exit 0 when it loads; - reads\n"
    "                                   standard input\n"
    "      quillhost dump saved.dat\n"
    "\n"
    "Options:\n"
    "  -e EXPR          a line to run; -e lines count as lines 1, 2, ... in errors\n"
    "  --library PATH   the plug-in file to load (default: Quillbank beside quillhost)\n"
    "      quillhost --library build/dev/Quillbank.so -e 'Quillbank_GetVersion()'\n"
    "  --echo           prints each line (after \"quillhost> \") before its output:\n"
    "                   a script reads as a transcript\n"
    "      quillhost --echo examples/tour.qh\n"
    "  --encoding NAME  FILE or piped lines are in NAME, not UTF-8 (any iconv name;\n"
    "                   quillhost.exe takes Windows code pages: windows-1250, cp852)\n"
    "      quillhost --encoding windows-1250 old-script.qh\n"
    "  --raw            no code-page conversion: bytes go to the plug-in as typed and\n"
    "                   every byte outside 0x20-0x7E prints as \\xHH\n"
    "      quillhost --raw -e 'Quillbank_toLower(\"\\xA3\\xD3D\\x8F\")'   prints \"\\xB3\\xF3d\\x9F\"\n"
    "  --info           prints the class info records and the registered \"msgTable\" text\n"
    "      quillhost --info\n"
    "  --keep-going     FILE: run every line even after an error\n"
    "      quillhost --keep-going examples/tour.qh\n"
    "  --why            a note on standard error, after the value, when\n"
    "                   Quillbank_loadData gives VOID or Quillbank_saveData 0, saying\n"
    "                   why (always at a terminal; never elsewhere without --why)\n"
    "      quillhost --why -e 'Quillbank_loadData(\"missing.qbd\")'\n"
    "  --hex            dump: each entry's bytes too, 16 a row with their file offsets\n"
    "  --full           dump: texts and containers whole (else texts over 80 characters\n"
    "                   are cut, and containers after their first 1000 entries)\n"
    "  --entries N      dump: the entries shown of each container (default 1000)\n"
    "  --version        the versions of quillhost and of the plug-in it loads\n"
    "  -h, --help       this text\n"
    "\n"
    "Lines:\n"
    "  EXPR             prints the value            Quillbank_GetVersion()\n"
    "  put EXPR         prints \"-- \" and the value  put Quillbank_Trim(\"  a \", \" \")\n"
    "  NAME = EXPR      keeps the value under NAME  s = \"gęś\"\n"
    "  interface        the registered method table\n"
    "  help             the notation, the commands and the methods\n"
    "  help NAME        the reference entry of method NAME\n"
    "  exit, quit       ends the session\n"
    "  -- text          a comment (also after a line)\n"
    "An open bracket or string goes on over the next lines.\n"
    "Values: VOID 42 2.5 \"text\" \"\\t\\n\\r\\x8C\" #sym [1, 2] [#a: 1] [:] point(1, 2)\n"
    "        rect(1, 2, 3, 4) record4(\"0A0B0C0D\"); texts are UTF-8 on the terminal,\n"
    "        Windows-1250 in the host.\n"
    "\n"
    "At a terminal: Tab completes names, Ctrl-C drops the line being typed, Ctrl-D on\n"
    "an empty line ends; the history is kept in $XDG_STATE_HOME/quillhost/history\n"
    "(or ~/.local/state/quillhost/history), its last 1000 lines.\n"
    "Colours only on a terminal, and never when NO_COLOR is set.\n"
    "\n"
    "Exit status: 0 success, 1 an expression, a file or the plug-in failed, 2 wrong usage.\n"
    "For -e, FILE and piped lines, 1 when any line failed; at a terminal, 1 when the\n"
    "last line before Ctrl-D or exit failed (earlier mistakes were already shown).\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "quillhost: %s (see --help)\n", message.c_str());
  return kExitUsage;
}

#ifdef _WIN32
// The arguments as UTF-8: the narrow argv would be in the ANSI code page.
std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), n, nullptr, nullptr);
    args.push_back(std::move(s));
  }
  LocalFree(wide);
  return args;
}

// A UTF-8 path as the wide text the file API takes.
std::wstring WidePath(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  return wide;
}

std::FILE* OpenForReading(const std::string& path) { return _wfopen(WidePath(path).c_str(), L"rb"); }

std::string DefaultLibrary() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
  std::wstring self(buffer, n);
  const size_t slash = self.find_last_of(L"\\/");
  std::wstring path = (slash == std::wstring::npos ? L"" : self.substr(0, slash + 1)) + L"Quillbank.x32";
  const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

bool IsTerminal(std::FILE* f) { return _isatty(_fileno(f)) != 0; }
#else
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::string DefaultLibrary() {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  self.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1)) + "Quillbank.so";
}

bool IsTerminal(std::FILE* f) { return isatty(fileno(f)) != 0; }
#endif

// One line from `in` without its line feed; false at the end of the input.
bool ReadLine(std::FILE* in, std::string* line) {
  line->clear();
  char buffer[4096];
  bool any = false;
  while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    any = true;
    const size_t n = std::strlen(buffer);
    line->append(buffer, n);
    if (n > 0 && buffer[n - 1] == '\n') {
      line->pop_back();
      return true;
    }
  }
  return any;
}

constexpr char kPrompt[] = "quillhost> ";
constexpr char kMorePrompt[] = "       ... ";  // an entry going on: its text lines up

// How a run feeds entries to the session.
struct Feed {
  std::string source;                       // "tour.qh", "stdin", "-e"
  bool stopAtError = false;                 // a FILE without --keep-going
  bool echo = false;                        // --echo
  const ScriptEncoding* encoding = nullptr; // --encoding
};

// Blank, or only a comment: nothing runs, and the exit status at a terminal
// keeps what the line before it said.
bool RunsNothing(const std::string& entry) {
  const size_t first = entry.find_first_not_of(" \t\r\n");
  return first == std::string::npos || entry.compare(first, 2, "--") == 0;
}

// Prints an entry as --echo shows it: each line after its prompt; lines
// that run nothing as they are.
void Echo(const std::string& entry) {
  std::string out;
  size_t at = 0;
  for (bool first = true; at <= entry.size(); first = false) {
    size_t end = entry.find('\n', at);
    if (end == std::string::npos) end = entry.size();
    const std::string line = entry.substr(at, end - at);
    if (!RunsNothing(line) || !first) out += first ? kPrompt : kMorePrompt;
    out += line + "\n";
    at = end + 1;
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

// Runs entries read one line at a time by `next` (false at the end): a line
// that leaves a bracket or a string open goes on with the next. Answers
// whether every entry ran; *lastFailed says whether the last one that ran
// something failed. `next` answers kCancelled to drop the entry being read.
template <typename Next>
bool RunEntries(Session& session, const Feed& feed, Next next, bool* lastFailed,
                const std::function<void(const std::string&)>& remember = nullptr) {
  bool ok = true;
  std::string entry, line;
  size_t number = 0, first = 0;
  auto run = [&]() {
    if (feed.echo) Echo(entry);
    const bool good = session.runLine(entry, {feed.source, first});
    if (!RunsNothing(entry) && !session.ended()) *lastFailed = !good;  // exit keeps it
    ok = ok && good;
    entry.clear();
    return good;
  };
  for (;;) {
    const Typed typed = next(entry.empty() ? kPrompt : kMorePrompt, !entry.empty(), &line);
    if (typed == Typed::kCancelled) {
      entry.clear();
      continue;
    }
    if (typed == Typed::kEnd) {
      if (!entry.empty()) run();  // an entry left open fails at its end
      break;
    }
    ++number;
    if (remember) remember(line);
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 mark
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (feed.encoding != nullptr) {
      std::string utf8, why;
      size_t column = 0;
      if (!feed.encoding->toUtf8(line, &utf8, &why, &column)) {
        session.report({feed.source, number}, column + 1, why);
        ok = false;
        *lastFailed = true;
        entry.clear();
        if (feed.stopAtError) break;
        continue;
      }
      line = std::move(utf8);
    }
    if (entry.empty()) first = number;
    else entry += '\n';
    entry += line;
    if (Session::NeedsMore(entry)) continue;
    if (!run() && feed.stopAtError) break;
    if (session.ended()) break;
  }
  return ok;
}

// Lines from a file or a pipe.
bool RunStream(Session& session, std::FILE* in, const Feed& feed) {
  bool lastFailed = false;
  return RunEntries(session, feed,
                    [&](const char*, bool, std::string* line) {
                      return ReadLine(in, line) ? Typed::kLine : Typed::kEnd;
                    },
                    &lastFailed);
}

// A terminal: prompts, line editing, completion, history. Answers whether
// the last line that ran something succeeded.
bool RunInteractive(Session& session) {
#ifdef _WIN32
  std::fputs("quillhost: the stand-in host with the Quillbank plug-in; type help, end with exit or Ctrl-Z\n",
             stdout);
#else
  std::fputs("quillhost: the stand-in host with the Quillbank plug-in; type help, end with exit or Ctrl-D\n",
             stdout);
#endif
  std::fflush(stdout);
  TerminalReader reader(
      [&](std::string_view word, bool startsLine) { return session.completions(word, startsLine); },
      QH_HAVE_LIBEDIT ? HistoryFile() : std::string());
  bool lastFailed = false;
  Feed feed;
  feed.source = "stdin";
  RunEntries(session, feed,
             [&](const char* prompt, bool continuing, std::string* line) {
               return reader.read(prompt, continuing, line);
             },
             &lastFailed, [&](const std::string& line) { reader.remember(line); });
  if (!session.ended()) std::fputc('\n', stdout);
  return !lastFailed;
}

// Colours follow the usual rules: only for a terminal, never with NO_COLOR
// set (to anything but empty) or on a dumb terminal.
bool ColourFor(std::FILE* stream) {
  if (!IsTerminal(stream)) return false;
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
#ifdef _WIN32
  // The console shows escape sequences only when asked to.
  HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  if (!GetConsoleMode(h, &mode) || !SetConsoleMode(h, mode | kVirtualTerminal)) return false;
#endif
  return true;
}

// --version: this command's version, then the plug-in's own version text.
int PrintVersion(const std::string& library) {
  std::fputs("quillhost " QH_VERSION "\n", stdout);
  std::fflush(stdout);
  Session session(Options{}, stdout, stderr);
  if (!session.load(library)) return kExitFailed;
  std::fprintf(stdout, "plug-in %s: ", library.c_str());
  std::fflush(stdout);
  const bool ok = session.runLine("Quillbank_GetVersion()", {"--version", 1});
  return session.finish() && ok ? kExitOk : kExitFailed;
}

int Main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes on every platform: no CR LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  if (IsTerminal(stdout)) SetConsoleOutputCP(CP_UTF8);
  if (IsTerminal(stdin)) SetConsoleCP(CP_UTF8);
#endif
  const std::vector<std::string> args = Arguments(argc, argv);
  Options options;
  quillhost::DumpOptions dumpOptions;
  std::vector<std::string> expressions;
  std::vector<std::string> positional;
  std::string library, encodingName;
  bool info = false, keepGoing = false, help = false, version = false, echo = false;
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    if (!optionsEnd && positional.empty() && a == "dump") {
      // dump reads its own options and its file; the plug-in is not loaded.
      if (!expressions.empty() || info || echo || !encodingName.empty())
        return Usage("dump takes no -e, --info, --echo or --encoding");
      dumpOptions.raw = options.raw;
      return quillhost::DumpCommand(std::vector<std::string>(args.begin() + i + 1, args.end()), dumpOptions);
    }
    if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
    } else if (a == "--") {
      optionsEnd = true;
    } else if (a == "-e") {
      std::string e;
      if (!value(&e)) return Usage("-e needs an expression");
      expressions.push_back(e);
    } else if (a == "--library") {
      if (!value(&library)) return Usage("--library needs a plug-in file");
    } else if (a.rfind("--library=", 0) == 0) {
      library = a.substr(10);
    } else if (a == "--encoding") {
      if (!value(&encodingName)) return Usage("--encoding needs the name of an encoding");
    } else if (a.rfind("--encoding=", 0) == 0) {
      encodingName = a.substr(11);
    } else if (a == "--raw") {
      options.raw = true;
    } else if (a == "--info") {
      info = true;
    } else if (a == "--keep-going") {
      keepGoing = true;
    } else if (a == "--why") {
      options.why = true;
    } else if (a == "--echo") {
      echo = true;
    } else if (a == "--hex") {
      dumpOptions.hex = true;
    } else if (a == "--full") {
      dumpOptions.full = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "-h" || a == "--help") {
      help = true;
    } else {
      return Usage("unknown option '" + a + "'");
    }
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (library.empty()) library = DefaultLibrary();
  if (version) return PrintVersion(library);
  if (dumpOptions.hex || dumpOptions.full) return Usage("--hex and --full are for dump");
  if (positional.size() > 1) return Usage("give one script file");
  if (!positional.empty() && !expressions.empty()) return Usage("give -e expressions or a FILE, not both");
  ScriptEncoding encoding;
  if (!encodingName.empty()) {
    if (options.raw) return Usage("--raw takes bytes as they are: not with --encoding");
    if (!expressions.empty()) return Usage("--encoding is for a FILE or piped lines, not -e");
    std::string why;
    if (!encoding.open(encodingName, &why)) return Usage(why);
  }

  const bool interactive = positional.empty() && expressions.empty() && !info && !echo &&
                           encodingName.empty() && IsTerminal(stdin);
#ifndef _WIN32
  if (interactive) setlocale(LC_CTYPE, "");  // line editing of UTF-8 input
#endif
  options.colour = ColourFor(stderr);
  options.why = options.why || IsTerminal(stderr);
  Session session(options, stdout, stderr);
  if (!session.load(library)) return kExitFailed;

  Feed feed;
  feed.echo = echo;
  feed.encoding = encodingName.empty() ? nullptr : &encoding;
  bool ok = true;
  if (info) ok = session.printInfo() && ok;
  if (!expressions.empty()) {
    for (size_t i = 0; i < expressions.size() && !session.ended(); ++i) {
      if (echo) Echo(expressions[i]);
      ok = session.runLine(expressions[i], {"-e", i + 1}) && ok;
    }
  } else if (!positional.empty() && positional[0] != "-") {
    std::FILE* f = OpenForReading(positional[0]);
    if (f == nullptr) {
      std::fprintf(stderr, "quillhost: cannot open %s: %s\n", positional[0].c_str(),
                   std::strerror(errno));
      ok = false;
    } else {
      feed.source = positional[0];
      feed.stopAtError = !keepGoing;
      ok = RunStream(session, f, feed) && ok;
      std::fclose(f);
    }
  } else if (interactive) {
    ok = RunInteractive(session) && ok;
  } else if (!info || !positional.empty()) {
    feed.source = "stdin";
    ok = RunStream(session, stdin, feed) && ok;
  }
  ok = session.finish() && ok;
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

// Nothing ends quillhost with a trace: running out of memory is one line too.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillhost: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quillhost: failed\n");
  }
  return kExitFailed;
}
