// The temporary files of a save: how they are named, and making one. Inline,
// so that the save (data_file.cpp) has them in its own body, and --why,
// which repeats a save's steps, follows the same naming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "persist/data_file_platform.h"

namespace qb::files {

// A temporary file is named by as much of the target's name as fits, then
// this mark: ".", 8 hex digits, ".qbtmp". It lies in the target's folder, so
// the replace never crosses devices, and its name says whose it is, so that
// the next save of the target can sweep what a killed save left.
inline constexpr size_t kTempDigits = 8;
inline constexpr char kTempEnd[] = ".qbtmp";
inline constexpr size_t kTempMarkLength = 1 + kTempDigits + sizeof kTempEnd - 1;
inline constexpr int kTempAttempts = 64;
// The longest name in a folder on the common file systems.
inline constexpr size_t kNameMax = 255;

// How the temporary files beside `path` (`length` bytes) are named. False
// when no temporary name fits beside it (a folder part near the longest
// path): a save then writes in place.
inline bool PatternOf(const char* path, size_t length, TempPattern* out) {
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
inline void MakeTempName(const char* path, const TempPattern& pattern, uint32_t random, char* name) {
  static const char kHex[] = "0123456789abcdef";
  std::memcpy(name, path, pattern.folderLength + pattern.prefixLength);
  char* at = name + pattern.folderLength + pattern.prefixLength;
  *at++ = '.';
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = kHex[(random >> shift) & 15];
  std::memcpy(at, kTempEnd, sizeof kTempEnd);  // with its 0 byte
}

// Spreads the bits of `x` (a step of splitmix64).
inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// 32 bits that differ between processes and between calls: the system's
// random source where it has one, else the process id with a fine clock.
inline uint32_t RandomBits() {
  static uint64_t calls = 0;
  ++calls;
  uint32_t bits;
  if (SystemRandom(&bits)) return bits;
  return static_cast<uint32_t>(Mix(ProcessClockSeed() ^ Mix(calls)));
}

// Makes a temporary file of the target `path` under a fresh name of
// `pattern`, written into `name` (room for pattern.Length() + 1 bytes), as
// CreateExclusive, trying other names while one is taken. `keepPrivate`:
// the file replaces an existing one, whose mode it takes later.
inline Created CreateTemporary(const char* path, const TempPattern& pattern, bool keepPrivate, char* name,
                               FileHandle* out) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    MakeTempName(path, pattern, RandomBits(), name);
    const Created created = CreateExclusive(name, keepPrivate, out);
    if (created != Created::kTaken) return created;
  }
  return Created::kFailed;
}

}  // namespace qb::files
