// The operations on vector registers that the kernels' bodies use, one set
// per tier under the same names: qb::avx2 (32-byte registers) and qb::sse2
// (16-byte ones), each compiled for its own instruction set. A body written
// once in these names (search_vector.inc, case_fold_vector.inc) is included
// once per tier, inside the same instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "methods/cpu.h"

#if QB_X86
// Loads that may read bytes of an aligned block past the text's end are
// kept out of the address checker's sight; functions that make them are
// marked with it too.
#define QB_BLOCKS __attribute__((no_sanitize_address))

QB_BEGIN_AVX2
namespace qb::avx2 {
using Reg = __m256i;
constexpr size_t kWidth = 32;
inline Reg LoadU(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p)); }
// An unaligned load whose block may reach past the text's end, but never
// past the aligned block the caller has checked.
QB_BLOCKS inline Reg LoadUAcross(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p)); }
QB_BLOCKS inline Reg LoadBlock(uintptr_t at) { return *reinterpret_cast<const Reg*>(at); }
inline Reg Set1(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
inline Reg Zero() { return _mm256_setzero_si256(); }
inline Reg Eq(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
inline Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
inline Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
inline Reg Xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
inline Reg Min(Reg a, Reg b) { return _mm256_min_epu8(a, b); }
inline Reg Sub(Reg a, Reg b) { return _mm256_sub_epi8(a, b); }
inline uint32_t Mask(Reg v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
inline size_t SumBytes(Reg v) {
  const Reg sums = _mm256_sad_epu8(v, Zero());
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<size_t>(_mm_cvtsi128_si32(s)) + static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}
inline void StoreU(unsigned char* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<Reg*>(p), v); }
}  // namespace qb::avx2
QB_END_TARGET

QB_BEGIN_SSE2
namespace qb::sse2 {
using Reg = __m128i;
constexpr size_t kWidth = 16;
inline Reg LoadU(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const Reg*>(p)); }
QB_BLOCKS inline Reg LoadUAcross(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const Reg*>(p)); }
QB_BLOCKS inline Reg LoadBlock(uintptr_t at) { return *reinterpret_cast<const Reg*>(at); }
inline Reg Set1(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
inline Reg Zero() { return _mm_setzero_si128(); }
inline Reg Eq(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
inline Reg Or(Reg a, Reg b) { return _mm_or_si128(a, b); }
inline Reg And(Reg a, Reg b) { return _mm_and_si128(a, b); }
inline Reg Xor(Reg a, Reg b) { return _mm_xor_si128(a, b); }
inline Reg Min(Reg a, Reg b) { return _mm_min_epu8(a, b); }
inline Reg Sub(Reg a, Reg b) { return _mm_sub_epi8(a, b); }
inline uint32_t Mask(Reg v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
inline size_t SumBytes(Reg v) {
  const Reg s = _mm_sad_epu8(v, Zero());
  return static_cast<size_t>(_mm_cvtsi128_si32(s)) + static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}
inline void StoreU(unsigned char* p, Reg v) { _mm_storeu_si128(reinterpret_cast<Reg*>(p), v); }
}  // namespace qb::sse2
QB_END_TARGET
#endif
