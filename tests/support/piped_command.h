// Runs the built quillhost with its standard input a real pipe, as
// `cat FILE | quillhost ...` gives it, fed by a thread of the test: the bytes
// once and the pipe closed; or the pipe held open after them until the
// command ends (a writer that goes quiet); or the bytes over and over until
// the command stops reading (an endless writer). Standard output and error go
// to files, as RunCommand has them. For the suites that drive the command.
#pragma once

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/command_runner.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#endif

namespace qbtest {

enum class Feed {
  kOnce,      // the bytes, then the end of the pipe
  kHoldOpen,  // the bytes, then nothing until the command has ended
  kEndless,   // the bytes again and again until the command closes its end
};

struct PipeFeed {
  std::string bytes;
  Feed feed = Feed::kOnce;
#ifdef _WIN32
  HANDLE pipe = nullptr;
#else
  int pipe = -1;
#endif
};

#ifdef _WIN32
inline DWORD WINAPI FeedPipe(void* context) {
  PipeFeed& f = *static_cast<PipeFeed*>(context);
  do {
    for (size_t at = 0; at < f.bytes.size();) {
      DWORD wrote = 0;
      const DWORD n = static_cast<DWORD>(std::min<size_t>(f.bytes.size() - at, 1 << 16));
      if (!::WriteFile(f.pipe, f.bytes.data() + at, n, &wrote, nullptr) || wrote == 0) return 0;
      at += wrote;
    }
  } while (f.feed == Feed::kEndless);
  return 0;
}
#else
inline void* FeedPipe(void* context) {
  PipeFeed& f = *static_cast<PipeFeed*>(context);
  do {
    for (size_t at = 0; at < f.bytes.size();) {
      const ssize_t n = write(f.pipe, f.bytes.data() + at, f.bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return nullptr;  // the command closed its end (EPIPE)
      at += static_cast<size_t>(n);
    }
  } while (f.feed == Feed::kEndless);
  return nullptr;
}
#endif

// Runs quillhost with `args` (plug-in added) in `cwd`, `input` fed through a
// pipe as `feed` says, with the variables of `env` set in its environment.
// POSIX: `prepare` runs in the child before the command starts (limits, a
// mount); false there ends it with 126 (status 126: the preparation failed).
template <class Prepare>
Ran RunPiped(const std::vector<std::string>& plainArgs, const std::string& input, Feed feed,
             const std::filesystem::path& cwd, const std::vector<std::pair<std::string, std::string>>& env,
             Prepare prepare) {
  const std::vector<std::string> args = WithLibrary(plainArgs);
  const ScratchFolder io("streams");
  const std::filesystem::path where = cwd.empty() ? io.path() : cwd;
  PipeFeed f{input, feed};
  Ran r;
#ifdef _WIN32
  (void)prepare;
  std::wstring command = Quoted(Widen(QuillhostPath()));
  for (const std::string& a : args) command += L" " + Quoted(Widen(a));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return r;
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  auto open = [&](const std::filesystem::path& p) {
    return CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = open(io / "out"), err = open(io / "err");
  // The environment block: this one's, with `env` in place of its names.
  std::wstring block;
  for (const wchar_t* e = GetEnvironmentStringsW(); e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry(e);
    bool replaced = false;
    for (const auto& [name, value] : env)
      if (_wcsnicmp(entry.c_str(), (Widen(name) + L"=").c_str(), name.size() + 1) == 0) replaced = true;
    if (!replaced) block += entry + L'\0';
  }
  for (const auto& [name, value] : env) block += Widen(name) + L"=" + Widen(value) + L'\0';
  block += L'\0';
  STARTUPINFOW si = WithStandardHandles(readEnd, out, err);
  PROCESS_INFORMATION pi{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                      block.data(), where.wstring().c_str(), &si, &pi);
  CloseHandle(readEnd);
  f.pipe = writeEnd;
  HANDLE feeder = CreateThread(nullptr, 0, FeedPipe, &f, 0, nullptr);
  if (started) {
    if (feed == Feed::kOnce) {
      WaitForSingleObject(feeder, INFINITE);
      CloseHandle(writeEnd);
      writeEnd = nullptr;
    }
    r.status = ExitStatusOf(pi);
  }
  // With the command gone, no one reads the pipe: every write fails at once.
  WaitForSingleObject(feeder, INFINITE);
  if (writeEnd != nullptr) CloseHandle(writeEnd);
  CloseHandle(feeder);
  CloseHandle(out);
  CloseHandle(err);
#else
  std::signal(SIGPIPE, SIG_IGN);  // the writer learns of a closed end from write()
  int ends[2];
  if (pipe(ends) != 0) return r;
  const std::string outPath = (io / "out").string(), errPath = (io / "err").string(), dir = where.string();
  const pid_t pid = StartCommand(args, [&] {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) return false;
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!prepare()) return false;
    dup2(ends[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    close(ends[0]);
    close(ends[1]);
    return true;
  });
  close(ends[0]);
  f.pipe = ends[1];
  pthread_t feeder;
  const bool feeding = pthread_create(&feeder, nullptr, FeedPipe, &f) == 0;
  if (feed == Feed::kOnce && feeding) {
    pthread_join(feeder, nullptr);
    close(ends[1]);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (feed != Feed::kOnce) {
    // With the command gone, every write fails at once (EPIPE); a held-open
    // writer has nothing left to write.
    if (feeding) pthread_join(feeder, nullptr);
    close(ends[1]);
  }
#endif
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}

inline Ran RunPiped(const std::vector<std::string>& args, const std::string& input, Feed feed = Feed::kOnce,
                    const std::filesystem::path& cwd = std::filesystem::path()) {
  return RunPiped(args, input, feed, cwd, {}, [] { return true; });
}

}  // namespace qbtest
