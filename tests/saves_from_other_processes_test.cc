// Saves by other processes: two processes saving to one target at once,
// while this one takes snapshots of it, and a save killed between creating
// its temporary file and replacing the target. The other processes are this
// program started again with QB_SAVE_WORKER set, which runs the worker
// before any test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/host.h"
#include "persist/file_calls.h"
#include "persist/serial.h"
#include "tests/support/data_files.h"
#include "tests/support/host_checks.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using hostsim::Host;
using qb::HostValue;

// The value worker `n` saves, each a sound value of its own size.
HostValue WorkerValue(Host& host, int n) {
  if (n == 1) return host.string(std::string(5000, 'a'));
  std::vector<HostValue> items;
  for (int i = 0; i < 700; ++i) items.push_back(host.integer(i));
  return qbtest::ListOf(host, items);
}

// The bytes of `path`, read with every sharing allowed, so that a snapshot
// never stops a save from replacing the file; empty when there is none.
std::string Snapshot(const std::string& path) {
#if defined(_WIN32)
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
#else
  return qbtest::ReadFile(path);
#endif
}

// ---- the workers ----------------------------------------------------------

// "loop N COUNT PATH": saves worker N's value COUNT times through the
// plug-in; exits with the number of saves that did not answer 1 (at most
// 100). "killed PATH": starts a save with the serializer linked in and
// ends the process where the new bytes would be synced, so that the save
// leaves its temporary file.
int RunWorker(const std::string& command) {
  if (command.rfind("loop ", 0) == 0) {
    int n = 0, count = 0, used = 0;
    if (std::sscanf(command.c_str(), "loop %d %d %n", &n, &count, &used) != 2) return 101;
    const std::string path = command.substr(static_cast<size_t>(used));
    Host host;
    int failures = 0;
    {
      hostsim::Plugin plugin(host, qbtest::PluginPath());
      if (!plugin.started()) return 102;
      HostValue name = host.string(path);
      HostValue value = WorkerValue(host, n);
      for (int i = 0; i < count; ++i) {
        HostValue answer = plugin.call("Quillbank_saveData", {name, value});
        if (host.kind(answer) != hostsim::Kind::kInteger || host.toInt(answer) != 1) ++failures;
        host.release(answer);
      }
      host.release(value);
      host.release(name);
    }
    return failures > 100 ? 100 : failures;
  }
  if (command.rfind("killed ", 0) == 0) {
    const std::string path = command.substr(7);
    Host host;
    qb::CMMSerial serial(reinterpret_cast<qb::IMoaCallback*>(host.callback()));
    HostValue value = host.string(std::string(200000, 'k'));
    if (!serial.EncodeValue(&value)) return 103;
    qb::Durable().syncFile = [](intptr_t) -> bool {
#if defined(_WIN32)
      TerminateProcess(GetCurrentProcess(), 99);
#else
      raise(SIGKILL);
#endif
      return false;
    };
    serial.WriteDataFile(path.c_str());
    return 104;  // not killed
  }
  return 105;
}

// Runs the worker instead of the tests when this process is one.
const int kWorkerRan = [] {
  const char* command = std::getenv("QB_SAVE_WORKER");
  if (command == nullptr || *command == 0) return 0;
  std::fflush(nullptr);
  std::_Exit(RunWorker(command));
}();

// A worker process started with `command`.
class Worker {
 public:
  explicit Worker(const std::string& command) {
#if defined(_WIN32)
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    SetEnvironmentVariableA("QB_SAVE_WORKER", command.c_str());
    std::string line = std::string("\"") + self + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process_) != 0;
    SetEnvironmentVariableA("QB_SAVE_WORKER", nullptr);
    if (started_) CloseHandle(process_.hThread);
#else
    setenv("QB_SAVE_WORKER", command.c_str(), 1);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    started_ = posix_spawn(&pid_, self, nullptr, nullptr, argv, environ) == 0;
    unsetenv("QB_SAVE_WORKER");
#endif
  }
  bool started() const { return started_; }
  // True once the worker has ended; its exit status is then in status().
  bool Ended() {
    if (ended_ || !started_) return true;
#if defined(_WIN32)
    if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    CloseHandle(process_.hProcess);
    status_ = static_cast<int>(code);
#else
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
#endif
    ended_ = true;
    return true;
  }
  int Wait() {
    while (!Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return status_;
  }
  int status() const { return status_; }

 private:
  bool started_ = false;
  bool ended_ = false;
  int status_ = -1;
#if defined(_WIN32)
  PROCESS_INFORMATION process_{};
#else
  pid_t pid_ = -1;
#endif
};

// ---- the tests --------------------------------------------------------------

// Two processes save 1,000 times each to one target while this one reads
// it: every snapshot is one of the two files whole, every save answers 1,
// and nothing but the target is left.
TEST(SavesFromOtherProcesses, TwoProcessesSavingToOneTarget) {
  qbtest::ScratchFolder folder("two");
  const std::string target = folder.file("t.qbd");
  // The two files, as a save of each value writes them.
  std::string files[2];
  {
    Host host;
    hostsim::Plugin plugin(host, qbtest::PluginPath());
    ASSERT_TRUE(plugin.started()) << plugin.error();
    for (int n = 1; n <= 2; ++n) {
      HostValue name = host.string(folder.file("expected"));
      HostValue value = WorkerValue(host, n);
      HostValue answer = plugin.call("Quillbank_saveData", {name, value});
      host.release(answer);
      files[n - 1] = qbtest::ReadFile(folder.file("expected"));
      host.release(value);
      host.release(name);
    }
    std::remove(folder.file("expected").c_str());
  }
  ASSERT_NE(files[0], files[1]);

  Worker one("loop 1 1000 " + target), two("loop 2 1000 " + target);
  ASSERT_TRUE(one.started() && two.started());
  int snapshots = 0, torn = 0;
  while (!(one.Ended() && two.Ended())) {
    const std::string seen = Snapshot(target);
    if (seen.empty()) continue;  // before the first save
    ++snapshots;
    if (seen != files[0] && seen != files[1]) ++torn;
  }
  EXPECT_EQ(one.status(), 0) << "saves of worker 1 that did not answer 1 (101+: it failed to run)";
  EXPECT_EQ(two.status(), 0) << "saves of worker 2 that did not answer 1 (101+: it failed to run)";
  EXPECT_GT(snapshots, 0);
  EXPECT_EQ(torn, 0) << "of " << snapshots << " snapshots";
  EXPECT_EQ(folder.names(), std::vector<std::string>{"t.qbd"});
  const std::string last = Snapshot(target);
  EXPECT_TRUE(last == files[0] || last == files[1]);
}

// A save killed after making its temporary file leaves that file, named
// after the target, and the old target whole; the next save of the target
// removes it.
TEST(SavesFromOtherProcesses, AKilledSavesTemporaryFileGoesWithTheNextSave) {
  qbtest::ScratchFolder folder("killed");
  const std::string target = folder.file("t.qbd");
  qbtest::WriteFile(target, qbtest::kSavedListFile);
  Worker killed("killed " + target);
  ASSERT_TRUE(killed.started());
#if defined(_WIN32)
  EXPECT_EQ(killed.Wait(), 99);
#else
  EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
#endif
  const std::vector<std::string> left = folder.names();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], "t.qbd");
  EXPECT_EQ(left[1].rfind("t.qbd.", 0), 0u) << left[1];
  EXPECT_EQ(qbtest::ReadFile(target), qbtest::kSavedListFile);

  Host host;
  {
    hostsim::Plugin plugin(host, qbtest::PluginPath());
    ASSERT_TRUE(plugin.started()) << plugin.error();
    HostValue name = host.string(target);
    HostValue value = host.integer(7);
    HostValue answer = plugin.call("Quillbank_saveData", {name, value});
    EXPECT_EQ(host.toInt(answer), 1);
    for (HostValue* v : {&name, &value, &answer}) host.release(*v);
  }
  qbtest::ExpectNothingLeft(host);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"t.qbd"});
}

}  // namespace
