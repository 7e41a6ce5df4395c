// The terminal's side of quillhost. With libedit: its own API (not the
// readline one), so that Ctrl-C can be a key: signals are off while a line is
// edited, and the key drops the line. Elsewhere a plain prompt; Ctrl-C there
// interrupts the read, which drops the line the same way.
#include "cli/terminal.h"

#include "cli/interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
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

#if QH_HAVE_LIBEDIT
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
#endif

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

#ifndef _WIN32

namespace {

// Where the terminal's own text goes when standard output is not the
// terminal: the terminal standard input is, opened anew for writing, or
// standard error when that is the terminal.
std::FILE* OpenScreen(bool* opened) {
  *opened = false;
  if (isatty(STDOUT_FILENO)) return stdout;
  if (const char* name = ttyname(STDIN_FILENO); name != nullptr) {
    const int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      if (std::FILE* f = fdopen(fd, "w"); f != nullptr) {
        *opened = true;
        return f;
      }
      close(fd);
    }
  }
  return isatty(STDERR_FILENO) ? stderr : stdout;
}

}  // namespace

#endif

#if QH_HAVE_LIBEDIT

namespace {

// The terminal's modes as the reader found them, and those it keeps while
// a line runs and while one is edited; file-wide for the ways out that run
// no destructor (a signal handler: tcsetattr is async-signal-safe).
struct Modes {
  int fd = -1;  // -1: no terminal to restore
  termios original{};
  termios running{};
  termios editing{};
};
Modes gModes;
volatile std::sig_atomic_t gEditing = 0;

void RestoreTerminal() {
  if (gModes.fd >= 0) tcsetattr(gModes.fd, TCSANOW, &gModes.original);
}

// Out of line mode, so that the terminal never takes a key for itself: no
// echo (the editor shows the keys when it reads them), Ctrl-D a key like
// any other, and Ctrl-C's signal (ISIG, the terminal's own choice of keys)
// flushing nothing typed ahead (NOFLSH). While a line is edited no signals
// either: Ctrl-C is the editor's key then.
void MakeModes(int fd) {
  if (tcgetattr(fd, &gModes.original) != 0) return;
  gModes.running = gModes.original;
  gModes.running.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  gModes.running.c_lflag |= ISIG | NOFLSH;
  gModes.running.c_cc[VMIN] = 1;
  gModes.running.c_cc[VTIME] = 0;
  gModes.editing = gModes.running;
  gModes.editing.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  gModes.fd = fd;
}

void SetModes(const termios& modes) {
  if (gModes.fd >= 0) tcsetattr(gModes.fd, TCSANOW, &modes);
}

// Signals that end the command restore the terminal first, then take
// their own course.
constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction gBefore[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void OnEndingSignal(int signal, siginfo_t* info, void*) {
  RestoreTerminal();
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
    if (kEndingSignals[i] == signal) sigaction(signal, &gBefore[i], nullptr);
  // A fault the processor raised comes back when this returns, now to the
  // action before (whose report names the faulting place); a sent one
  // (kill, raise, abort) is sent again.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

// Back from a stop (Ctrl-Z while a line ran): the shell may have set its
// own modes meanwhile.
void OnContinue(int) { SetModes(gEditing ? gModes.editing : gModes.running); }

void CatchEndingSignals(bool on) {
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    if (!on) {
      sigaction(kEndingSignals[i], &gBefore[i], nullptr);
      continue;
    }
    struct sigaction sa {};
    sa.sa_sigaction = &OnEndingSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(kEndingSignals[i], &sa, &gBefore[i]);
  }
  struct sigaction sa {};
  sa.sa_handler = on ? &OnContinue : SIG_DFL;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCONT, &sa, nullptr);
}

// A byte that is not part of UTF-8 typed at the terminal reaches the line
// as itself, so that the line fails as it would from a pipe or a file. The
// editor holds characters, so such a byte stands in it for a character of
// plane 16's private use (U+10FE00 + the byte, none of them a
// noncharacter, so that the editor shows each as a character), which no
// keyboard types; the line read turns each back into its byte.
constexpr wchar_t kTypedByte = 0x10FE00;

// How many bytes follow `lead` in a UTF-8 character, and the range of the
// first of them (none overlong, no surrogate, nothing past U+10FFFF); more
// is 0 for a byte that starts no character.
struct Lead {
  size_t more = 0;
  uint8_t low = 0x80, high = 0xBF;
};
Lead LeadOf(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b >= 0xE0 && b <= 0xEF) return {2, b == 0xE0 ? uint8_t{0xA0} : uint8_t{0x80}, b == 0xED ? uint8_t{0x9F} : uint8_t{0xBF}};
  if (b >= 0xF0 && b <= 0xF4) return {3, b == 0xF0 ? uint8_t{0x90} : uint8_t{0x80}, b == 0xF4 ? uint8_t{0x8F} : uint8_t{0xBF}};
  return {};
}

// The bytes that those characters stand for, in a line as libedit gives it.
std::string TypedBytes(const char* text) {
  std::string line;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto b = [&](int i) { return static_cast<uint8_t>(p[i]); };
    if (b(0) == 0xF4 && b(1) == 0x8F && b(2) >= 0xB8 && b(2) <= 0xBB && b(3) >= 0x80 && b(3) <= 0xBF) {
      line += static_cast<char>((b(2) - 0xB8) << 6 | (b(3) & 0x3F));
      p += 3;
    } else {
      line += *p;
    }
  }
  return line;
}

// The other way, for the history, which keeps UTF-8: each byte that is not
// part of a UTF-8 character as the character that stands for it.
std::string AsKeys(std::string_view bytes) {
  std::string keys;
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    const Lead lead = LeadOf(b);
    size_t n = b < 0x80 ? 1 : 0;
    if (lead.more > 0 && i + lead.more < bytes.size()) {
      n = 1 + lead.more;
      for (size_t k = 1; k <= lead.more && n > 0; ++k) {
        const auto c = static_cast<uint8_t>(bytes[i + k]);
        if (c < (k == 1 ? lead.low : 0x80) || c > (k == 1 ? lead.high : 0xBF)) n = 0;
      }
    }
    if (n > 0) {
      keys.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    keys += "\xF4\x8F";
    keys += static_cast<char>(0xB8 + (b >> 6));
    keys += static_cast<char>(0x80 | (b & 0x3F));
    ++i;
  }
  return keys;
}

}  // namespace

struct TerminalReader::Impl {
  Completer complete;
  std::string historyFile;
  EditLine* el = nullptr;
  History* history = nullptr;
  std::FILE* screen = stdout;
  bool ownScreen = false;
  const char* prompt = "";
  bool continuing = false;
  bool cancelled = false;
  // Keys as UTF-8 comes in: bytes of a broken sequence still to hand over
  // one by one, and a byte read past one, which starts the next key.
  std::string held;
  int ahead = -1;

  static Impl* Of(EditLine* el) {
    void* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return static_cast<Impl*>(self);
  }
  static char* Prompt(EditLine* el) { return const_cast<char*>(Of(el)->prompt); }

  // One byte from the terminal: 1, or 0 at its end, -1 on an error.
  int readByte(uint8_t* b) {
    if (ahead >= 0) {
      *b = static_cast<uint8_t>(ahead);
      ahead = -1;
      return 1;
    }
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, b, 1);
      if (n >= 0) return static_cast<int>(n);
      if (errno != EINTR) return -1;  // a resized window, a continue: read on
    }
  }

  // The editor's key reader: a character from its UTF-8, or a byte that is
  // not UTF-8 as kTypedByte + the byte.
  static int ReadKey(EditLine* el, wchar_t* key) {
    Impl* self = Of(el);
    if (!self->held.empty()) {
      *key = kTypedByte + static_cast<uint8_t>(self->held.front());
      self->held.erase(0, 1);
      return 1;
    }
    uint8_t b = 0;
    if (const int got = self->readByte(&b); got <= 0) return got;
    const Lead lead = LeadOf(b);
    if (b < 0x80 || lead.more == 0) {
      *key = b < 0x80 ? static_cast<wchar_t>(b) : kTypedByte + b;
      return 1;
    }
    const size_t more = lead.more;
    uint8_t low = lead.low, high = lead.high;
    uint32_t code = b & (0x3Fu >> more);
    std::string sequence(1, static_cast<char>(b));
    for (size_t i = 0; i < more; ++i, low = 0x80, high = 0xBF) {
      uint8_t c = 0;
      const int got = self->readByte(&c);
      if (got <= 0 || c < low || c > high) {
        if (got > 0) self->ahead = c;
        self->held = sequence.substr(1);
        *key = kTypedByte + b;
        return 1;
      }
      sequence += static_cast<char>(c);
      code = code << 6 | (c & 0x3Fu);
    }
    *key = static_cast<wchar_t>(code);
    return 1;
  }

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
    std::fputs(list.c_str(), self->screen);
    std::fflush(self->screen);
    return CC_REDISPLAY;
  }
};

TerminalReader::TerminalReader(Completer complete, std::string historyFile)
    : impl_(std::make_unique<Impl>()) {
  Impl& t = *impl_;
  t.complete = std::move(complete);
  t.historyFile = std::move(historyFile);
  t.screen = OpenScreen(&t.ownScreen);
  t.history = history_init();
  HistEvent ev;
  history(t.history, &ev, H_SETSIZE, kHistoryLength);
  history(t.history, &ev, H_SETUNIQUE, 1);
  if (!t.historyFile.empty()) history(t.history, &ev, H_LOAD, t.historyFile.c_str());
  MakeModes(STDIN_FILENO);
  t.el = el_init("quillhost", stdin, t.screen, stderr);
  el_set(t.el, EL_CLIENTDATA, &t);
  el_set(t.el, EL_EDITOR, "emacs");
  el_set(t.el, EL_SIGNAL, 1);
  el_set(t.el, EL_PROMPT, &Impl::Prompt);
  el_set(t.el, EL_HIST, history, t.history);
  // Ctrl-C reaches the editor as a key while a line is edited; between
  // lines libedit leaves the terminal as the running modes have it, not in
  // line mode.
  el_set(t.el, EL_SETTY, "-d", "-isig", nullptr);
  el_set(t.el, EL_SETTY, "-x", "-icanon", "-echo", "+isig", "+noflsh", nullptr);
  if (MB_CUR_MAX > 1) el_set(t.el, EL_GETCFN, &Impl::ReadKey);  // a UTF-8 terminal
  // Through el_wset, whose names are kept as given: el_set copies them and
  // never frees the copies.
  el_wset(t.el, EL_ADDFN, L"qh-cancel", L"Drop the line", &Impl::Cancel);
  el_set(t.el, EL_BIND, "^C", "qh-cancel", nullptr);
  el_wset(t.el, EL_ADDFN, L"qh-complete", L"Complete a name", &Impl::Complete);
  el_set(t.el, EL_BIND, "^I", "qh-complete", nullptr);
  el_source(t.el, nullptr);  // the user's ~/.editrc
  CatchEndingSignals(true);
  CatchInterrupts(&RestoreTerminal, true);
  SetModes(gModes.running);
}

TerminalReader::~TerminalReader() {
  if (impl_->el != nullptr) el_end(impl_->el);
  if (impl_->history != nullptr) history_end(impl_->history);
  RestoreTerminal();
  CatchEndingSignals(false);
  gModes.fd = -1;
  if (impl_->ownScreen) std::fclose(impl_->screen);
}

std::FILE* TerminalReader::screen() const { return impl_->screen; }

Typed TerminalReader::read(const char* prompt, bool continuing, std::string* line) {
  Impl& t = *impl_;
  t.prompt = prompt;
  t.continuing = continuing;
  t.cancelled = false;
  // From before the prompt shows until the line is read, the terminal
  // hands every key over as it is, signals too: libedit prints the prompt
  // before it sets its own modes, and a Ctrl-C typed in that moment is the
  // editor's key. Then the line runs with the running modes, which libedit
  // sets too as it ends (never line mode, where a Ctrl-D typed ahead would
  // be the terminal's end of input, gone once line mode ends).
  gEditing = 1;
  SetModes(gModes.editing);
  EditingLine();
  int count = 0;
  const char* text = el_gets(t.el, &count);
  SetModes(gModes.running);
  gEditing = 0;
  RunningLine();
  if (t.cancelled) return Typed::kCancelled;
  if (text == nullptr || count <= 0) return Typed::kEnd;
  *line = TypedBytes(text);  // count is not bytes in every libedit
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return Typed::kLine;
}

void TerminalReader::remember(const std::string& line) {
  Impl& t = *impl_;
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  HistEvent ev;
  history(t.history, &ev, H_ENTER, AsKeys(line).c_str());
  if (t.historyFile.empty()) return;
  // A new file is private: create it 0600 before the history writes it.
  const int fd = open(t.historyFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  history(t.history, &ev, H_SAVE, t.historyFile.c_str());
}

#else  // no libedit: a plain prompt

namespace {

#ifdef _WIN32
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
    // Ctrl-C ends the read as it happens, and the console's control thread
    // counts it a moment later: wait for that, or the Ctrl-C would look like
    // the end of input here and count against the next line.
    if ((!ok || got == 0) && GetLastError() == ERROR_OPERATION_ABORTED)
      for (int i = 0; i < 100 && !Interrupted(); ++i) Sleep(10);
    if (Interrupted()) return Typed::kCancelled;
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
#endif

}  // namespace

struct TerminalReader::Impl {
  std::FILE* screen = stdout;
  bool ownScreen = false;
};

TerminalReader::TerminalReader(Completer, std::string) : impl_(std::make_unique<Impl>()) {
#ifdef _WIN32
  // The console the prompt belongs on, when standard output is a pipe.
  if (!_isatty(_fileno(stdout)) && _isatty(_fileno(stderr))) impl_->screen = stderr;
  CatchInterrupts(nullptr, true);
#else
  impl_->screen = OpenScreen(&impl_->ownScreen);
  CatchInterrupts(nullptr, false);  // Ctrl-C ends the read, which drops the line
#endif
}

TerminalReader::~TerminalReader() {
  if (impl_->ownScreen) std::fclose(impl_->screen);
}

std::FILE* TerminalReader::screen() const { return impl_->screen; }

Typed TerminalReader::read(const char* prompt, bool, std::string* line) {
  std::fputs(prompt, impl_->screen);
  std::fflush(impl_->screen);
  EditingLine();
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
  if (Interrupted()) {
    std::clearerr(stdin);
    typed = Typed::kCancelled;
  }
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
#endif
  if (typed == Typed::kCancelled) std::fputs("^C\n", impl_->screen);
  RunningLine();
  return typed;
}

void TerminalReader::remember(const std::string&) {}

#endif

}  // namespace quillhost
