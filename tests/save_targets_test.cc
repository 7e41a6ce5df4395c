// What a save keeps of the file it replaces, and what it refuses: the mode
// and owner of a regular file, its other hard links, the symlink that names
// it, a writable file in a folder that refuses new files; a name that is a
// FIFO, a device or a folder answers at once (a save 0, a load void) and is
// left as it was, as is every name that names no file as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/data_files.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using qb::HostValue;
using qbtest::DataFile;
using qbtest::Hex;
using qbtest::ReadFile;
using qbtest::WriteFile;

// What was there before, and what each save writes: 42.
const std::string kOld = DataFile(Hex("03 05 00 00 00 6F 6C 64 65 72 00"));  // "older"
const std::string kNew = DataFile(Hex("01 2A 00 00 00"));

class SaveTargets : public ::testing::Test {
 protected:
  int32_t Save(const std::string& path) {
    HostValue value = session.host.integer(42);
    const int32_t answer = session.Save(path, value);
    session.host.release(value);
    return answer;
  }
  // The printed value a load of `path` gives.
  std::string Load(const std::string& path) {
    HostValue loaded = session.Load(path);
    std::string printed = hostsim::Print(session.host, loaded);
    session.host.release(loaded);
    return printed;
  }

  qbtest::ScratchFolder scratch;
  qbtest::Session session;
};

// Every link to the file sees what a save through any one of them wrote,
// and the file keeps its links.
TEST_F(SaveTargets, AHardLinkSeesTheSavedValue) {
  ASSERT_TRUE(session.started());
  const std::string a = scratch.file("a.qbd"), b = scratch.file("b.qbd");
  WriteFile(a, kOld);
  std::error_code error;
  std::filesystem::create_hard_link(a, b, error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  EXPECT_EQ(Save(a), 1);
  EXPECT_EQ(ReadFile(b), kNew);
#if !defined(_WIN32)  // the C runtime of Windows counts one link always
  EXPECT_EQ(std::filesystem::hard_link_count(a), 2u);
#endif
  HostValue text = session.host.string("via b");
  EXPECT_EQ(session.Save(b, text), 1);
  session.host.release(text);
  EXPECT_EQ(Load(a), "\"via b\"");
  EXPECT_EQ(scratch.names(), (std::vector<std::string>{"a.qbd", "b.qbd"}));
}

// A name that is empty, or whose text holds a 0 byte before its end, names
// no file as the script wrote it: nothing is written anywhere, and a load
// gives void even where the part before the 0 byte names a file.
TEST_F(SaveTargets, NamesThatAreNotWhatTheyLookLike) {
  ASSERT_TRUE(session.started());
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  EXPECT_EQ(Save(""), 0);
  EXPECT_EQ(Load(""), "VOID");
  EXPECT_TRUE(scratch.names().empty()) << "an empty name wrote " << scratch.names().front();

  // The stand-in host's texts end at their first 0 byte unless told to
  // count every byte, as a host whose strings hold any byte does.
  session.host.faults().lengthCountsEveryByte = true;
  const std::string cut = scratch.file("t.qbd");
  const std::string withZero = cut + std::string("\0.bak", 5);
  EXPECT_EQ(Save(withZero), 0);
  EXPECT_FALSE(qbtest::FileExists(cut));
  WriteFile(cut, kOld);
  EXPECT_EQ(Load(withZero), "VOID");
  EXPECT_EQ(Load(cut), "\"older\"");
  std::filesystem::current_path(before);
}

// A name that is there but is not a regular file is refused at once by a
// save (0) and a load (void), and stays what it was. Nothing is opened in a
// way that waits: a FIFO with no writer would hold an open for reading, and
// one with no reader an open for writing, for ever (the test's timeout
// catches that).
TEST_F(SaveTargets, NotARegularFile) {
  ASSERT_TRUE(session.started());
  struct Row {
    const char* what;
    std::string path;
    bool made;
  };
  std::vector<Row> rows;
  const std::string folder = scratch.file("folder");
  std::filesystem::create_directory(folder);
  rows.push_back({"a folder", folder, true});
#if defined(_WIN32)
  rows.push_back({"the null device", "NUL", true});
  rows.push_back({"the console", "CON", true});
#else
  const std::string fifo = scratch.file("fifo");
  rows.push_back({"a FIFO", fifo, mkfifo(fifo.c_str(), 0666) == 0});
  const std::string device = scratch.file("null");
  // A device of our own (the null device's numbers), where this process may
  // make one: the system's own are never a test's target.
  rows.push_back({"a device", device, mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0});
  const std::string toFifo = scratch.file("to-fifo");
  rows.push_back({"a symlink to a FIFO", toFifo, symlink("fifo", toFifo.c_str()) == 0});
  const std::string loop = scratch.file("loop");
  rows.push_back({"a symlink to itself", loop, symlink("loop", loop.c_str()) == 0});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.made) continue;  // mknod needs root
    const std::filesystem::file_status before = std::filesystem::symlink_status(row.path);
    EXPECT_EQ(Save(row.path), 0);
    EXPECT_EQ(Load(row.path), "VOID");
    EXPECT_EQ(std::filesystem::symlink_status(row.path).type(), before.type());
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  for (const std::string& name : scratch.names())
    EXPECT_EQ(name.find(".qbtmp"), std::string::npos) << "left " << name;
}

#if !defined(_WIN32)
// The sweep of what killed saves left looks at a name before it opens it:
// a FIFO named like one of the target's temporary files is never opened,
// so a writer waiting on it stays waiting, and it stays.
TEST_F(SaveTargets, TheSweepOpensNoFifo) {
  ASSERT_TRUE(session.started());
  const std::string target = scratch.file("t.qbd");
  const std::string fifo = scratch.file("t.qbd.0123abcd.qbtmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::fflush(nullptr);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);  // waits for a reader
    _exit(fd >= 0 ? 3 : 4);
  }
  // Until the writer waits in its open (state S), as far as /proc tells.
  for (int i = 0; i < 2000; ++i) {
    const std::string stat = ReadFile("/proc/" + std::to_string(writer) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close, 3, ") S") == 0) break;
    usleep(1000);
  }
  EXPECT_EQ(Save(target), 1);
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the FIFO was opened: its writer went on";
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // releases the writer
  waitpid(writer, &status, 0);
  if (reader >= 0) close(reader);
  EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(ReadFile(target), kNew);
}
#endif

#if defined(_WIN32)
// A replaced file keeps its attributes. (Its creation time is set too, but
// Wine keeps none on the file systems it runs on.)
TEST_F(SaveTargets, AttributesStay) {
  ASSERT_TRUE(session.started());
  const std::string target = scratch.file("t.qbd");
  WriteFile(target, kOld);
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(Save(target), 1);
  EXPECT_EQ(ReadFile(target), kNew);
  EXPECT_NE(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
}

// A save through a symbolic link, where the system lets this process make
// one, replaces the link itself with a regular file that holds the value;
// the file it named keeps its old content, and a link into a missing
// folder saves as well (docs/methods.md says so).
TEST_F(SaveTargets, ASymbolicLinkOnWindowsIsReplaced) {
  ASSERT_TRUE(session.started());
  const std::string real = scratch.file("real.qbd"), link = scratch.file("link.qbd");
  WriteFile(real, kOld);
  if (!CreateSymbolicLinkA(link.c_str(), "real.qbd", 0))
    GTEST_SKIP() << "no symbolic link can be made here (system error " << GetLastError() << ")";
  EXPECT_EQ(Save(link), 1);
  EXPECT_EQ(Load(link), "42");
  EXPECT_EQ(GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(ReadFile(real), kOld);
  // A link whose file lies in a folder that is not there, likewise.
  const std::string dangling = scratch.file("dangling.qbd");
  ASSERT_TRUE(CreateSymbolicLinkA(dangling.c_str(), "missing\\real.qbd", 0));
  EXPECT_EQ(Save(dangling), 1);
  EXPECT_EQ(GetFileAttributesA(dangling.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(ReadFile(dangling), kNew);
  EXPECT_EQ(scratch.names(), (std::vector<std::string>{"dangling.qbd", "link.qbd", "real.qbd"}));
}

// A path of the longest length (MAX_PATH less its 0 byte) still saves, over
// itself too: the temporary file gives up part of the target's name.
TEST_F(SaveTargets, APathNearMaxPath) {
  ASSERT_TRUE(session.started());
  const std::string folder = scratch.path().string() + "\\";
  ASSERT_LT(folder.size() + 20, size_t{MAX_PATH - 1});
  const std::string leaf(MAX_PATH - 1 - folder.size(), 'p');
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "save " << round);
    EXPECT_EQ(Save(folder + leaf), 1);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{leaf});
  }
}
#endif

#if !defined(_WIN32)

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A file of another user, of any mode, keeps its mode, owner and group when
// a save replaces it. Only root can give a file to another user.
TEST_F(SaveTargets, AnotherUsersFileKeepsItsModeAndOwner) {
  ASSERT_TRUE(session.started());
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
  const uid_t uid = qbtest::UnprivilegedUid();
  const gid_t gid = qbtest::UnprivilegedGid();
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0751}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
    const std::string target = scratch.file("t.qbd");
    WriteFile(target, kOld);
    ASSERT_EQ(chown(target.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    EXPECT_EQ(Save(target), 1);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(ReadFile(target), kNew);
  }
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
}

// A new file gets the mode that opening it for writing would give: 0666
// less the umask, not the private mode of a temporary file.
TEST_F(SaveTargets, ANewFileGetsThePlainMode) {
  ASSERT_TRUE(session.started());
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
    const std::string target = scratch.file("new.qbd");
    std::remove(target.c_str());
    const mode_t old = umask(mask);
    const int32_t answer = Save(target);
    umask(old);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(ModeOf(target), 0666 & ~mask);
  }
}

// A symlink stays the link it was; the file it names (through further
// links, in another folder, or not there yet) gets the saved value, in its
// own folder, which holds nothing else afterwards.
TEST_F(SaveTargets, ASymlinkIsFollowed) {
  ASSERT_TRUE(session.started());
  const std::string real = scratch.file("data/real.qbd");
  std::filesystem::create_directories(scratch.file("data"));
  std::filesystem::create_directories(scratch.file("links"));
  const struct {
    const char* what;
    std::string link;
    std::string text;  // what the link says
    bool realThere;
  } rows[] = {
      {"an absolute link", scratch.file("links/abs"), real, true},
      {"a relative link into another folder", scratch.file("links/rel"), "../data/real.qbd", true},
      {"a link to a link", scratch.file("links/twice"), "rel", true},
      {"a link to a file not there yet", scratch.file("links/dangling"), "../data/real.qbd", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(real);
    if (row.realThere) WriteFile(real, kOld);
    std::filesystem::remove(row.link);
    std::filesystem::create_symlink(row.text, row.link);
    EXPECT_EQ(Save(row.link), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(row.link));
    EXPECT_EQ(std::filesystem::read_symlink(row.link).string(), row.text);
    EXPECT_EQ(ReadFile(real), kNew);
    EXPECT_EQ(Load(row.link), "42");
    EXPECT_EQ(qbtest::NamesIn(scratch.file("data")), std::vector<std::string>{"real.qbd"});
  }
}

// Run as a user who is not root: a writable file in a folder that refuses
// new files is written in place (1, the value saved); a read-only file is
// not written, whatever its folder (0, the old file as it was).
TEST_F(SaveTargets, UnprivilegedUsers) {
  const std::string unreachable =
      qbtest::WhyUnprivilegedCannotReach({scratch.path().string(), qbtest::PluginPath()});
  if (!unreachable.empty()) GTEST_SKIP() << "the unprivileged user cannot run here: " << unreachable;
  const std::string closed = scratch.file("closed"), open = scratch.file("open");
  std::filesystem::create_directory(closed);
  std::filesystem::create_directory(open);
  const bool root = geteuid() == 0;
  const std::string sticky = scratch.file("sticky");
  std::filesystem::create_directory(sticky);
  chmod(sticky.c_str(), 01777);
  const struct {
    const char* what;
    std::string folder;
    mode_t fileMode;
    int32_t answer;
    bool othersFile;  // the file stays root's: another user's than the saver's
  } rows[] = {
      {"a writable file in a closed folder", closed, 0644, 1, false},
      {"a read-only file in a closed folder", closed, 0444, 0, false},
      {"a read-only file in an open folder", open, 0444, 0, false},
      // The folder takes the temporary file but refuses the replace of a
      // file its saver does not own: the save writes in place.
      {"another user's writable file in a sticky folder", sticky, 0666, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.othersFile && !root) {
      std::printf("no row \"%s\": only root can give the file to another user\n", row.what);
      continue;
    }
    const std::string target = row.folder + "/t.qbd";
    std::filesystem::remove(target);
    WriteFile(target, kOld);
    chmod(target.c_str(), row.fileMode);
    struct stat before {};
    stat(target.c_str(), &before);
    if (row.othersFile) {
      // root's file, in root's sticky folder.
    } else if (root) {
      // The file is the unprivileged user's; the closed folder stays
      // root's, mode 755; the open one is the user's.
      ASSERT_EQ(chown(target.c_str(), qbtest::UnprivilegedUid(), qbtest::UnprivilegedGid()), 0);
      if (row.folder == open) {
        ASSERT_EQ(chown(open.c_str(), qbtest::UnprivilegedUid(), qbtest::UnprivilegedGid()), 0);
      }
    } else if (row.folder == closed) {
      chmod(closed.c_str(), 0555);
    }
    const int32_t answer = row.answer;
    const int status = qbtest::RunUnprivileged([&] {
      int result;
      {
        qbtest::Session child;
        if (!child.started()) return 90;
        HostValue value = child.host.integer(42);
        result = child.Save(target, value) == answer ? 0 : 91;
        child.host.release(value);
      }
      return ::testing::Test::HasFailure() ? 92 : result;
    });
    chmod(closed.c_str(), 0755);
    EXPECT_EQ(status, 0) << "90: no plug-in, 91: the save answered otherwise, 92: the host saw a "
                            "fault, 125: could not drop root";
    EXPECT_EQ(ReadFile(target), answer == 1 ? kNew : kOld);
    EXPECT_EQ(qbtest::NamesIn(row.folder), std::vector<std::string>{"t.qbd"});
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    if (row.othersFile) {
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
      EXPECT_EQ(after.st_mode & 07777, row.fileMode);
    }
  }
}

#endif

}  // namespace
