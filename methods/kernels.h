// The string kernels' paths, one table per processor tier, chosen once
// when the library loads (Kernels()): the substring search and byte scans,
// the fold, Trim's byte sets, urlDecode's block test and the CRC. Each
// entry is the fastest path of its tier; a path that needs a longer text
// than it is given hands the text to the tier below (`below`), down to the
// plain paths, which take any length. Each module says its paths of a tier
// (kernel_paths::Search, Fold, ...); kernels.cpp puts them in the table.
//
// Each path records, when it runs, that its kernel ran at its tier
// (kernel_paths::Took: a load and, the first time, a store), so that tests
// can ask which paths ran (KernelPathsTaken): a plain suite that ran vector
// code, or a vector suite that never ran its own, fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "methods/cpu.h"

namespace qb {

namespace search_paths {
struct VectorPaths;
}
struct ByteSetTables;

// The kernels whose paths the table holds.
enum class Kernel { kSearch, kFold, kByteSet, kUrlDecode, kCrc, kFoldedCrc };
inline constexpr int kKernelCount = 6;
// "search", "fold", "byte set", "urlDecode", "CRC" or "folded CRC" (for
// tests' messages).
inline const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kSearch: return "search";
    case Kernel::kFold: return "fold";
    case Kernel::kByteSet: return "byte set";
    case Kernel::kUrlDecode: return "urlDecode";
    case Kernel::kCrc: return "CRC";
    case Kernel::kFoldedCrc: break;
  }
  return "folded CRC";
}

// The fold of a text in place (case_fold.h says what each does); each takes
// at least `width` bytes.
struct FoldPaths {
  size_t width;
  void (*lower)(unsigned char* text, size_t length);
  void (*upper)(unsigned char* text, size_t length);
  size_t (*lowerText)(unsigned char* text, size_t limit);
  bool (*foldsTo)(const unsigned char* text, const unsigned char* folded, size_t size);
  // The CRC register (before the final complement) after the text
  // lowerText would fold, folded; its length in *length. Takes any length,
  // and may fold the text in place. Its own kernel (kFoldedCrc): the tiers
  // with a byte shuffle and the carry-less multiply fold each block in
  // registers on the way into the CRC.
  uint32_t (*lowerTextCrc)(uint32_t reg, unsigned char* text, size_t limit, size_t* length);
};

// Trim's scans over a byte set of at least `width` bytes (byte_set.h): the
// place where the byte-by-byte loop takes over, from the front, or with
// `back` from the back.
struct ByteSetPaths {
  size_t width;
  size_t (*skip)(const ByteSetTables& set, const unsigned char* text, size_t size, bool back);
};

// The CRC register (before the final complement) after at least `minimum`
// more bytes.
struct CrcPaths {
  size_t minimum;
  uint32_t (*update)(uint32_t reg, const uint8_t* data, size_t size);
};

struct KernelPaths {
  CpuTier tier;
  const KernelPaths* below;  // the tier under this one; null at the plain tier
  const search_paths::VectorPaths* search;  // null: the plain search and scans
  FoldPaths fold;
  ByteSetPaths byteSet;
  size_t (*urlDecode)(const unsigned char* in, size_t size, unsigned char* out);
  CrcPaths crc;
};

// The table of a tier at or below the active one.
const KernelPaths& KernelsFor(CpuTier tier);

// The table of the tier the kernels run at.
inline const KernelPaths& Kernels() {
  static const KernelPaths& kernels = KernelsFor(ActiveTier());
  return kernels;
}

// For tests: bit t set where a path of the kernel at tier t ran since the
// program started; only this program's (or library's) kernels count.
unsigned KernelPathsTaken(Kernel kernel);

namespace kernel_paths {

// The kernels' paths as the modules give them (kernels.cpp's table).
const search_paths::VectorPaths* Search(CpuTier tier);  // search_vector.cpp
FoldPaths Fold(CpuTier tier);                            // case_fold.cpp
ByteSetPaths ByteSet(CpuTier tier);                      // byte_set.cpp
size_t (*UrlDecode(CpuTier tier))(const unsigned char*, size_t, unsigned char*);  // url_decode.cpp
CrcPaths Crc(CpuTier tier);                              // crc32.cpp

inline uint8_t taken[kKernelCount];

// Called by each path as it starts. Relaxed atomics: the record is a set of
// bits that only grows, and threads may share it.
QB_INLINE void Took(Kernel kernel, CpuTier tier) {
  uint8_t* bits = &taken[static_cast<int>(kernel)];
  const auto bit = static_cast<uint8_t>(1u << static_cast<int>(tier));
  if ((__atomic_load_n(bits, __ATOMIC_RELAXED) & bit) == 0) __atomic_fetch_or(bits, bit, __ATOMIC_RELAXED);
}

}  // namespace kernel_paths
}  // namespace qb
