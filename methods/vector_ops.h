// The operations on vector registers that the kernels' bodies use, one set
// per tier under the same names: qb::avx2 (32-byte registers), qb::ssse3 and
// qb::sse2 (16-byte ones), each compiled for its own instruction set. A body
// written once in these names (search_vector.inc, case_fold_vector.inc,
// byte_set_vector.inc) is included once per tier, inside the same
// instruction set. Shuffle (a byte lookup in a 16-byte table) exists from
// SSSE3 on; a body that needs it has no SSE2 version.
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
QB_INLINE Reg LoadU(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p)); }
// An unaligned load whose block may reach past the text's end, but never
// past the aligned block the caller has checked.
QB_BLOCKS QB_INLINE Reg LoadUAcross(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p)); }
QB_BLOCKS QB_INLINE Reg LoadBlock(uintptr_t at) { return *reinterpret_cast<const Reg*>(at); }
// 16 bytes repeated in each 16-byte lane (the lanes of Shuffle's table).
QB_INLINE Reg Broadcast16(const uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}
QB_INLINE Reg Set1(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
QB_INLINE Reg Zero() { return _mm256_setzero_si256(); }
QB_INLINE Reg Eq(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
// Bytes as signed: all bits set where a > b.
QB_INLINE Reg Greater(Reg a, Reg b) { return _mm256_cmpgt_epi8(a, b); }
QB_INLINE Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
QB_INLINE Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
QB_INLINE Reg Xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
QB_INLINE Reg Min(Reg a, Reg b) { return _mm256_min_epu8(a, b); }
QB_INLINE Reg Add(Reg a, Reg b) { return _mm256_add_epi8(a, b); }
QB_INLINE Reg Sub(Reg a, Reg b) { return _mm256_sub_epi8(a, b); }
// Each 16-bit lane shifted right by n (bits cross into the lower byte).
template <int n>
QB_INLINE Reg ShiftRight16(Reg v) { return _mm256_srli_epi16(v, n); }
// Byte k: table[index[k] & 15] of its 16-byte lane, or 0 where index[k]'s
// top bit is set.
QB_INLINE Reg Shuffle(Reg table, Reg index) { return _mm256_shuffle_epi8(table, index); }
QB_INLINE uint32_t Mask(Reg v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
QB_INLINE size_t SumBytes(Reg v) {
  const Reg sums = _mm256_sad_epu8(v, Zero());
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<size_t>(_mm_cvtsi128_si32(s)) + static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}
QB_INLINE void StoreU(unsigned char* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<Reg*>(p), v); }
// Whether the 16 bytes at a and b are equal (a compare shorter than a block).
QB_INLINE bool Equal16(const unsigned char* a, const unsigned char* b) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))) == 0xFFFF;
}
}  // namespace qb::avx2
QB_END_TARGET

QB_BEGIN_SSSE3
namespace qb::ssse3 {
#include "methods/vector_ops_128.inc"
QB_INLINE Reg Shuffle(Reg table, Reg index) { return _mm_shuffle_epi8(table, index); }
}  // namespace qb::ssse3
QB_END_TARGET

QB_BEGIN_SSE2
namespace qb::sse2 {
#include "methods/vector_ops_128.inc"
}  // namespace qb::sse2
QB_END_TARGET
#endif
