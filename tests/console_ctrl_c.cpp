// console_ctrl_c.exe CODE_PAGE FOLDER COMMAND [ARGS...]: for the console test
// (quillhost_windows_console_test.py). Sets the console's code pages to
// CODE_PAGE (as chcp does), runs COMMAND in the console and, while it runs,
// presses Ctrl-C when asked: a file named ctrl-c that appears in FOLDER is
// taken away and the console's control event sent to every process attached
// to it, as the console sends it when the key is pressed (Wine's console
// under a pseudo-terminal sends none for the terminal's Ctrl-C byte); when
// the event cannot be sent, a file ctrl-c.failed says so. (Wine sends no
// Ctrl-Break to a whole console.) It ignores the event itself and, when
// COMMAND has ended, prints "status S, output code page N, input code page M".
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

BOOL WINAPI Ignore(DWORD) { return TRUE; }

// An argument as CommandLineToArgvW reads it back.
std::wstring Quoted(const wchar_t* argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t* p = argument; *p != 0; ++p) {
    if (*p == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(*p == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += *p;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: console_ctrl_c CODE_PAGE FOLDER COMMAND [ARGS...]\n");
    return 2;
  }
  const UINT codePage = static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10));
  if (!SetConsoleOutputCP(codePage) || !SetConsoleCP(codePage)) {
    std::fprintf(stderr, "console_ctrl_c: cannot set the code page (error %lu)\n", GetLastError());
    return 2;
  }
  SetConsoleCtrlHandler(&Ignore, TRUE);  // a handler, not ignoring: that would be inherited
  std::wstring command = Quoted(argv[3]);
  for (int i = 4; i < argc; ++i) command += L" " + Quoted(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
    std::fprintf(stderr, "console_ctrl_c: cannot start the command (error %lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(child.hThread);
  const std::wstring asked = std::wstring(argv[2]) + L"\\ctrl-c";
  while (WaitForSingleObject(child.hProcess, 1) == WAIT_TIMEOUT)
    if (DeleteFileW(asked.c_str()) && !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
      CloseHandle(CreateFileW((asked + L".failed").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD status = 2;
  GetExitCodeProcess(child.hProcess, &status);
  std::printf("status %lu, output code page %u, input code page %u\n", status, GetConsoleOutputCP(), GetConsoleCP());
  return 0;
}
