// quillhost at a pseudo-terminal, as a user runs it at a terminal: the
// command on the slave side of a fresh pseudo-terminal (its controlling
// terminal), the test typing on the master side with real timing and
// reading what the terminal shows. Standard output may instead go into a
// pipe, read by cat or by the test. Native only: Windows has no
// pseudo-terminals of this kind.
#pragma once

#ifndef _WIN32
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/command_runner.h"

namespace qbtest {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Where quillhost's standard output goes.
enum class Output {
  kTerminal,  // the terminal itself
  kCat,       // a pipe into cat, which writes to the terminal: quillhost | cat
  kPipe,      // a pipe that the test reads (piped()): quillhost | tee log
};

class Terminal {
 public:
  // `home` serves as HOME, and home/state as XDG_STATE_HOME. The plug-in
  // under test is passed in front of `args`.
  explicit Terminal(const std::filesystem::path& home, const Environment& more = {},
                    Output output = Output::kTerminal, const std::vector<std::string>& args = {}) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    fcntl(master_, F_SETFD, FD_CLOEXEC);  // no other session's command holds it
    const std::string slave = ptsname(master_);
    int pipe_[2] = {-1, -1};
    if (output != Output::kTerminal && pipe2(pipe_, O_CLOEXEC) != 0) return;
    pid_ = StartCommand(WithLibrary(args), [&] {
      setsid();
      const int fd = open(slave.c_str(), O_RDWR);
      if (fd < 0) return false;
      winsize ws{};
      ws.ws_row = 40;
      ws.ws_col = 200;
      ioctl(fd, TIOCSWINSZ, &ws);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      close(master_);
      if (output == Output::kCat) {
        const pid_t cat = fork();
        if (cat == 0) {
          dup2(pipe_[0], 0);
          close(pipe_[0]);
          close(pipe_[1]);
          execlp("cat", "cat", static_cast<char*>(nullptr));
          _exit(127);
        }
        if (cat < 0) return false;
      }
      if (output != Output::kTerminal) {
        dup2(pipe_[1], 1);
        close(pipe_[0]);
        close(pipe_[1]);
      }
      setenv("TERM", "xterm", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
      unsetenv("NO_COLOR");
      for (const auto& [name, value] : more) setenv(name.c_str(), value.c_str(), 1);
      return true;
    });
    if (output != Output::kTerminal) close(pipe_[1]);
    if (output == Output::kPipe) piped_ = pipe_[0];
    else if (pipe_[0] >= 0) close(pipe_[0]);
  }
  ~Terminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (piped_ >= 0) close(piped_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ready() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until `text` has appeared `times` times in all output so far
  // (false after 20 s: a hang).
  bool waitFor(const std::string& text, int times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count(text) < times) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (size_t at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + 1)) ++n;
    return n;
  }
  // Waits for the command to end (reading the terminal meanwhile) and
  // answers its status, 128 + the signal for one that ended it, -1 after
  // 20 s.
  int exitStatus() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        while (readSome(50)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      readSome(50);
    }
    return -1;
  }
  // Whether the terminal is in line mode with echo, as a shell expects it
  // back (the master side shares the terminal's modes).
  bool inLineMode() const {
    termios t{};
    return tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
  }
  const std::string& seen() const { return seen_; }
  // With Output::kPipe: all that went into the pipe, once the command ended.
  std::string piped() {
    std::string all;
    char buffer[4096];
    for (ssize_t n; piped_ >= 0 && (n = read(piped_, buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<size_t>(n));
    return all;
  }

 private:
  // Whatever the terminal shows within `ms`; false when nothing came.
  bool readSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  int piped_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string seen_;
};

// Types each line at its prompt, as a user does.
class Typist {
 public:
  explicit Typist(Terminal& t) : t_(t) {}
  void line(const std::string& keys) {
    ASSERT_TRUE(t_.waitFor("quillhost> ", ++prompts_)) << t_.seen();
    t_.type(keys);
  }
  // The keys go on an entry: they wait for the continuation prompt.
  void more(const std::string& keys) {
    ASSERT_TRUE(t_.waitFor("       ... ", ++continuations_)) << t_.seen();
    t_.type(keys);
  }

 private:
  Terminal& t_;
  int prompts_ = 0;
  int continuations_ = 0;
};

}  // namespace qbtest

#endif
