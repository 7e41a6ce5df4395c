// The CRC-32's folding by carry-less multiplication, for the kernels that
// fold a text as they hash it (the fused fold and CRC of case_fold.cpp) as
// well as crc32.cpp: the folding constants, computed at compile time from
// the polynomial, and the helpers that fold one block onto the next.
// Internal to the methods; crc32.h is the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "methods/cpu.h"

namespace qb::crc_clmul {

inline constexpr uint32_t kCrcPolynomial = 0xEDB88320u;        // reflected, x^32 implied
inline constexpr uint64_t kCrcPolynomialNormal = 0x104C11DB7u;  // the same, highest power first

// The register (before the final complement) after `size` more bytes, by
// slicing by eight tables (crc32.cpp): the folding paths end with it.
uint32_t SlicingRegister(uint32_t reg, const uint8_t* p, size_t size);

#if QB_X86
// Folding constant for multiplying a 64-bit half by x^n modulo the
// polynomial, in the reflected bit order the multiplier works in: the 32-bit
// remainder reversed and shifted up one place (a carry-less product of two
// reflected numbers comes out one place short).
constexpr uint64_t FoldConstant(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t(1) << 32)) r ^= kCrcPolynomialNormal;
  }
  uint64_t reflected = 0;
  for (int bit = 0; bit < 32; ++bit)
    if (r & (uint64_t(1) << bit)) reflected |= uint64_t(1) << (31 - bit);
  return reflected << 1;
}

// A pair of constants that fold a 128-bit block forward by `bits`: the low
// half is multiplied by x^(bits+32), the high half by x^(bits-32).
struct FoldPair {
  uint64_t lo, hi;
};
constexpr FoldPair FoldBy(int bits) { return {FoldConstant(bits + 32), FoldConstant(bits - 32)}; }

inline constexpr FoldPair kFold128 = FoldBy(128);
inline constexpr FoldPair kFold256 = FoldBy(256);
inline constexpr FoldPair kFold512 = FoldBy(512);    // a step of four lanes
inline constexpr FoldPair kFold1024 = FoldBy(1024);  // a step of eight lanes
inline constexpr FoldPair kFold2048 = FoldBy(2048);

// Helpers are inlined into each caller and take on its instruction set
// (QB_INLINE).
QB_TARGET_CLMUL QB_INLINE __m128i Pair128(FoldPair k) {
  return _mm_set_epi32(int(uint32_t(k.hi >> 32)), int(uint32_t(k.hi)), int(uint32_t(k.lo >> 32)),
                       int(uint32_t(k.lo)));
}

// x folded forward onto y.
QB_TARGET_CLMUL QB_INLINE __m128i Fold(__m128i x, __m128i k, __m128i y) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), y);
}

QB_TARGET_CLMUL QB_INLINE __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QB_TARGET_VCLMUL QB_INLINE __m256i Pair256(FoldPair k) {
  const __m128i half = _mm_set_epi32(int(uint32_t(k.hi >> 32)), int(uint32_t(k.hi)),
                                     int(uint32_t(k.lo >> 32)), int(uint32_t(k.lo)));
  return _mm256_broadcastsi128_si256(half);
}

QB_TARGET_VCLMUL QB_INLINE __m256i Fold256(__m256i x, __m256i k, __m256i y) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), y);
}

QB_TARGET_VCLMUL QB_INLINE __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The register of everything a folded block stands for (the folded block
// is congruent to all the bytes taken so far, so its own register from 0
// is theirs).
QB_TARGET_CLMUL QB_INLINE uint32_t FoldedRegister(__m128i x) {
  alignas(16) uint8_t block[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), x);
  return SlicingRegister(0, block, 16);
}
#endif  // QB_X86

}  // namespace qb::crc_clmul
