// Runs the built quillhost as a user does: arguments, bytes on standard
// input, a working folder; collects standard output, standard error and the
// exit status. The plug-in under test (PluginPath) is passed with --library.
// StartCommand is the start alone, for suites that wire the streams to a
// terminal.
// For the suites that drive the command: they are built with QB_QUILLHOST.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/host_checks.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qbtest {

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string QuillhostPath() { return QB_QUILLHOST; }

// `args` with the plug-in under test in front.
inline std::vector<std::string> WithLibrary(std::vector<std::string> args) {
  args.insert(args.begin(), {"--library", PluginPath()});
  return args;
}

#ifndef _WIN32
// Starts quillhost with `args` as they stand (WithLibrary adds the plug-in)
// in a child process, which first runs `prepare`: its standard streams, its
// folder, its environment. A `prepare` that answers false ends the child
// with 126, a failed exec with 127. Answers the child's pid, or -1.
template <class Prepare>
pid_t StartCommand(const std::vector<std::string>& args, Prepare prepare) {
  std::string program = QuillhostPath();
  std::vector<std::string> copies(args);
  std::vector<char*> argv{program.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!prepare()) _exit(126);
    execv(argv[0], argv.data());
    // Say why on the child's standard error, with async-signal-safe calls
    // only (the test may have threads): "exec failed: errno N".
    char why[32] = "exec failed: errno ";
    size_t at = std::strlen(why);
    char digits[12];
    size_t n = 0;
    for (int e = errno; n == 0 || e > 0; e /= 10) digits[n++] = static_cast<char>('0' + e % 10);
    while (n > 0 && at + 1 < sizeof why) why[at++] = digits[--n];
    why[at++] = '\n';
    (void)!write(2, why, at);
    _exit(127);
  }
  return pid;
}
#endif

#ifdef _WIN32
inline std::wstring Widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

// One argument quoted as the C runtime splits a command line.
inline std::wstring Quoted(const std::wstring& a) {
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') q.append(2 * slashes + 1, L'\\');
    else q.append(slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, L'\\');
  return q + L"\"";
}

// A child's start-up with these three as its standard streams.
inline STARTUPINFOW WithStandardHandles(HANDLE in, HANDLE out, HANDLE err) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  return si;
}

// Waits for a started child; its exit code. Its handles are closed.
inline int ExitStatusOf(PROCESS_INFORMATION& pi) {
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
#endif

// Runs quillhost with `args` (plug-in added), `input` on standard input, in
// folder `cwd` (the folder of its standard streams when empty).
inline Ran RunCommand(const std::vector<std::string>& plainArgs, const std::string& input = "",
                      const std::filesystem::path& cwd = std::filesystem::path(),
                      bool addLibrary = true) {
  const std::vector<std::string> args = addLibrary ? WithLibrary(plainArgs) : plainArgs;
  const ScratchFolder io("streams");
  WriteFile(io / "in", input);
  Ran r;
  const std::filesystem::path where = cwd.empty() ? io.path() : cwd;
#ifdef _WIN32
  std::wstring command = Quoted(Widen(QuillhostPath()));
  for (const std::string& a : args) command += L" " + Quoted(Widen(a));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const std::filesystem::path& p, bool write) {
    return CreateFileW(p.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in = open(io / "in", false), out = open(io / "out", true), err = open(io / "err", true);
  STARTUPINFOW si = WithStandardHandles(in, out, err);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     where.wstring().c_str(), &si, &pi)) {
    r.status = ExitStatusOf(pi);
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
#else
  const std::string inPath = (io / "in").string(), outPath = (io / "out").string(),
                    errPath = (io / "err").string(), dir = where.string();
  const pid_t pid = StartCommand(args, [&] {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) return false;
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    return true;
  });
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace qbtest
