// The calls of the system that the data file's steps are made of, one body
// per platform: data_file_posix.cpp and data_file_windows.cpp. The steps
// themselves (their order, the temporary names, the sweep, when a target is
// written in place) are data_file.cpp's and know no platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/moa.h"

namespace qb::files {

// An open file: a file descriptor on POSIX, a HANDLE on Windows. Both
// systems' "no file" is -1.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// The platform's own durable calls (file_calls.h tells what each does);
// PlatformDurable() hands them out.
bool SyncFile(intptr_t file);
bool SyncFolder(intptr_t folder);
bool Replace(const char* from, const char* to, bool toExists);

// The longest path a save handles, without its 0 byte.
extern const size_t kPathMax;
// True for a byte that ends a folder part of a path.
bool IsSeparator(char c);

// Bytes of `path` up to and including its last separator.
size_t FolderLength(const char* path, size_t length);

// How a target's temporary files are named (persist/temp_names.h): the
// folder part and the part of the target's name that starts each of them.
struct TempPattern {
  size_t folderLength;
  size_t prefixLength;  // bytes of the target's name kept
  // The whole name's length, without the 0 byte.
  size_t Length() const;
};

// What a new file takes over from the file it replaces, beyond its bytes:
// on POSIX its owner, group and permission bits, on Windows its creation
// time and the attributes a save keeps. Each platform fills and reads its
// own fields; the others stay 0.
struct KeptTraits {
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t mode = 0;
  uint64_t creationTime = 0;
  uint32_t attributes = 0;
};

// The file a save writes, as the platform found it before anything is
// written. ReleaseTarget gives back what it holds.
struct SaveTarget {
  const char* path = nullptr;  // the file to write: the name, or what its links name
  bool exists = false;
  bool severalLinks = false;   // a file with more than one hard link
  KeptTraits kept;             // when it exists
  FileHandle inPlace = kNoFile;  // open for writing in place, where the platform keeps it
  char* pathBuffer = nullptr;  // host memory behind `path` once a link was followed
};

// Looks at `fileName` without opening it in a way that can wait, and fills
// *target: a symlink is followed (POSIX); a name that exists and is not a
// regular file on a disk is NotAFile; one this process may not write is
// OpenFailed; OutOfMemory when `memory` gives no block for a link's path.
// Answers a CMMSerial::Error; *target is to be released in any case.
uint32_t InspectTarget(const char* fileName, IMoaMemory* memory, SaveTarget* target);
// Closes what InspectTarget opened and frees what it allocated.
void ReleaseTarget(SaveTarget* target, IMoaMemory* memory);

// False when a file of `size` bytes would pass the process's file size limit.
bool WithinFileSizeLimit(uint64_t size);

// 32 bits from the system's random source; false where it has none.
bool SystemRandom(uint32_t* bits);
// Bits that differ between processes and from moment to moment: the process
// id and a fine clock.
uint64_t ProcessClockSeed();

// Every name in the folder of a target whose temporary names follow
// `pattern`, handed to Name(). Before the first, `scratch` (room for
// pattern.Length() + 1 bytes) was used to name the folder; Name() may use it.
class FolderNames {
 public:
  virtual void Name(const char* leaf) = 0;

 protected:
  ~FolderNames() = default;
};
void ListFolder(const char* path, const TempPattern& pattern, char* scratch, FolderNames* names);
// Removes the file `name` when no live save holds it (the handshake is in
// data_file.cpp's sweep).
void RemoveIfUnheld(const char* name);

// What one attempt to make a temporary file came to: a file, a name taken
// (it exists, or a sweep took it at once: try another), a folder that
// refuses new files, or another failure.
enum class Created { kFile, kTaken, kRefused, kFailed };
// Makes the file `name`, which must not exist, and holds it against sweeps
// until it is closed. `keepPrivate`: only its owner may read it until it
// takes the traits of the file it replaces.
Created CreateExclusive(const char* name, bool keepPrivate, FileHandle* out);
// Gives the new file, open as `file` under `name`, the traits it takes over.
bool TakeTraits(const KeptTraits& kept, FileHandle file, const char* name);
// After a replace failed: true when the folder refused it to this file alone
// (a sticky folder and a file of another owner), so it is written in place.
bool ReplaceWasRefused();
// Makes the entries of the folder (the first folderLength bytes of `path`)
// durable after a rename in it; `scratch` has room for the folder's name.
bool SyncFolderOf(const char* path, size_t folderLength, char* scratch);

// Opens a regular file for writing without replacing it, and without
// waiting, whatever the name turns out to be. `create` makes a file that
// does not exist. Answers a CMMSerial::Error.
uint32_t OpenInPlace(const char* path, bool create, FileHandle* out);
// Opens a regular file for reading without waiting. Answers a CMMSerial::Error.
uint32_t OpenForReading(const char* path, FileHandle* out);
void CloseFile(FileHandle file);
void RemoveName(const char* name);

// Writes all `size` bytes at the file's position; false on any failure.
bool WriteAll(FileHandle file, const uint8_t* bytes, uint32_t size);
// Writes the block over the file from its start and cuts the file there.
bool WriteFromStart(FileHandle file, const uint8_t* block, uint32_t size);
// Reads `size` bytes from `offset`; false when the file ends before.
bool ReadAt(FileHandle file, uint64_t offset, uint8_t* bytes, uint32_t size);
// The open file's length, or false where it cannot be told.
bool LengthOf(FileHandle file, uint64_t* length);

}  // namespace qb::files
