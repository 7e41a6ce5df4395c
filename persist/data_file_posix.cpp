// The data file's system calls on POSIX: file descriptors, lstat and
// readlink for the target, flock for the hold on a temporary file, fsync of
// the file and of its folder, rename. The steps that use them are in
// data_file.cpp.
#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(__linux__)
#include <sys/random.h>
#endif

#include "persist/data_file_platform.h"
#include "persist/file_calls.h"
#include "persist/serial.h"

namespace qb::files {

bool SyncFile(intptr_t file) { return fsync(static_cast<int>(file)) == 0; }
bool SyncFolder(intptr_t folder) {
  if (fsync(static_cast<int>(folder)) == 0) return true;
  // Some file systems cannot sync a folder; their renames are what they are.
  return errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}
bool Replace(const char* from, const char* to, bool) { return std::rename(from, to) == 0; }

namespace {

int Fd(FileHandle file) { return static_cast<int>(file); }

// The folder part (its first folderLength bytes) of `path` as a 0-terminated
// name in `scratch`; "." when there is none.
const char* FolderName(const char* path, size_t folderLength, char* scratch) {
  if (folderLength == 0) return ".";
  std::memcpy(scratch, path, folderLength);
  scratch[folderLength] = '\0';
  return scratch;
}

// True when the name `name` still names the open file `fd`.
bool NamesFile(const char* name, int fd) {
  struct stat byName, byFile;
  return stat(name, &byName) == 0 && fstat(fd, &byFile) == 0 && byName.st_dev == byFile.st_dev &&
         byName.st_ino == byFile.st_ino;
}

// Follows `fileName` through its symlinks to the file it names, which is
// replaced in its own folder; the link stays as it was. A link that names
// nothing makes that file, as opening the link would. Fills path, exists
// and *st.
uint32_t FollowLinks(const char* fileName, IMoaMemory* memory, SaveTarget* target, struct stat* st) {
  target->path = fileName;
  for (int hops = 0;; ++hops) {
    if (lstat(target->path, st) != 0) return errno == ENOENT ? CMMSerial::NoError : CMMSerial::OpenFailed;
    target->exists = true;
    if (!S_ISLNK(st->st_mode)) return CMMSerial::NoError;
    target->exists = false;
    if (hops == 40) {  // a loop of links
      errno = ELOOP;
      return CMMSerial::OpenFailed;
    }
    char* pathBuffer = target->pathBuffer;  // the path and a link's text
    if (pathBuffer == nullptr) {
      const size_t length = std::strlen(target->path);
      pathBuffer = static_cast<char*>(memory->Alloc(2 * (kPathMax + 1)));
      if (pathBuffer == nullptr) return CMMSerial::OutOfMemory;
      target->pathBuffer = pathBuffer;
      if (length > kPathMax) return CMMSerial::OpenFailed;
      std::memcpy(pathBuffer, target->path, length + 1);
      target->path = pathBuffer;
    }
    char* const link = pathBuffer + kPathMax + 1;
    const ssize_t linkLength = readlink(pathBuffer, link, kPathMax + 1);
    const size_t folder =
        linkLength > 0 && link[0] != '/' ? FolderLength(pathBuffer, std::strlen(pathBuffer)) : 0;
    if (linkLength <= 0 || folder + static_cast<size_t>(linkLength) > kPathMax) return CMMSerial::OpenFailed;
    std::memmove(pathBuffer + folder, link, static_cast<size_t>(linkLength));
    pathBuffer[folder + static_cast<size_t>(linkLength)] = '\0';
  }
}

// Hands out the open file `fd` when it is a regular file, else closes it
// (NotAFile).
uint32_t KeepIfRegular(int fd, FileHandle* out) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return CMMSerial::NotAFile;
  }
  *out = fd;
  return CMMSerial::NoError;
}

}  // namespace

const size_t kPathMax = 4095;

bool IsSeparator(char c) { return c == '/'; }

uint32_t InspectTarget(const char* fileName, IMoaMemory* memory, SaveTarget* target) {
  struct stat st {};
  uint32_t error = FollowLinks(fileName, memory, target, &st);
  if (error != CMMSerial::NoError || !target->exists) return error;
  if (!S_ISREG(st.st_mode)) return CMMSerial::NotAFile;  // nothing opened, nothing replaced
  target->severalLinks = st.st_nlink > 1;
  target->kept.owner = st.st_uid;
  target->kept.group = st.st_gid;
  target->kept.mode = st.st_mode & 07777;
  // The probe for write access (a read-only file stays as it is), and the
  // handle a write in place uses.
  return OpenInPlace(target->path, false, &target->inPlace);
}

// A write past the limit raises SIGXFSZ, which ends the process unless the
// host chose otherwise, and a library leaves signals to its host: so a save
// that would pass the limit is refused before it writes.
bool WithinFileSizeLimit(uint64_t size) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return size <= static_cast<uint64_t>(limit.rlim_cur);
}

bool SystemRandom(uint32_t* bits) {
#if defined(__linux__)
  return getrandom(bits, sizeof *bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof *bits);
#else
  (void)bits;
  return false;
#endif
}

uint64_t ProcessClockSeed() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t{static_cast<uint32_t>(getpid())} << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
         (static_cast<uint64_t>(now.tv_sec) << 20);
}

void ListFolder(const char* path, const TempPattern& pattern, char* scratch, FolderNames* names) {
  DIR* listing = opendir(FolderName(path, pattern.folderLength, scratch));
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) names->Name(entry->d_name);
  closedir(listing);
}

// A save holds its temporary file with an advisory lock (flock) from right
// after the exclusive create to the replace. The sweep takes the same lock
// without waiting, and one that gets it checks that the name still names
// the file it locked before removing it. Only a name that is a regular file
// is opened at all: opening a FIFO would release a writer waiting on it.
void RemoveIfUnheld(const char* name) {
  struct stat named;
  if (lstat(name, &named) != 0 || !S_ISREG(named.st_mode)) return;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = open(name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesFile(name, fd))
    unlink(name);
  close(fd);  // and with it the lock
}

Created CreateExclusive(const char* name, bool keepPrivate, FileHandle* out) {
  const int fd =
      open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, keepPrivate ? 0600 : 0666);
  if (fd < 0) {
    if (errno == EEXIST || errno == EINTR) return Created::kTaken;
    return errno == EACCES || errno == EPERM || errno == EROFS ? Created::kRefused : Created::kFailed;
  }
  // A sweep may have taken the file between the create and the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesFile(name, fd)) {
    *out = fd;
    return Created::kFile;
  }
  close(fd);
  return Created::kTaken;
}

// The old file's owner and group where this process may set them (the
// group alone where only that is allowed), then its mode: a change of owner
// clears the set-id bits.
bool TakeTraits(const KeptTraits& kept, FileHandle file, const char*) {
  const uid_t owner = static_cast<uid_t>(kept.owner);
  const gid_t group = static_cast<gid_t>(kept.group);
  if (fchown(Fd(file), owner, group) != 0) fchown(Fd(file), static_cast<uid_t>(-1), group);
  return fchmod(Fd(file), static_cast<mode_t>(kept.mode)) == 0;
}

bool ReplaceWasRefused() { return errno == EPERM || errno == EACCES; }

bool SyncFolderOf(const char* path, size_t folderLength, char* scratch) {
  const int fd = open(FolderName(path, folderLength, scratch), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = Durable().syncFolder(fd);
  close(fd);
  return synced;
}

// A new file gets the mode a new file gets (0666 less the umask).
uint32_t OpenInPlace(const char* path, bool create, FileHandle* out) {
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) return errno == ENXIO || errno == EISDIR ? CMMSerial::NotAFile : CMMSerial::OpenFailed;
  return KeepIfRegular(fd, out);
}

uint32_t OpenForReading(const char* path, FileHandle* out) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return CMMSerial::OpenFailed;
  return KeepIfRegular(fd, out);
}

void CloseFile(FileHandle file) { close(Fd(file)); }
void RemoveName(const char* name) { unlink(name); }

bool WriteAll(FileHandle file, const uint8_t* bytes, uint32_t size) {
  while (size > 0) {
    const ssize_t done = write(Fd(file), bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<uint32_t>(done);
  }
  return true;
}

bool WriteFromStart(FileHandle file, const uint8_t* block, uint32_t size) {
  if (lseek(Fd(file), 0, SEEK_SET) != 0) return false;
  return WriteAll(file, block, size) && ftruncate(Fd(file), static_cast<off_t>(size)) == 0;
}

bool ReadAt(FileHandle file, uint64_t offset, uint8_t* bytes, uint32_t size) {
  while (size > 0) {
    const ssize_t done = pread(Fd(file), bytes, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    offset += static_cast<uint64_t>(done);
    size -= static_cast<uint32_t>(done);
  }
  return true;
}

bool LengthOf(FileHandle file, uint64_t* length) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0 || st.st_size < 0) return false;
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace qb::files

#endif  // !_WIN32
