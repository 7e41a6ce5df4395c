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
//
// These steps are the same on every platform; the system calls they are
// made of are in data_file_posix.cpp and data_file_windows.cpp.
#include <cstddef>
#include <cstring>

#include "methods/crc32.h"
#include "persist/data_file_platform.h"
#include "persist/file_calls.h"
#include "persist/serial.h"
#include "persist/temp_names.h"

namespace qb {
namespace files {

size_t FolderLength(const char* path, size_t length) {
  while (length > 0 && !IsSeparator(path[length - 1])) --length;
  return length;
}

void ReleaseTarget(SaveTarget* target, IMoaMemory* memory) {
  if (target->inPlace != kNoFile) CloseFile(target->inPlace);
  if (target->pathBuffer != nullptr) memory->Free(target->pathBuffer);
  *target = SaveTarget{};
}

}  // namespace files

namespace {

using files::Created;
using files::FileHandle;
using files::kNoFile;
using files::SaveTarget;
using files::TempPattern;
using files::kTempDigits;
using files::kTempEnd;
using files::kTempMarkLength;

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
// Sweeping what killed saves left, and making a temporary file
//
// The handshake: a save holds its temporary file from its creation to the
// replace so that no sweep can take it (an advisory lock on POSIX, its open
// handle on Windows); a sweep removes only a file that no live save holds,
// and the creator checks after taking its hold that the file is still its
// own, since a sweep may have taken it in between; then it starts again
// with another name.

// Removes every temporary file of the target that no live save holds.
// `scratch` has room for pattern.Length() + 1 bytes.
void SweepTemporaries(const char* path, const TempPattern& pattern, char* scratch) {
  class Sweep final : public files::FolderNames {
   public:
    Sweep(const char* path, const TempPattern& pattern, char* scratch)
        : path_(path), pattern_(pattern), scratch_(scratch) {}
    void Name(const char* leaf) override {
      if (!IsTempLeaf(leaf, path_, pattern_)) return;
      std::memcpy(scratch_ + pattern_.folderLength, leaf, pattern_.prefixLength + kTempMarkLength + 1);
      files::RemoveIfUnheld(scratch_);
    }

   private:
    const char* path_;
    const TempPattern& pattern_;
    char* scratch_;
  } sweep(path, pattern, scratch);
  files::ListFolder(path, pattern, scratch, &sweep);
}

// Writes the block over the open file from its start, cuts it there and
// syncs it.
bool WriteOver(FileHandle file, const uint8_t* block, uint32_t size) {
  return files::WriteFromStart(file, block, size) && Durable().syncFile(file);
}

}  // namespace

size_t files::TempPattern::Length() const { return folderLength + prefixLength + kTempMarkLength; }

const DurableCalls& PlatformDurable() {
  static const DurableCalls calls = {files::SyncFile, files::SyncFolder, files::Replace};
  return calls;
}
DurableCalls& Durable() {
  static DurableCalls calls = PlatformDurable();
  return calls;
}

// ---------------------------------------------------------------------------
// Writing

// Writes the block to `target`, a regular file or a name not there yet (no
// symlink). The new bytes go to a temporary file beside it, which takes the
// target's traits, is synced and replaces the target in one step; a file
// with several links, one whose folder refuses new files (or its replacing)
// and one whose folder leaves no room for a temporary name are written in
// place.
uint32_t CMMSerial::WriteTarget(const SaveTarget& target) {
  const char* const path = target.path;
  const uint32_t size = kDataFileHeaderSize + dataSize;
  TempPattern pattern{};
  bool inPlaceWanted = target.severalLinks || !files::PatternOf(path, std::strlen(path), &pattern);
  bool replaced = false;
  uint32_t error = NoError;
  if (!inPlaceWanted) {
    HostBlock tempName(memoryServices, pattern.Length() + 1);
    if (tempName.get() == nullptr) return OutOfMemory;
    SweepTemporaries(path, pattern, tempName.get());
    FileHandle temp = kNoFile;
    const Created created = files::CreateTemporary(path, pattern, target.exists, tempName.get(), &temp);
    if (created == Created::kFile) {
      const bool done = files::WriteAll(temp, buffer, size) &&
                        (!target.exists || files::TakeTraits(target.kept, temp, tempName.get())) &&
                        Durable().syncFile(temp);
      replaced = done && Durable().replace(tempName.get(), path, target.exists);
      if (!replaced) {
        if (done && target.exists && files::ReplaceWasRefused()) inPlaceWanted = true;
        else error = WriteFailed;
        files::RemoveName(tempName.get());
      }
      // The handle goes only after the replace: until then no sweep can
      // take the file.
      files::CloseFile(temp);
      if (replaced && !files::SyncFolderOf(path, pattern.folderLength, tempName.get())) error = WriteFailed;
    } else if (created == Created::kRefused && target.exists) {
      inPlaceWanted = true;  // a writable file in a folder that refuses new files
    } else {
      error = OpenFailed;
    }
  }
  if (!replaced && error == NoError && inPlaceWanted) error = WriteInPlace(path, target.inPlace, !target.exists);
  return error;
}

uint32_t CMMSerial::WriteFile(const char* fileName) {
  if (!ready || buffer == nullptr) return NotReady;
  if (fileName == nullptr) return NoFileName;
  if (fileName[0] == '\0') return OpenFailed;  // names nothing; and no temporary file in "."
  if (header == nullptr) FillHeader();

  SaveTarget target;
  uint32_t error = files::InspectTarget(fileName, memoryServices, &target);
  // A file past the process's file size limit is refused before anything
  // is written: no temporary file is made and the old file stays.
  if (error == NoError && !files::WithinFileSizeLimit(uint64_t{kDataFileHeaderSize} + dataSize))
    error = WriteFailed;
  if (error == NoError) error = WriteTarget(target);
  files::ReleaseTarget(&target, memoryServices);
  return error;
}

// Writes the block over the file `path` from its first byte, through
// `handle` where the caller has it open, else through a handle of its own.
// `isNew`: the file did not exist (a target whose folder leaves no room
// for a temporary name); it is made, and goes again when the write fails.
uint32_t CMMSerial::WriteInPlace(const char* path, intptr_t handle, bool isNew) {
  FileHandle file = handle;
  const bool opened = file == kNoFile;
  if (opened) {
    const uint32_t error = files::OpenInPlace(path, isNew, &file);
    if (error != NoError) return error;
  }
  const bool written = WriteOver(file, buffer, kDataFileHeaderSize + dataSize);
  if (opened) files::CloseFile(file);
  if (!written && isNew) files::RemoveName(path);
  return written ? NoError : WriteFailed;
}

bool CMMSerial::WriteDataFile(const char* fileName) { return Finish(WriteFile(fileName)); }

// ---------------------------------------------------------------------------
// Reading

// Reads the open file into a fresh block. Until the header passed its checks
// an earlier block stays; a failure after that leaves no block. A flagged
// file reads; its decoding is refused.
uint32_t CMMSerial::ReadOpenFile(intptr_t file) {
  uint64_t told = 0;
  if (!files::LengthOf(file, &told)) return BadFile;
  const uint64_t length = told;
  uint8_t head[kDataFileHeaderSize];
  // A file shorter than the header is BadFile whichever fault CheckHeader
  // would name for it (kMagic or kShort): no need to read it.
  if (length < kDataFileHeaderSize || !files::ReadAt(file, 0, head, kDataFileHeaderSize)) return BadFile;
  const HeaderCheck check = CheckHeader(head, length);
  if (check.error != NoError) return check.error;
  DataFileHeader fields;
  std::memcpy(&fields, head, sizeof fields);
  const uint32_t fileSize = kDataFileHeaderSize + fields.dataSize;

  FreeBlock();
  buffer = static_cast<uint8_t*>(memoryServices->Alloc(fileSize));
  if (buffer == nullptr) return OutOfMemory;
  if (!files::ReadAt(file, 0, buffer, fileSize) ||
      CheckDataArea(fields, Crc32(buffer + kDataFileHeaderSize, fields.dataSize)).fault == HeaderFault::kCrc) {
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
  FileHandle file = kNoFile;
  const uint32_t opened = files::OpenForReading(fileName, &file);
  if (opened != NoError) return opened;
  const uint32_t error = ReadOpenFile(file);
  files::CloseFile(file);
  return error;
}

bool CMMSerial::ReadDataFile(const char* fileName) { return Finish(ReadFile(fileName)); }

}  // namespace qb
