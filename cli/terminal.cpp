// The terminal's side of quillhost. With libedit: its own API (not the
// readline one), so that Ctrl-C can be a key: signals are off while a line is
// edited, and the key drops the line. Elsewhere a plain prompt; Ctrl-C there
// interrupts the read, which drops the line the same way.
#include "cli/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif
#if QH_HAVE_LIBEDIT
#include <histedit.h>
#endif

namespace quillhost {

namespace {

constexpr bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Makes every missing folder of `path` (mode 0700: a history is private).
void MakeFolders(const std::string& path) {
  for (size_t at = path.find_first_of("/\\", 1); at != std::string::npos;
       at = path.find_first_of("/\\", at + 1)) {
    const std::string folder = path.substr(0, at);
#ifdef _WIN32
    CreateDirectoryA(folder.c_str(), nullptr);
#else
    mkdir(folder.c_str(), 0700);
#endif
  }
}

// The longest start that all of `words` share.
std::string CommonStart(const std::vector<std::string>& words) {
  std::string common = words.front();
  for (const std::string& w : words) {
    size_t n = 0;
    while (n < common.size() && n < w.size() && common[n] == w[n]) ++n;
    common.resize(n);
  }
  return common;
}

}  // namespace

std::string HistoryFile() {
#ifdef _WIN32
  const char* base = std::getenv("LOCALAPPDATA");
  if (base == nullptr || *base == '\0') return std::string();
  const std::string path = std::string(base) + "\\quillhost\\history";
#else
  std::string path;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state != nullptr && state[0] == '/') path = std::string(state) + "/quillhost/history";
  else if (home != nullptr && home[0] == '/') path = std::string(home) + "/.local/state/quillhost/history";
  else return std::string();
#endif
  MakeFolders(path);
  return path;
}

#if QH_HAVE_LIBEDIT

struct TerminalReader::Impl {
  Completer complete;
  std::string historyFile;
  EditLine* el = nullptr;
  History* history = nullptr;
  const char* prompt = "";
  bool continuing = false;
  bool cancelled = false;

  static Impl* Of(EditLine* el) {
    void* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return static_cast<Impl*>(self);
  }
  static char* Prompt(EditLine* el) { return const_cast<char*>(Of(el)->prompt); }

  // Ctrl-C: shows ^C at the end of the line and ends it; read drops it.
  static unsigned char Cancel(EditLine* el, int) {
    Impl* self = Of(el);
    const LineInfo* li = el_line(el);
    el_cursor(el, static_cast<int>(li->lastchar - li->cursor));
    el_insertstr(el, "^C");
    el_push(el, "\n");
    self->cancelled = true;
    return CC_REFRESH;
  }

  // Tab: the word before the cursor to the longest start its completions
  // share, or, when that adds nothing, the completions listed.
  static unsigned char Complete(EditLine* el, int) {
    Impl* self = Of(el);
    const LineInfo* li = el_line(el);
    const char* start = li->cursor;
    while (start > li->buffer && IsWordByte(start[-1])) --start;
    const std::string word(start, static_cast<size_t>(li->cursor - start));
    const std::string_view before(li->buffer, static_cast<size_t>(start - li->buffer));
    const std::vector<std::string> found = self->complete(word, before, self->continuing);
    if (found.empty()) return CC_ERROR;
    const std::string common = CommonStart(found);
    if (common.size() > word.size()) {
      el_insertstr(el, common.c_str() + word.size());
      return CC_REFRESH;
    }
    if (found.size() == 1) return CC_NORM;
    std::string list = "\n";
    for (const std::string& f : found) list += f + "  ";
    list += "\n";
    std::fputs(list.c_str(), stdout);
    std::fflush(stdout);
    return CC_REDISPLAY;
  }
};

TerminalReader::TerminalReader(Completer complete, std::string historyFile)
    : impl_(std::make_unique<Impl>()) {
  Impl& t = *impl_;
  t.complete = std::move(complete);
  t.historyFile = std::move(historyFile);
  t.history = history_init();
  HistEvent ev;
  history(t.history, &ev, H_SETSIZE, kHistoryLength);
  history(t.history, &ev, H_SETUNIQUE, 1);
  if (!t.historyFile.empty()) history(t.history, &ev, H_LOAD, t.historyFile.c_str());
  t.el = el_init("quillhost", stdin, stdout, stderr);
  el_set(t.el, EL_CLIENTDATA, &t);
  el_set(t.el, EL_EDITOR, "emacs");
  el_set(t.el, EL_SIGNAL, 1);
  el_set(t.el, EL_PROMPT, &Impl::Prompt);
  el_set(t.el, EL_HIST, history, t.history);
  // Ctrl-C reaches the editor as a key while a line is edited.
  el_set(t.el, EL_SETTY, "-d", "-isig", nullptr);
  // Through el_wset, whose names are kept as given: el_set copies them and
  // never frees the copies.
  el_wset(t.el, EL_ADDFN, L"qh-cancel", L"Drop the line", &Impl::Cancel);
  el_set(t.el, EL_BIND, "^C", "qh-cancel", nullptr);
  el_wset(t.el, EL_ADDFN, L"qh-complete", L"Complete a name", &Impl::Complete);
  el_set(t.el, EL_BIND, "^I", "qh-complete", nullptr);
  el_source(t.el, nullptr);  // the user's ~/.editrc
}

TerminalReader::~TerminalReader() {
  if (impl_->el != nullptr) el_end(impl_->el);
  if (impl_->history != nullptr) history_end(impl_->history);
}

Typed TerminalReader::read(const char* prompt, bool continuing, std::string* line) {
  Impl& t = *impl_;
  t.prompt = prompt;
  t.continuing = continuing;
  t.cancelled = false;
  // From before the prompt shows until the line is read, the terminal
  // hands every key over as it is: libedit prints the prompt before it
  // takes the terminal out of line mode, and in line mode a key typed right
  // after the prompt would be the terminal's own (Ctrl-C a signal, Ctrl-D an
  // end of input that is gone once line mode ends). The line then runs with
  // the terminal as it was.
  termios saved{};
  const bool haveTty = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  int count = 0;
  const char* text = el_gets(t.el, &count);
  if (haveTty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (t.cancelled) return Typed::kCancelled;
  if (text == nullptr || count <= 0) return Typed::kEnd;
  line->assign(text);  // count is not bytes in every libedit
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return Typed::kLine;
}

void TerminalReader::remember(const std::string& line) {
  Impl& t = *impl_;
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  HistEvent ev;
  history(t.history, &ev, H_ENTER, line.c_str());
  if (t.historyFile.empty()) return;
  // A new file is private: create it 0600 before the history writes it.
  const int fd = open(t.historyFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  history(t.history, &ev, H_SAVE, t.historyFile.c_str());
}

#else  // no libedit: a plain prompt

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  gInterrupted = 1;
  return TRUE;
}

// A console line as UTF-8: the console hands out UTF-16, which narrow reads
// would squeeze through a code page. Ctrl-Z at the start or the end of input
// ends; Ctrl-C drops the line.
Typed ReadConsoleLine(std::string* line) {
  line->clear();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring wide;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    const BOOL ok = ReadConsoleW(in, &c, 1, &got, nullptr);
    if (gInterrupted) return Typed::kCancelled;
    if (!ok || got == 0) return wide.empty() ? Typed::kEnd : Typed::kLine;
    if (c == L'\n') break;
    if (c == 0x1A && wide.empty()) return Typed::kEnd;
    if (c != L'\r') wide += c;
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  line->resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line->data(), n,
                        nullptr, nullptr);
  return Typed::kLine;
}
#else
void OnInterrupt(int) { gInterrupted = 1; }
#endif

}  // namespace

struct TerminalReader::Impl {};

TerminalReader::TerminalReader(Completer, std::string) : impl_(std::make_unique<Impl>()) {
#ifdef _WIN32
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
#else
  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;  // no SA_RESTART: Ctrl-C ends the read
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
#endif
}

TerminalReader::~TerminalReader() = default;

Typed TerminalReader::read(const char* prompt, bool, std::string* line) {
  gInterrupted = 0;
  std::fputs(prompt, stdout);
  std::fflush(stdout);
#ifdef _WIN32
  const Typed typed = ReadConsoleLine(line);
#else
  line->clear();
  Typed typed = Typed::kEnd;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    line->append(buffer);
    typed = Typed::kLine;
    if (!line->empty() && line->back() == '\n') break;
  }
  if (gInterrupted) {
    std::clearerr(stdin);
    typed = Typed::kCancelled;
  }
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
#endif
  if (typed == Typed::kCancelled) std::fputs("^C\n", stdout);
  return typed;
}

void TerminalReader::remember(const std::string&) {}

#endif

}  // namespace quillhost
