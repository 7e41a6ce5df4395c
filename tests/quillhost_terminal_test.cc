// quillhost at a terminal: a session in a pseudo-terminal with typing, a
// prompt, history recall with the arrow key, put, an error and going on.
// Native only: Windows has no pseudo-terminals of this kind.
#include <gtest/gtest.h>

#include <string>

#include "tests/quillhost_runner.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#endif

namespace {

#ifdef _WIN32

TEST(QuillhostTerminal, NeedsAPseudoTerminal) { GTEST_SKIP() << "no pseudo-terminal on Windows"; }

#else

// quillhost on the slave side of a fresh pseudo-terminal; the test types on
// the master side and reads what the terminal shows.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    std::string program = qhtest::QuillhostPath();
    std::vector<std::string> args = qhtest::WithLibrary({});
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      const int fd = open(slave.c_str(), O_RDWR);
      if (fd < 0) _exit(126);
      ioctl_window(fd);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      close(master_);
      setenv("TERM", "xterm", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    pid_ = pid;
  }
  ~Terminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool ready() const { return pid_ > 0; }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until `text` has appeared `times` times in all output so far.
  bool waitFor(const std::string& text, int times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count(text) < times) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (size_t at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + 1)) ++n;
    return n;
  }
  // Waits for the process to end (draining the terminal) and answers its status.
  int exitStatus() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) seen_.append(buffer, static_cast<size_t>(n));
      }
    }
    return -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  static void ioctl_window(int fd) {
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 200;
    ioctl(fd, TIOCSWINSZ, &ws);
  }
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string seen_;
};

TEST(QuillhostTerminal, TypingHistoryPutAndGoingOnAfterAnError) {
  Terminal t;
  ASSERT_TRUE(t.ready());
  // Each line is typed at its prompt, as a user types it.
  int prompts = 0;
  auto typeLine = [&](const std::string& keys) {
    ASSERT_TRUE(t.waitFor("quillhost> ", ++prompts)) << t.seen();
    t.type(keys);
  };

  typeLine("Quillbank_toUpper(\"gęś\")\r");
  EXPECT_TRUE(t.waitFor("\"GĘŚ\"")) << t.seen();

  typeLine("put Quillbank_GetVersion()\r");
  EXPECT_TRUE(t.waitFor("-- \"xtra Quillbank -- version 1.0.0.1d\"")) << t.seen();

  typeLine("Quillbank_Nope()\r");
  EXPECT_TRUE(t.waitFor("no such method 'Quillbank_Nope'")) << t.seen();

  // Two lines back in the history: the put line again.
  typeLine("\x1b[A\x1b[A\r");
  EXPECT_TRUE(t.waitFor("-- \"xtra Quillbank -- version 1.0.0.1d\"", 2)) << t.seen();

  typeLine("h = Quillbank_Hash(\"abc\", 1)\r");
  typeLine("[h]\r");
  EXPECT_TRUE(t.waitFor("[891568578]")) << t.seen();

  typeLine("\x04");  // end of input
  EXPECT_EQ(t.exitStatus(), 1) << "a line failed: " << t.seen();
}

#endif

}  // namespace
