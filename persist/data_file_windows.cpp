// The data file's system calls on Windows: HANDLEs from CreateFileA, the
// open handle as the hold on a temporary file, FlushFileBuffers, MoveFileExA
// with write-through. The steps that use them are in data_file.cpp.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

#include "persist/data_file_platform.h"
#include "persist/file_calls.h"
#include "persist/serial.h"

namespace qb::files {
namespace {

HANDLE AsNative(FileHandle h) { return reinterpret_cast<HANDLE>(h); }
FileHandle AsHandle(HANDLE h) { return reinterpret_cast<FileHandle>(h); }

// Another process replacing or opening the same file holds it for a moment
// (two saves of one target at once): such a refusal is tried again, a
// bounded number of times, a millisecond apart.
constexpr int kBusyAttempts = 200;

bool Busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

}  // namespace

bool SyncFile(intptr_t file) { return FlushFileBuffers(AsNative(file)) != 0; }
// Windows has no call that syncs a folder; the replace writes through.
bool SyncFolder(intptr_t) { return true; }

// MoveFileExA with write-through, not ReplaceFileA: ReplaceFileA opens the
// new file for itself alone (so the handle that keeps sweeps away would have
// to go first) and is not one step everywhere: it may move the target to a
// backup name first, so that a reader or another save finds no file. What it
// would carry over, the attributes and the creation time, the save copies
// itself (TakeTraits).
bool Replace(const char* from, const char* to, bool) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    if (!Busy(GetLastError()) || attempt >= kBusyAttempts) return false;
    Sleep(1);
  }
}

namespace {

uint64_t TimeOf(const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }
FILETIME FileTimeOf(uint64_t t) {
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return out;
}

// Hands out the open file `h` when it is a file on a disk, else closes it
// (NotAFile: CON, NUL, COMn, a pipe).
uint32_t KeepIfOnDisk(HANDLE h, FileHandle* out) {
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return CMMSerial::NotAFile;
  }
  *out = AsHandle(h);
  return CMMSerial::NoError;
}

}  // namespace

const size_t kPathMax = MAX_PATH - 1;  // characters, without the 0 byte

bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// What the name is: looked at through a handle that may do nothing. A name
// that is not a file on a disk (CON, NUL, COMn, a pipe) or is a folder is
// refused; so is a read-only file. Links are the system's business.
uint32_t InspectTarget(const char* fileName, IMoaMemory*, SaveTarget* target) {
  target->path = fileName;
  BY_HANDLE_FILE_INFORMATION info{};
  const HANDLE probe = CreateFileA(fileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(fileName);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return CMMSerial::NotAFile;
      return CMMSerial::OpenFailed;  // there, but this process may not look at it
    }
    return error == ERROR_FILE_NOT_FOUND ? CMMSerial::NoError : CMMSerial::OpenFailed;
  }
  const DWORD type = GetFileType(probe);
  const bool known = GetFileInformationByHandle(probe, &info) != 0;
  CloseHandle(probe);
  if (type != FILE_TYPE_DISK || (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
    return CMMSerial::NotAFile;
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return CMMSerial::OpenFailed;
  if (!known) info = BY_HANDLE_FILE_INFORMATION{};
  target->exists = true;
  target->severalLinks = info.nNumberOfLinks > 1;
  target->kept.creationTime = TimeOf(info.ftCreationTime);
  target->kept.attributes = info.dwFileAttributes;
  // The probe for write access (a file this process may not change stays as
  // it is), closed again at once: the replace needs the target free.
  FileHandle probeWrite = kNoFile;
  const uint32_t opened = OpenInPlace(fileName, false, &probeWrite);
  if (opened != CMMSerial::NoError) return opened;
  CloseFile(probeWrite);
  return CMMSerial::NoError;
}

// Windows has no file size limit of a process.
bool WithinFileSizeLimit(uint64_t) { return true; }

bool SystemRandom(uint32_t*) { return false; }

uint64_t ProcessClockSeed() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (uint64_t{GetCurrentProcessId()} << 32) ^ static_cast<uint64_t>(now.QuadPart);
}

// Only the names that begin as the target's temporary names do, and no
// folders.
void ListFolder(const char* path, const TempPattern& pattern, char* scratch, FolderNames* names) {
  std::memcpy(scratch, path, pattern.folderLength + pattern.prefixLength);
  scratch[pattern.folderLength + pattern.prefixLength] = '*';
  scratch[pattern.folderLength + pattern.prefixLength + 1] = '\0';
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(scratch, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names->Name(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// A save's handle on its temporary file stays open (it shares only reading
// and deleting) until the replace; this open asks for no sharing at all
// and delete-on-close, which fails while any handle is open.
void RemoveIfUnheld(const char* name) {
  const HANDLE stale = CreateFileA(name, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (stale != INVALID_HANDLE_VALUE) CloseHandle(stale);  // removes it
}

Created CreateExclusive(const char* name, bool, FileHandle* out) {
  const HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    *out = AsHandle(h);
    return Created::kFile;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_SHARING_VIOLATION)
    return Created::kTaken;
  return error == ERROR_ACCESS_DENIED ? Created::kRefused : Created::kFailed;
}

// The creation time and the attributes hidden, system, archive and not
// indexed (a read-only target is never replaced).
bool TakeTraits(const KeptTraits& kept, FileHandle file, const char* name) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = kept.attributes & kKept;
  const FILETIME created = FileTimeOf(kept.creationTime);
  return SetFileTime(AsNative(file), &created, nullptr, nullptr) &&
         (attributes == 0 || SetFileAttributesA(name, attributes));
}

// A refused replace is never a sign of a folder that refuses it to this
// file alone.
bool ReplaceWasRefused() { return false; }

// MOVEFILE_WRITE_THROUGH makes the rename durable; there is no folder to sync.
bool SyncFolderOf(const char*, size_t, char*) { return true; }

// A target that is not on a disk (CON, NUL, COMn, a pipe) is refused.
uint32_t OpenInPlace(const char* path, bool create, FileHandle* out) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 1; h == INVALID_HANDLE_VALUE; ++attempt) {
    h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (GetLastError() != ERROR_SHARING_VIOLATION || attempt >= kBusyAttempts) return CMMSerial::OpenFailed;
    Sleep(1);
  }
  return KeepIfOnDisk(h, out);
}

uint32_t OpenForReading(const char* path, FileHandle* out) {
  const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return CMMSerial::OpenFailed;
  return KeepIfOnDisk(h, out);
}

void CloseFile(FileHandle file) { CloseHandle(AsNative(file)); }
void RemoveName(const char* name) { DeleteFileA(name); }

bool WriteAll(FileHandle file, const uint8_t* bytes, uint32_t size) {
  while (size > 0) {
    DWORD done = 0;
    if (!::WriteFile(AsNative(file), bytes, size, &done, nullptr) || done == 0) return false;
    bytes += done;
    size -= done;
  }
  return true;
}

bool WriteFromStart(FileHandle file, const uint8_t* block, uint32_t size) {
  if (SetFilePointer(AsNative(file), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  return WriteAll(file, block, size) && SetEndOfFile(AsNative(file));
}

bool ReadAt(FileHandle file, uint64_t offset, uint8_t* bytes, uint32_t size) {
  LONG high = static_cast<LONG>(offset >> 32);
  if (SetFilePointer(AsNative(file), static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
          INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    return false;
  while (size > 0) {
    DWORD done = 0;
    if (!::ReadFile(AsNative(file), bytes, size, &done, nullptr) || done == 0) return false;
    bytes += done;
    size -= done;
  }
  return true;
}

bool LengthOf(FileHandle file, uint64_t* length) {
  DWORD high = 0;
  const DWORD low = GetFileSize(AsNative(file), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *length = (uint64_t{high} << 32) | low;
  return true;
}

}  // namespace qb::files

#endif  // _WIN32
