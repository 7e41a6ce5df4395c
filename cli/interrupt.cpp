// Ctrl-C counted while a line runs (cli/interrupt.h). The count and the
// state are lock-free atomics: a POSIX signal handler and the console's
// control thread both touch them while the session's thread reads them.
#include "cli/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quillhost {

namespace {

std::atomic<int> gCount{0};
std::atomic<bool> gRunning{false};
std::atomic<void (*)()> gBeforeEnding{nullptr};

constexpr char kEnding[] = "\nquillhost: Ctrl-C again while the line ran: the session ends (status 130)\n";

// One Ctrl-C; answers whether it is the second during the line that runs.
bool Count() {
  const int seen = gCount.fetch_add(1) + 1;
  return seen >= 2 && gRunning.load();
}

void RunBeforeEnding() {
  if (void (*f)() = gBeforeEnding.load(); f != nullptr) f();
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing, logging off
  if (!Count()) return TRUE;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kEnding, sizeof kEnding - 1, &written, nullptr);
  RunBeforeEnding();
  // exit, not a bare end of the process: what the command restores at its
  // end (the console's state) is restored on this path too.
  std::exit(kExitInterrupted);
}
#else
void OnInterrupt(int) {
  if (!Count()) return;
  ssize_t ignored = write(STDERR_FILENO, kEnding, sizeof kEnding - 1);
  (void)ignored;
  RunBeforeEnding();
  _exit(kExitInterrupted);
}
#endif

}  // namespace

void CatchInterrupts(void (*beforeEnding)(), bool restartReads) {
  gBeforeEnding.store(beforeEnding);
#ifdef _WIN32
  (void)restartReads;  // ReadConsoleW returns on Ctrl-C whatever the handler does
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
#else
  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;
  // With SA_RESTART a read or write that Ctrl-C meets goes on: a plug-in
  // call or a value being printed is not cut short by it.
  sa.sa_flags = restartReads ? SA_RESTART : 0;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
#endif
}

void EditingLine() {
  gRunning.store(false);
  gCount.store(0);
}

void RunningLine() { gRunning.store(true); }

bool Interrupted() { return gCount.load() > 0; }

}  // namespace quillhost
