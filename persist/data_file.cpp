// The data file on disk: writing the block so that the file keeps what it
// was (its mode, owner, links, the link that names it) and the previous
// content survives every failure and a power cut, and reading a file into
// the block after checking its header, its length and its CRC.
//
// A save of a regular file, or of a name that does not exist yet, writes an
// exclusive temporary file beside the target, named after it, makes it
// durable and then puts it in the target's place in one step. Two kinds of
// target are written in place instead, since replacing them would change
// what they are: a file with more than one hard link, and a writable file
// in a folder that refuses new files. Anything that exists and is not a
// regular file (a folder, a device, a FIFO) is refused, and no name is ever
// opened in a way that can wait: open without blocking, look, then decide.
#include "persist/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "methods/crc32.h"
#include "persist/file_calls.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif
#include <ctime>
#endif

namespace qb {
namespace {

// ---------------------------------------------------------------------------
// Temporary file names

// A temporary file is named by as much of the target's name as fits, then
// this mark: ".", 8 hex digits, ".qbtmp". It lies in the target's folder, so
// the replace never crosses devices, and its name says whose it is, so that
// the next save of the target can sweep what a killed save left.
constexpr size_t kTempDigits = 8;
constexpr char kTempEnd[] = ".qbtmp";
constexpr size_t kTempMarkLength = 1 + kTempDigits + sizeof kTempEnd - 1;
constexpr int kTempAttempts = 64;
// The longest name in a folder on the common file systems.
constexpr size_t kNameMax = 255;
#if defined(_WIN32)
constexpr size_t kPathMax = MAX_PATH - 1;  // characters, without the 0 byte
#else
constexpr size_t kPathMax = 4095;
#endif

bool IsSeparator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

// Bytes of `path` up to and including its last separator.
size_t FolderLength(const char* path, size_t length) {
  while (length > 0 && !IsSeparator(path[length - 1])) --length;
  return length;
}

// How a target's temporary files are named: the folder part and the part
// of the target's name that starts each of them.
struct TempPattern {
  size_t folderLength;
  size_t prefixLength;  // bytes of the target's name kept
  // The whole name's length, without the 0 byte.
  size_t Length() const { return folderLength + prefixLength + kTempMarkLength; }
};

// False when no temporary name fits beside `path` (a folder part near the
// longest path): the caller then writes in place.
bool PatternOf(const char* path, size_t length, TempPattern* out) {
  out->folderLength = FolderLength(path, length);
  size_t prefix = length - out->folderLength;
  if (prefix + kTempMarkLength > kNameMax) prefix = kNameMax - kTempMarkLength;
  if (out->folderLength + prefix + kTempMarkLength > kPathMax) {
    if (out->folderLength + kTempMarkLength > kPathMax) return false;
    prefix = kPathMax - out->folderLength - kTempMarkLength;
  }
  out->prefixLength = prefix;
  return true;
}

// Writes the temporary name with the digits of `random` into `name` (room
// for pattern.Length() + 1 bytes).
void MakeTempName(const char* path, const TempPattern& pattern, uint32_t random, char* name) {
  static const char kHex[] = "0123456789abcdef";
  std::memcpy(name, path, pattern.folderLength + pattern.prefixLength);
  char* at = name + pattern.folderLength + pattern.prefixLength;
  *at++ = '.';
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = kHex[(random >> shift) & 15];
  std::memcpy(at, kTempEnd, sizeof kTempEnd);  // with its 0 byte
}

// True when `leaf`, a name in the target's folder, is one of the target's
// temporary names.
bool IsTempLeaf(const char* leaf, const char* path, const TempPattern& pattern) {
  const char* prefix = path + pattern.folderLength;
  if (std::strncmp(leaf, prefix, pattern.prefixLength) != 0) return false;
  const char* mark = leaf + pattern.prefixLength;
  if (mark[0] != '.') return false;
  for (size_t i = 1; i <= kTempDigits; ++i) {
    const char c = mark[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return std::strcmp(mark + 1 + kTempDigits, kTempEnd) == 0;
}

// Spreads the bits of `x` (a step of splitmix64).
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// 32 bits that differ between processes and between calls: the system's
// random source where it has one, else the process id with a fine clock.
uint32_t RandomBits() {
  static uint64_t calls = 0;
  ++calls;
#if defined(_WIN32)
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t seed = (uint64_t{GetCurrentProcessId()} << 32) ^ static_cast<uint64_t>(now.QuadPart);
  return static_cast<uint32_t>(Mix(seed ^ Mix(calls)));
#else
#if defined(__linux__)
  uint32_t bits;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
#endif
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t seed = (uint64_t{static_cast<uint32_t>(getpid())} << 32) ^
                        static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20);
  return static_cast<uint32_t>(Mix(seed ^ Mix(calls)));
#endif
}

// A block from the host's memory services, given back when it goes.
class HostBlock {
 public:
  HostBlock(IMoaMemory* memory, size_t size)
      : memory_(memory),
        bytes_(size <= UINT32_MAX ? static_cast<char*>(memory->Alloc(static_cast<uint32_t>(size)))
                                  : nullptr) {}
  ~HostBlock() {
    if (bytes_ != nullptr) memory_->Free(bytes_);
  }
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  char* get() const { return bytes_; }

 private:
  IMoaMemory* memory_;
  char* bytes_;
};

// ---------------------------------------------------------------------------
// Platform calls

#if defined(_WIN32)

using Native = HANDLE;
const Native kNoFile = INVALID_HANDLE_VALUE;
Native AsNative(intptr_t h) { return reinterpret_cast<Native>(h); }
intptr_t AsHandle(Native h) { return reinterpret_cast<intptr_t>(h); }

bool PlatformSyncFile(intptr_t file) { return FlushFileBuffers(AsNative(file)) != 0; }
bool PlatformSyncFolder(intptr_t) { return true; }

// Another process replacing or opening the same file holds it for a moment
// (two saves of one target at once): such a refusal is tried again, a
// bounded number of times, a millisecond apart.
constexpr int kBusyAttempts = 200;

bool Busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// MoveFileExA with write-through, not ReplaceFileA: ReplaceFileA opens the
// new file for itself alone (so the handle that keeps sweeps away would have
// to go first) and is not one step everywhere: it may move the target to a
// backup name first, so that a reader or another save finds no file. What it
// would carry over, the attributes and the creation time, the save copies
// itself (CopyTargetTraits).
bool PlatformReplace(const char* from, const char* to, bool) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    if (!Busy(GetLastError()) || attempt >= kBusyAttempts) return false;
    Sleep(1);
  }
}

void CloseNative(Native h) { CloseHandle(h); }
void RemoveName(const char* name) { DeleteFileA(name); }

bool WriteAll(Native h, const uint8_t* bytes, uint32_t size) {
  while (size > 0) {
    DWORD done = 0;
    if (!::WriteFile(h, bytes, size, &done, nullptr) || done == 0) return false;
    bytes += done;
    size -= done;
  }
  return true;
}

// Reads `size` bytes from `offset`; false when the file ends before.
bool ReadAt(Native h, uint64_t offset, uint8_t* bytes, uint32_t size) {
  LONG high = static_cast<LONG>(offset >> 32);
  if (SetFilePointer(h, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    return false;
  while (size > 0) {
    DWORD done = 0;
    if (!::ReadFile(h, bytes, size, &done, nullptr) || done == 0) return false;
    bytes += done;
    size -= done;
  }
  return true;
}

// The open file's length, or false where it cannot be told.
bool LengthOf(Native h, uint64_t* length) {
  DWORD high = 0;
  const DWORD low = GetFileSize(h, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *length = (uint64_t{high} << 32) | low;
  return true;
}

// Opens the target for writing in place, without replacing it. A target
// that is not on a disk (CON, NUL, COMn, a pipe) is refused. `create`
// makes a file that does not exist.
uint32_t OpenInPlace(const char* path, bool create, Native* out) {
  Native h = INVALID_HANDLE_VALUE;
  for (int attempt = 1; h == INVALID_HANDLE_VALUE; ++attempt) {
    h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (GetLastError() != ERROR_SHARING_VIOLATION || attempt >= kBusyAttempts) return CMMSerial::OpenFailed;
    Sleep(1);
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return CMMSerial::NotAFile;
  }
  *out = h;
  return CMMSerial::NoError;
}

// Writes the block over the open file from its start and cuts it there.
bool WriteOver(Native h, const uint8_t* block, uint32_t size) {
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  return WriteAll(h, block, size) && SetEndOfFile(h) && Durable().syncFile(AsHandle(h));
}

// Gives the new file, open as `file` under `name`, what the target had
// beyond its bytes: its creation time and its attributes (hidden, system,
// archive, not indexed; a read-only target is never replaced).
bool CopyTargetTraits(const BY_HANDLE_FILE_INFORMATION& target, Native file, const char* name) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD kept = target.dwFileAttributes & kKept;
  return SetFileTime(file, &target.ftCreationTime, nullptr, nullptr) &&
         (kept == 0 || SetFileAttributesA(name, kept));
}

#else  // POSIX

using Native = int;
const Native kNoFile = -1;
Native AsNative(intptr_t h) { return static_cast<Native>(h); }
intptr_t AsHandle(Native h) { return h; }

// The folder part (its first folderLength bytes) of `path` as a 0-terminated
// name in `scratch`; "." when there is none.
const char* FolderName(const char* path, size_t folderLength, char* scratch) {
  if (folderLength == 0) return ".";
  std::memcpy(scratch, path, folderLength);
  scratch[folderLength] = '\0';
  return scratch;
}

bool PlatformSyncFile(intptr_t file) { return fsync(static_cast<int>(file)) == 0; }
bool PlatformSyncFolder(intptr_t folder) {
  if (fsync(static_cast<int>(folder)) == 0) return true;
  // Some file systems cannot sync a folder; their renames are what they are.
  return errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}
bool PlatformReplace(const char* from, const char* to, bool) { return std::rename(from, to) == 0; }

void CloseNative(Native fd) { close(fd); }
void RemoveName(const char* name) { unlink(name); }

bool WriteAll(Native fd, const uint8_t* bytes, uint32_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<uint32_t>(done);
  }
  return true;
}

bool ReadAt(Native fd, uint64_t offset, uint8_t* bytes, uint32_t size) {
  while (size > 0) {
    const ssize_t done = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    offset += static_cast<uint64_t>(done);
    size -= static_cast<uint32_t>(done);
  }
  return true;
}

bool LengthOf(Native fd, uint64_t* length) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

// Opens a regular file for writing without replacing it, and without
// waiting, whatever the name turns out to be. `create` makes a file that
// does not exist, with the mode a new file gets (0666 less the umask).
uint32_t OpenInPlace(const char* path, bool create, Native* out) {
  const Native fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) return errno == ENXIO || errno == EISDIR ? CMMSerial::NotAFile : CMMSerial::OpenFailed;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return CMMSerial::NotAFile;
  }
  *out = fd;
  return CMMSerial::NoError;
}

bool WriteOver(Native fd, const uint8_t* block, uint32_t size) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  return WriteAll(fd, block, size) && ftruncate(fd, static_cast<off_t>(size)) == 0 &&
         Durable().syncFile(fd);
}

// Makes the folder's entries durable after a rename in it.
bool SyncFolderOf(const char* path, size_t folderLength, char* scratch) {
  const int fd = open(FolderName(path, folderLength, scratch), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = Durable().syncFolder(fd);
  close(fd);
  return synced;
}

// True when a file of `size` bytes stays within the process's file size
// limit. A write past the limit raises SIGXFSZ, which ends the process
// unless the host chose otherwise, and a library leaves signals to its
// host: so a save that would pass the limit is refused before it writes.
bool WithinFileSizeLimit(uint64_t size) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return size <= static_cast<uint64_t>(limit.rlim_cur);
}

// True when the name `name` still names the open file `fd`.
bool NamesFile(const char* name, int fd) {
  struct stat byName, byFile;
  return stat(name, &byName) == 0 && fstat(fd, &byFile) == 0 && byName.st_dev == byFile.st_dev &&
         byName.st_ino == byFile.st_ino;
}

#endif

}  // namespace

const DurableCalls& PlatformDurable() {
  static const DurableCalls calls = {PlatformSyncFile, PlatformSyncFolder, PlatformReplace};
  return calls;
}
DurableCalls& Durable() {
  static DurableCalls calls = PlatformDurable();
  return calls;
}

// ---------------------------------------------------------------------------
// Sweeping what killed saves left, and making a temporary file
//
// The handshake: a save holds its temporary file from its creation to the
// replace so that no sweep can take it. On POSIX that is an advisory lock
// (flock) taken right after the exclusive create; a sweep takes the same
// lock without waiting, and one that gets it checks that the name still
// names the file it locked before removing it. The creator checks the same
// after locking, since a sweep may have taken the file in between; then it
// starts again with another name. On Windows the creator's handle stays
// open (it shares only reading and deleting) until the replace; a sweep
// opens with no sharing at all and delete-on-close, which fails while any
// handle is open.

namespace {

// What making a temporary file came to: a file, a folder that refuses new
// files (a writable target there is written in place), or another failure.
enum class Created { kFile, kRefused, kFailed };

#if defined(_WIN32)

void SweepTemporaries(const char* path, const TempPattern& pattern, char* scratch) {
  // scratch holds pattern.Length() + 1 bytes: first the folder and prefix
  // with "*", then each name found.
  std::memcpy(scratch, path, pattern.folderLength + pattern.prefixLength);
  scratch[pattern.folderLength + pattern.prefixLength] = '*';
  scratch[pattern.folderLength + pattern.prefixLength + 1] = '\0';
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(scratch, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (!IsTempLeaf(found.cFileName, path, pattern)) continue;
    std::memcpy(scratch + pattern.folderLength, found.cFileName, pattern.prefixLength + kTempMarkLength + 1);
    const HANDLE stale = CreateFileA(scratch, DELETE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (stale != INVALID_HANDLE_VALUE) CloseHandle(stale);  // removes it
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

Created CreateTemporary(const char* path, const TempPattern& pattern, bool, char* name, Native* out) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    MakeTempName(path, pattern, RandomBits(), name);
    const HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      *out = h;
      return Created::kFile;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_SHARING_VIOLATION)
      continue;
    return error == ERROR_ACCESS_DENIED ? Created::kRefused : Created::kFailed;
  }
  return Created::kFailed;
}

#else

void SweepTemporaries(const char* path, const TempPattern& pattern, char* scratch) {
  DIR* listing = opendir(FolderName(path, pattern.folderLength, scratch));
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    if (!IsTempLeaf(entry->d_name, path, pattern)) continue;
    std::memcpy(scratch + pattern.folderLength, entry->d_name, pattern.prefixLength + kTempMarkLength + 1);
    int fd = open(scratch, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fd = open(scratch, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        NamesFile(scratch, fd))
      unlink(scratch);
    close(fd);  // and with it the lock
  }
  closedir(listing);
}

// `keepPrivate`: the file replaces an existing one, whose mode it takes
// later; until then only its owner may read it.
Created CreateTemporary(const char* path, const TempPattern& pattern, bool keepPrivate, char* name,
                        Native* out) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    MakeTempName(path, pattern, RandomBits(), name);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        keepPrivate ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return errno == EACCES || errno == EPERM || errno == EROFS ? Created::kRefused : Created::kFailed;
    }
    // A sweep may have taken the file between the create and the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesFile(name, fd)) {
      *out = fd;
      return Created::kFile;
    }
    close(fd);
  }
  return Created::kFailed;
}

#endif

}  // namespace

// ---------------------------------------------------------------------------
// Writing

namespace {

#if defined(_WIN32)
using TargetTraits = BY_HANDLE_FILE_INFORMATION;
// Gives the new file what the target had beyond its bytes.
bool TakeTraits(const TargetTraits& target, Native file, const char* name) {
  return CopyTargetTraits(target, file, name);
}
// A refused replace is never a sign of a folder that refuses it to this
// file alone.
bool ReplaceWasRefused() { return false; }
bool SyncFolderOf(const char*, size_t, char*) { return true; }
#else
using TargetTraits = struct stat;
// The old file's owner and group where this process may set them (the
// group alone where only that is allowed), then its mode: a change of owner
// clears the set-id bits.
bool TakeTraits(const TargetTraits& old, Native file, const char*) {
  if (fchown(file, old.st_uid, old.st_gid) != 0) fchown(file, static_cast<uid_t>(-1), old.st_gid);
  return fchmod(file, old.st_mode & 07777) == 0;
}
// A folder that lets this process make files but not replace this one (a
// sticky folder and a file of another owner).
bool ReplaceWasRefused() { return errno == EPERM || errno == EACCES; }
#endif

}  // namespace

// Writes the block to `path`, a regular file or a name not there yet (no
// symlink): `traits` are the existing file's, null for a new one; `inPlace`
// is the existing file open for writing, or none. The new bytes go to a
// temporary file beside it, which takes the target's traits, is synced and
// replaces the target in one step; a file with several links, one whose
// folder refuses new files (or its replacing) and one whose folder leaves
// no room for a temporary name are written in place.
uint32_t CMMSerial::WriteTarget(const char* path, const void* traits, bool severalLinks, intptr_t inPlace) {
  const TargetTraits* old = static_cast<const TargetTraits*>(traits);
  const uint32_t size = kDataFileHeaderSize + dataSize;
  TempPattern pattern{};
  bool inPlaceWanted = severalLinks || !PatternOf(path, std::strlen(path), &pattern);
  bool replaced = false;
  uint32_t error = NoError;
  if (!inPlaceWanted) {
    HostBlock tempName(memoryServices, pattern.Length() + 1);
    if (tempName.get() == nullptr) return OutOfMemory;
    SweepTemporaries(path, pattern, tempName.get());
    Native temp = kNoFile;
    const Created created = CreateTemporary(path, pattern, old != nullptr, tempName.get(), &temp);
    if (created == Created::kFile) {
      const bool done = WriteAll(temp, buffer, size) &&
                        (old == nullptr || TakeTraits(*old, temp, tempName.get())) &&
                        Durable().syncFile(AsHandle(temp));
      replaced = done && Durable().replace(tempName.get(), path, old != nullptr);
      if (!replaced) {
        if (done && old != nullptr && ReplaceWasRefused()) inPlaceWanted = true;
        else error = WriteFailed;
        RemoveName(tempName.get());
      }
      // The handle goes only after the replace: until then no sweep can
      // take the file.
      CloseNative(temp);
      if (replaced && !SyncFolderOf(path, pattern.folderLength, tempName.get())) error = WriteFailed;
    } else if (created == Created::kRefused && old != nullptr) {
      inPlaceWanted = true;  // a writable file in a folder that refuses new files
    } else {
      error = OpenFailed;
    }
  }
  if (!replaced && error == NoError && inPlaceWanted) error = WriteInPlace(path, inPlace, old == nullptr);
  return error;
}

#if defined(_WIN32)

uint32_t CMMSerial::WriteFile(const char* fileName) {
  if (!ready || buffer == nullptr) return NotReady;
  if (fileName == nullptr) return NoFileName;
  if (fileName[0] == '\0') return OpenFailed;
  if (header == nullptr) FillHeader();

  // What the name is: looked at through a handle that may do nothing. A
  // name that is not a file on a disk (CON, NUL, COMn, a pipe) or is a
  // folder is refused; so is a read-only file.
  BY_HANDLE_FILE_INFORMATION traits{};
  bool exists = false;
  const HANDLE probe = CreateFileA(fileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(probe);
    const bool known = GetFileInformationByHandle(probe, &traits) != 0;
    CloseHandle(probe);
    if (type != FILE_TYPE_DISK || (known && (traits.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
      return NotAFile;
    if (known && (traits.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return OpenFailed;
    if (!known) traits = BY_HANDLE_FILE_INFORMATION{};
    exists = true;
  } else {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(fileName);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NotAFile;
      return OpenFailed;  // there, but this process may not look at it
    }
    if (error != ERROR_FILE_NOT_FOUND) return OpenFailed;
  }
  if (exists) {
    // The probe for write access (a file this process may not change stays
    // as it is), closed again at once: the replace needs the target free.
    Native probeWrite = kNoFile;
    const uint32_t opened = OpenInPlace(fileName, false, &probeWrite);
    if (opened != NoError) return opened;
    CloseHandle(probeWrite);
  }
  return WriteTarget(fileName, exists ? &traits : nullptr, exists && traits.nNumberOfLinks > 1,
                     AsHandle(kNoFile));
}

#else  // POSIX

uint32_t CMMSerial::WriteFile(const char* fileName) {
  if (!ready || buffer == nullptr) return NotReady;
  if (fileName == nullptr) return NoFileName;
  if (fileName[0] == '\0') return OpenFailed;  // names nothing; and no temporary file in "."
  if (header == nullptr) FillHeader();

  // A symlink is followed to the file it names, which is replaced in its
  // own folder; the link stays as it was. A link that names nothing makes
  // that file, as opening the link would.
  const char* path = fileName;
  struct stat st {};
  bool exists = false;
  char* pathBuffer = nullptr;  // the path and a link's text, once a link is met
  uint32_t error = NoError;
  for (int hops = 0; error == NoError; ++hops) {
    if (lstat(path, &st) != 0) {
      if (errno != ENOENT) error = OpenFailed;
      break;
    }
    exists = true;
    if (!S_ISLNK(st.st_mode)) break;
    exists = false;
    if (hops == 40) {  // a loop of links
      error = OpenFailed;
      break;
    }
    if (pathBuffer == nullptr) {
      const size_t length = std::strlen(path);
      pathBuffer = static_cast<char*>(memoryServices->Alloc(2 * (kPathMax + 1)));
      if (pathBuffer == nullptr) return OutOfMemory;
      if (length > kPathMax) {
        error = OpenFailed;
        break;
      }
      std::memcpy(pathBuffer, path, length + 1);
      path = pathBuffer;
    }
    char* const link = pathBuffer + kPathMax + 1;
    const ssize_t linkLength = readlink(pathBuffer, link, kPathMax + 1);
    const size_t folder =
        linkLength > 0 && link[0] != '/' ? FolderLength(pathBuffer, std::strlen(pathBuffer)) : 0;
    if (linkLength <= 0 || folder + static_cast<size_t>(linkLength) > kPathMax) {
      error = OpenFailed;
      break;
    }
    std::memmove(pathBuffer + folder, link, static_cast<size_t>(linkLength));
    pathBuffer[folder + static_cast<size_t>(linkLength)] = '\0';
  }

  if (error == NoError && exists && !S_ISREG(st.st_mode))
    error = NotAFile;  // nothing opened, nothing replaced
  if (error == NoError && !WithinFileSizeLimit(uint64_t{kDataFileHeaderSize} + dataSize))
    error = WriteFailed;  // nothing written, no temporary file made
  int inPlace = kNoFile;
  // The probe for write access (a read-only file stays as it is), and the
  // handle a write in place uses.
  if (error == NoError && exists) error = OpenInPlace(path, false, &inPlace);
  if (error == NoError) error = WriteTarget(path, exists ? &st : nullptr, exists && st.st_nlink > 1, inPlace);
  if (inPlace != kNoFile) close(inPlace);
  if (pathBuffer != nullptr) memoryServices->Free(pathBuffer);
  return error;
}

#endif

// Writes the block over the file `path` from its first byte, through
// `handle` where the caller has it open, else through a handle of its own.
// `isNew`: the file did not exist (a target whose folder leaves no room
// for a temporary name); it is made, and goes again when the write fails.
uint32_t CMMSerial::WriteInPlace(const char* path, intptr_t handle, bool isNew) {
  Native file = AsNative(handle);
  const bool opened = file == kNoFile;
  if (opened) {
    const uint32_t error = OpenInPlace(path, isNew, &file);
    if (error != NoError) return error;
  }
  const bool written = WriteOver(file, buffer, kDataFileHeaderSize + dataSize);
  if (opened) CloseNative(file);
  if (!written && isNew) RemoveName(path);
  return written ? NoError : WriteFailed;
}

bool CMMSerial::WriteDataFile(const char* fileName) { return Finish(WriteFile(fileName)); }

// ---------------------------------------------------------------------------
// Reading

// Reads the open file into a fresh block. Until the header passed its checks
// an earlier block stays; a failure after that leaves no block.
uint32_t CMMSerial::ReadOpenFile(intptr_t handle) {
  const Native file = AsNative(handle);
  DataFileHeader fields;
  if (!ReadAt(file, 0, reinterpret_cast<uint8_t*>(&fields), sizeof fields)) return BadFile;
  if (std::memcmp(fields.magic, kDataFileMagic, sizeof fields.magic) != 0) return BadFile;
  if (fields.version != kDataFileVersion) return BadVersion;
  if (fields.dataSize == 0 || fields.dataSize > kMaxDataSize) return BadFile;
  const uint32_t fileSize = kDataFileHeaderSize + fields.dataSize;
  uint64_t length = 0;
  if (!LengthOf(file, &length) || length < fileSize) return BadFile;

  FreeBlock();
  buffer = static_cast<uint8_t*>(memoryServices->Alloc(fileSize));
  if (buffer == nullptr) return OutOfMemory;
  if (!ReadAt(file, 0, buffer, fileSize) ||
      Crc32(buffer + kDataFileHeaderSize, fields.dataSize) != fields.dataCrc) {
    FreeBlock();
    return BadFile;
  }
  header = buffer;
  data = buffer + kDataFileHeaderSize;
  dataSize = fields.dataSize;
  dataFlag = fields.dataFlag != 0;
  return NoError;
}

// Opens without waiting whatever the name is (a FIFO with no writer, a
// device), and reads only a regular file.
uint32_t CMMSerial::ReadFile(const char* fileName) {
  if (!ready) return NotReady;
  if (fileName == nullptr) return NoFileName;
#if defined(_WIN32)
  const HANDLE file =
      CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OpenFailed;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return NotAFile;
  }
#else
  const int file = open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return OpenFailed;
  struct stat st;
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(file);
    return NotAFile;
  }
#endif
  const uint32_t error = ReadOpenFile(AsHandle(file));
  CloseNative(file);
  return error;
}

bool CMMSerial::ReadDataFile(const char* fileName) { return Finish(ReadFile(fileName)); }

}  // namespace qb
