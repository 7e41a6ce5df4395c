// ByteSet: membership by table, and 32 bytes at a time with AVX2 where the
// CPU has it: a byte is a member when the low-nibble row for its half of the
// high nibbles has the bit of its high nibble.
#include "methods/byte_set.h"

#include "methods/cpu.h"

namespace qb {

ByteSet::ByteSet(const char* members) {
  for (const char* c = members; *c != '\0'; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    member_[b] = true;
    auto& half = b < 0x80 ? lowHalf_ : highHalf_;
    half[b & 0x0F] = static_cast<uint8_t>(half[b & 0x0F] | (1u << ((b >> 4) & 7)));
  }
}

size_t ByteSet::SkipFrontReference(const char* text, size_t size) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < size && member_[p[i]]) ++i;
  return i;
}

size_t ByteSet::SkipBackReference(const char* text, size_t size) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t end = size;
  while (end > 0 && member_[p[end - 1]]) --end;
  return end;
}

#if QB_X86
namespace {


struct SetVectors {
  __m256i lowHalf, highHalf, bitOfHigh, low4;
};

QB_TARGET_AVX2 inline __m256i Wide16(const uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

QB_TARGET_AVX2 inline SetVectors MakeSetVectors(const std::array<uint8_t, 16>& lowHalf,
                                                const std::array<uint8_t, 16>& highHalf) {
  static constexpr uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  return {Wide16(lowHalf.data()), Wide16(highHalf.data()), Wide16(kBit), _mm256_set1_epi8(0x0F)};
}

// Bit k set where byte k of the 32 at p is not in the set.
QB_TARGET_AVX2 inline uint32_t Outsiders(const unsigned char* p, const SetVectors& s) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i low = _mm256_and_si256(v, s.low4);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), s.low4);
  // The row of the byte's half: blendv picks by the byte's top bit.
  const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(s.lowHalf, low), _mm256_shuffle_epi8(s.highHalf, low), v);
  const __m256i hit = _mm256_and_si256(row, _mm256_shuffle_epi8(s.bitOfHigh, high));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256())));
}

QB_TARGET_AVX2 size_t SkipFrontAvx2(const unsigned char* p, size_t size, const SetVectors& s) {
  size_t i = 0;
  for (; size - i >= 32; i += 32) {
    const uint32_t out = Outsiders(p + i, s);
    if (out != 0) return i + static_cast<size_t>(__builtin_ctz(out));
  }
  return i;  // fewer than 32 left: the caller goes on byte by byte
}

QB_TARGET_AVX2 size_t SkipBackAvx2(const unsigned char* p, size_t size, const SetVectors& s) {
  size_t end = size;
  for (; end >= 32; end -= 32) {
    const uint32_t out = Outsiders(p + end - 32, s);
    if (out != 0) return end - 32 + (32 - static_cast<size_t>(__builtin_clz(out)));
  }
  return end;
}


}  // namespace
#endif

size_t ByteSet::SkipFront(const char* text, size_t size) const {
#if QB_X86
  if (size >= 32 && CpuHasAvx2()) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t i = SkipFrontAvx2(p, size, MakeSetVectors(lowHalf_, highHalf_));
    if (i < size && !member_[p[i]]) return i;
    return i + SkipFrontReference(text + i, size - i);
  }
#endif
  return SkipFrontReference(text, size);
}

size_t ByteSet::SkipBack(const char* text, size_t size) const {
#if QB_X86
  if (size >= 32 && CpuHasAvx2()) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t end = SkipBackAvx2(p, size, MakeSetVectors(lowHalf_, highHalf_));
    if (end > 0 && !member_[p[end - 1]]) return end;
    return SkipBackReference(text, end);
  }
#endif
  return SkipBackReference(text, size);
}

}  // namespace qb
