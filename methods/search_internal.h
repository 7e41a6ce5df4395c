// What the files of the substring search share: search.cpp (the searches
// and their hand-overs), search_two_way.cpp (two-way and the pair skip),
// search_vector.cpp (the vector filter and byte scans, once per tier) and
// search_bytes.cpp (the byte scans' choice of path and their plain loops).
// Only they include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "methods/cpu.h"
#include "methods/kernels.h"
#include "methods/search.h"

namespace qb::search_paths {

// The tier the search runs at (ActiveTier, asked once); inline, so a scan's
// loop pays a guard test, not a call.
inline CpuTier Tier() {
  static const CpuTier tier = ActiveTier();
  return tier;
}

// Always inlined: the vector paths call these in their loops (QB_INLINE).
QB_INLINE PathResult Decided(size_t at) { return {true, at, 0}; }
QB_INLINE PathResult HandedOver(size_t next, size_t known = 0) { return {false, next, known}; }

// Work allowed the filter for verifying candidates: a few times the bytes
// passed, plus enough for a handful of full-length checks.
QB_INLINE size_t FilterBudget(size_t passed, size_t length) { return 4 * passed + 4 * length + 1024; }

// The first place p >= from, before the text's first 0 and below `limit`,
// where text[p] is b1 or b2 (b2 may repeat b1), or kNotFound: a 0 byte is
// the end, never a match. The text is not changed.
size_t FindEitherByte(const char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2, CpuTier tier);

// The first place p >= from below size where text[p] is the byte, or
// kNotFound; 0 bytes are ordinary bytes.
size_t FindByte(const unsigned char* text, size_t size, size_t from, unsigned char byte);

// The vector paths of one tier (search_vector.cpp), the same functions for each.
struct VectorPaths {
  size_t width;  // bytes of a block
  // The first place p >= from below `limit` (none: kNotFound) where text[p]
  // is b1, b2 or 0, or kNotFound. Needs text[from, the first 0 or limit) to
  // be readable; reads whole aligned blocks.
  size_t (*scanText)(const unsigned char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2);
  // Bit k set where text[k] is the byte, for the 32 bytes at text.
  uint32_t (*byteMask)(const char* text, char byte);
  size_t (*findByte)(const unsigned char* text, size_t size, size_t from, unsigned char byte);
  size_t (*countByte)(const char* text, size_t size, char byte);
  // The filter over text[0, size): decided, or handed over at the first
  // start not yet examined when its budget ran out (or too few starts
  // remain for a block).
  PathResult (*filter)(const unsigned char* text, size_t size, size_t from, const unsigned char* needle, size_t m);
  // The filter over a 0-terminated text, finding its end as it goes; with
  // `folded` the text's bytes compare folded to lower case. Handed over when
  // the verifying ran past its budget, with text[0, known) known to hold no
  // 0. Needs m >= 2 and from below the end.
  PathResult (*filterText)(const unsigned char* text, size_t limit, size_t from, const unsigned char* needle,
                           size_t m, bool folded);
};

// The paths of a tier; null for the plain tier (and off x86).
inline const VectorPaths* PathsFor(CpuTier tier) { return KernelsFor(tier).search; }

// The paths of the tier the search runs at, or null.
inline const VectorPaths* Paths() { return Kernels().search; }

}  // namespace qb::search_paths
