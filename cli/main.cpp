// quillhost: the stand-in host as a command. Loads a plug-in file through
// its exports, as the host does, and runs script lines against it: from -e
// arguments, a file, standard input, or an interactive terminal.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/codepage.h"
#include "cli/dump.h"
#include "cli/session.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif
#if QH_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace {

using quillhost::Options;
using quillhost::Session;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // an expression, a file or the plug-in failed
constexpr int kExitUsage = 2;   // wrong usage

const char kUsage[] =
    "Usage: quillhost [OPTION]... [-e EXPR]... | FILE | dump FILE\n"
    "Runs script lines against the Quillbank plug-in in the stand-in host and\n"
    "prints each value in list notation on a line of its own.\n"
    "\n"
    "Forms:\n"
    "  quillhost -e EXPR [-e EXPR]...   runs each EXPR as a line (repeatable)\n"
    "      quillhost -e 'Quillbank_toUpper(\"zażółć\")'      prints \"ZAŻÓŁĆ\"\n"
    "  quillhost FILE                   runs FILE, one line each; stops at the\n"
    "                                   first error (FILE:LINE:COLUMN) unless --keep-going\n"
    "      quillhost examples/tour.qh\n"
    "  quillhost                        reads lines from standard input; with a\n"
    "                                   terminal: prompt, line editing and history\n"
    "      echo 'Quillbank_Hash(\"abc\", 1)' | quillhost\n"
    "  quillhost dump FILE              shows a data file field by field and entry by\n"
    "                                   entry (data-area offsets), then its value\n"
    "      quillhost dump saved.dat\n"
    "\n"
    "Options:\n"
    "  -e EXPR          a line to run; -e lines count as lines 1, 2, ... in errors\n"
    "  --library PATH   the plug-in file to load (default: Quillbank beside quillhost)\n"
    "      quillhost --library build/dev/Quillbank.so -e 'Quillbank_GetVersion()'\n"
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
    "  -h, --help       this text\n"
    "\n"
    "Lines:\n"
    "  EXPR             prints the value            Quillbank_GetVersion()\n"
    "  put EXPR         prints \"-- \" and the value  put Quillbank_Trim(\"  a \", \" \")\n"
    "  NAME = EXPR      keeps the value under NAME  s = \"gęś\"\n"
    "  interface        the registered method table\n"
    "  help             the notation and the commands\n"
    "  -- text          a comment (also after a line)\n"
    "Values: VOID 42 2.5 \"text\" \"\\x8C\" #sym [1, 2] [#a: 1] [:] point(1, 2) rect(1, 2, 3, 4)\n"
    "        record4(\"0A0B0C0D\"); texts are UTF-8 on the terminal, Windows-1250 in the host.\n"
    "\n"
    "Exit status: 0 success, 1 an expression, a file or the plug-in failed, 2 wrong usage.\n";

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

std::FILE* OpenForReading(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  return _wfopen(wide.c_str(), L"rb");
}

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

#ifdef _WIN32
// A console line as UTF-8: the console hands out UTF-16, which narrow reads
// would squeeze through a code page. Ctrl-Z or the end of input ends.
bool ReadTerminalLine(std::string* line) {
  line->clear();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring wide;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!ReadConsoleW(in, &c, 1, &got, nullptr) || got == 0) return !wide.empty();
    if (c == L'\n') break;
    if (c == 0x1A && wide.empty()) return false;
    if (c != L'\r') wide += c;
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  line->resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line->data(), n,
                        nullptr, nullptr);
  return true;
}
#elif !QH_HAVE_LIBEDIT
bool ReadTerminalLine(std::string* line) { return ReadLine(stdin, line); }
#endif

// Lines from a file or a pipe. A FILE stops at its first failing line
// unless keepGoing; standard input always goes on.
bool RunLines(Session& session, std::FILE* in, const std::string& name, bool stopAtError) {
  bool ok = true;
  std::string line;
  for (size_t number = 1; ReadLine(in, &line); ++number) {
    if (!session.runLine(line, name + ":" + std::to_string(number))) {
      ok = false;
      if (stopAtError) break;
    }
  }
  return ok;
}

// A terminal: a prompt, line editing and history.
bool RunInteractive(Session& session) {
  bool ok = true;
#ifdef _WIN32
  std::fputs("quillhost: the stand-in host with the Quillbank plug-in; type help, end with Ctrl-Z\n",
             stdout);
#else
  std::fputs("quillhost: the stand-in host with the Quillbank plug-in; type help, end with Ctrl-D\n",
             stdout);
#endif
#if QH_HAVE_LIBEDIT
  for (size_t number = 1;; ++number) {
    char* text = readline("quillhost> ");
    if (text == nullptr) break;
    if (text[0] != '\0') add_history(text);
    if (!session.runLine(text, "stdin:" + std::to_string(number))) ok = false;
    std::free(text);
  }
#else
  std::string line;
  for (size_t number = 1;; ++number) {
    std::fputs("quillhost> ", stdout);
    std::fflush(stdout);
    if (!ReadTerminalLine(&line)) break;
    if (!session.runLine(line, "stdin:" + std::to_string(number))) ok = false;
  }
#endif
  std::fputc('\n', stdout);
  return ok;
}

int RunDump(const std::string& path, bool raw) {
  std::FILE* f = OpenForReading(path);
  if (f == nullptr) {
    std::fprintf(stderr, "quillhost: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  std::string bytes;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool readFailed = std::ferror(f) != 0;
  std::fclose(f);
  if (readFailed) {
    std::fprintf(stderr, "quillhost: cannot read %s\n", path.c_str());
    return kExitFailed;
  }
  hostsim::Host host;
  std::string report;
  const bool sound = quillhost::DumpDataFile(host, bytes, raw, &report);
  if (!raw) report = quillhost::CodePageToUtf8(report);
  std::fputs(report.c_str(), stdout);
  return sound ? kExitOk : kExitFailed;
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
  std::vector<std::string> expressions;
  std::vector<std::string> positional;
  std::string library;
  bool info = false, keepGoing = false, help = false, optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* option, std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      (void)option;
      return true;
    };
    if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
    } else if (a == "--") {
      optionsEnd = true;
    } else if (a == "-e") {
      std::string e;
      if (!value("-e", &e)) return Usage("-e needs an expression");
      expressions.push_back(e);
    } else if (a == "--library") {
      if (!value("--library", &library)) return Usage("--library needs a plug-in file");
    } else if (a.rfind("--library=", 0) == 0) {
      library = a.substr(10);
    } else if (a == "--raw") {
      options.raw = true;
    } else if (a == "--info") {
      info = true;
    } else if (a == "--keep-going") {
      keepGoing = true;
    } else if (a == "--why") {
      options.why = true;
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
  if (!positional.empty() && positional[0] == "dump") {
    if (positional.size() != 2) return Usage("dump takes one data file");
    if (!expressions.empty() || info) return Usage("dump takes no -e or --info");
    return RunDump(positional[1], options.raw);
  }
  if (positional.size() > 1) return Usage("give one script file");
  if (!positional.empty() && !expressions.empty()) return Usage("give -e expressions or a FILE, not both");

  const bool interactive = positional.empty() && expressions.empty() && !info && IsTerminal(stdin);
#ifndef _WIN32
  if (interactive) setlocale(LC_CTYPE, "");  // line editing of UTF-8 input
#endif
  options.colour = interactive && IsTerminal(stderr);
  options.why = options.why || IsTerminal(stderr);
  Session session(options, stdout, stderr);
  if (!session.load(library.empty() ? DefaultLibrary() : library)) return kExitFailed;

  bool ok = true;
  if (info) ok = session.printInfo() && ok;
  if (!expressions.empty()) {
    for (size_t i = 0; i < expressions.size(); ++i)
      ok = session.runLine(expressions[i], "-e:" + std::to_string(i + 1)) && ok;
  } else if (!positional.empty() && positional[0] != "-") {
    std::FILE* f = OpenForReading(positional[0]);
    if (f == nullptr) {
      std::fprintf(stderr, "quillhost: cannot open %s: %s\n", positional[0].c_str(),
                   std::strerror(errno));
      ok = false;
    } else {
      ok = RunLines(session, f, positional[0], !keepGoing) && ok;
      std::fclose(f);
    }
  } else if (interactive) {
    ok = RunInteractive(session) && ok;
  } else if (!info || !positional.empty()) {
    ok = RunLines(session, stdin, "stdin", false) && ok;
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
