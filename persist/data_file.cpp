// The data file: writing the block to a file so that the previous file
// survives every failure, and reading a file into the block after checking
// its header, its length and its CRC. Only standard C file streams, plus the
// one-step replace of the platform.
#include "persist/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "methods/crc32.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace qb {
namespace {

// The temporary file is named by this and 8 hex digits, in the target's
// folder, so the replace never crosses devices. Its name does not grow the
// target's, which may already be as long as the file system allows.
constexpr char kTempMarker[] = ".tmp-";
constexpr size_t kTempSuffixLength = sizeof kTempMarker - 1 + 8;
constexpr int kTempAttempts = 64;

// Ends the folder part of a file name.
bool IsSeparator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

// Moves `from` over `to` in one step: readers see the old file or the new
// one, never a part.
bool ReplaceFile(const char* from, const char* to) {
#if defined(_WIN32)
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from, to) == 0;
#endif
}

// True when the open file holds at least `size` bytes. A length the stream
// cannot tell counts as too short.
bool FileHolds(std::FILE* file, uint32_t size) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long length = std::ftell(file);
  return length >= 0 && static_cast<unsigned long>(length) >= size;
}

// False when `fileName` names a file that this process may not change (a
// read-only file): replacing it by a new file would get round that. Opening
// for update neither creates nor truncates.
bool MayReplace(const char* fileName) {
  std::FILE* existing = std::fopen(fileName, "rb");
  if (existing == nullptr) return true;
  std::fclose(existing);
  std::FILE* update = std::fopen(fileName, "r+b");
  if (update == nullptr) return false;
  std::fclose(update);
  return true;
}

}  // namespace

// Creates a file that did not exist, in the folder of `fileName`, and
// leaves its name in `tempName` (room for nameLength + kTempSuffixLength + 1
// bytes). Null when none can be created.
std::FILE* CMMSerial::OpenTemporary(const char* fileName, size_t nameLength, char* tempName) {
  size_t folderLength = nameLength;  // the folder part, with its last separator
  while (folderLength > 0 && !IsSeparator(fileName[folderLength - 1])) --folderLength;
  std::memcpy(tempName, fileName, folderLength);
  std::memcpy(tempName + folderLength, kTempMarker, sizeof kTempMarker - 1);
  char* const digits = tempName + folderLength + sizeof kTempMarker - 1;
  uint32_t seed = static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(std::clock()) ^
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 3);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    seed = seed * 1664525u + 1013904223u;
    std::snprintf(digits, 9, "%08lx", static_cast<unsigned long>(seed));
    if (std::FILE* existing = std::fopen(tempName, "rb")) {
      std::fclose(existing);
      continue;
    }
#if defined(_WIN32)
    return std::fopen(tempName, "wb");
#else
    errno = 0;
    if (std::FILE* file = std::fopen(tempName, "wbx")) return file;
    if (errno != EEXIST) return nullptr;  // the folder refuses new files
#endif
  }
  return nullptr;
}

uint32_t CMMSerial::WriteFile(const char* fileName) {
  if (!ready || buffer == nullptr) return NotReady;
  if (fileName == nullptr) return NoFileName;
  if (header == nullptr) FillHeader();
  if (!MayReplace(fileName)) return OpenFailed;

  const size_t nameLength = std::strlen(fileName);
  if (nameLength > UINT32_MAX - kTempSuffixLength - 1) return OpenFailed;
  char* tempName = static_cast<char*>(
      memoryServices->Alloc(static_cast<uint32_t>(nameLength + kTempSuffixLength + 1)));
  if (tempName == nullptr) return OutOfMemory;
  std::FILE* file = OpenTemporary(fileName, nameLength, tempName);
  if (file == nullptr) {
    memoryServices->Free(tempName);
    return OpenFailed;
  }
  bool written = std::fwrite(buffer, 1, kDataFileHeaderSize, file) == kDataFileHeaderSize &&
                 std::fwrite(data, 1, dataSize, file) == dataSize && std::fflush(file) == 0 &&
                 std::ferror(file) == 0;
  written = std::fclose(file) == 0 && written;
  written = written && ReplaceFile(tempName, fileName);
  if (!written) std::remove(tempName);
  memoryServices->Free(tempName);
  return written ? NoError : WriteFailed;
}

bool CMMSerial::WriteDataFile(const char* fileName) { return Finish(WriteFile(fileName)); }

// Reads the open file into a fresh block. Until the header passed its checks
// an earlier block stays; a failure after that leaves no block.
uint32_t CMMSerial::ReadOpenFile(std::FILE* file) {
  DataFileHeader fields;
  if (std::fread(&fields, 1, sizeof fields, file) != sizeof fields) return BadFile;
  if (std::memcmp(fields.magic, kDataFileMagic, sizeof fields.magic) != 0) return BadFile;
  if (fields.version != kDataFileVersion) return BadVersion;
  if (fields.dataSize == 0 || fields.dataSize > kMaxDataSize) return BadFile;
  const uint32_t fileSize = kDataFileHeaderSize + fields.dataSize;
  if (!FileHolds(file, fileSize)) return BadFile;

  FreeBlock();
  buffer = static_cast<uint8_t*>(memoryServices->Alloc(fileSize));
  if (buffer == nullptr) return OutOfMemory;
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(buffer, 1, fileSize, file) != fileSize ||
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

uint32_t CMMSerial::ReadFile(const char* fileName) {
  if (!ready) return NotReady;
  if (fileName == nullptr) return NoFileName;
  std::FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return OpenFailed;
  const uint32_t error = ReadOpenFile(file);
  std::fclose(file);
  return error;
}

bool CMMSerial::ReadDataFile(const char* fileName) { return Finish(ReadFile(fileName)); }

}  // namespace qb
