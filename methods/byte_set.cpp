// ByteSet: membership by table, and a block at a time at the vector tiers:
// with AVX2 a byte is a member when the low-nibble row for its half of the
// high nibbles has the bit of its high nibble; with SSE2 (no byte shuffle)
// when it equals one of the listed members.
#include "methods/byte_set.h"

#include <cstring>

#include "methods/cpu.h"

namespace qb {

ByteSet::ByteSet(const char* members) {
  for (const char* c = members; *c != '\0'; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    if (member_[b]) continue;
    member_[b] = true;
    if (count_ < kListed) listed_[count_] = b;
    ++count_;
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

// The plain tier's scans: eight bytes a step, one test for the eight, then
// the reference loop for the rest.
bool ByteSet::AllMembers8(const unsigned char* p) const {
  return (member_[p[0]] & member_[p[1]] & member_[p[2]] & member_[p[3]] & member_[p[4]] & member_[p[5]] &
          member_[p[6]] & member_[p[7]]) != 0;
}

size_t ByteSet::SkipFrontPlain(const unsigned char* p, size_t size) const {
  size_t i = 0;
  while (size - i >= 8 && AllMembers8(p + i)) i += 8;
  return i;
}

size_t ByteSet::SkipBackPlain(const unsigned char* p, size_t size) const {
  size_t end = size;
  while (end >= 8 && AllMembers8(p + end - 8)) end -= 8;
  return end;
}

size_t ByteSet::SkipBackReference(const char* text, size_t size) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t end = size;
  while (end > 0 && member_[p[end - 1]]) --end;
  return end;
}

#if QB_X86
namespace {

// The scans over whole blocks, written once for both tiers: each answers
// where the reference loop takes over, which has fewer than a block left or
// the byte it must look at first.
template <size_t kWidth, typename Outsiders>
inline size_t SkipFrontBlocks(const unsigned char* p, size_t size, Outsiders outsiders) {
  size_t i = 0;
  for (; size - i >= kWidth; i += kWidth) {
    const uint32_t out = outsiders(p + i);
    if (out != 0) return i + static_cast<size_t>(__builtin_ctz(out));
  }
  return i;  // fewer than a block left: the caller goes on byte by byte
}

template <size_t kWidth, typename Outsiders>
inline size_t SkipBackBlocks(const unsigned char* p, size_t size, Outsiders outsiders) {
  size_t end = size;
  for (; end >= kWidth; end -= kWidth) {
    const uint32_t out = outsiders(p + end - kWidth);
    if (out != 0) return end - kWidth + (32 - static_cast<size_t>(__builtin_clz(out)));
  }
  return end;
}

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

// Flattened: the block loops are written once for both tiers, and only
// inside these functions do they meet the instruction set their tests need.
QB_TARGET_AVX2 __attribute__((flatten)) size_t SkipFrontAvx2(const unsigned char* p, size_t size, const SetVectors& s) {
  return SkipFrontBlocks<32>(p, size, [&s](const unsigned char* at) QB_TARGET_AVX2 { return Outsiders(at, s); });
}

QB_TARGET_AVX2 __attribute__((flatten)) size_t SkipBackAvx2(const unsigned char* p, size_t size, const SetVectors& s) {
  return SkipBackBlocks<32>(p, size, [&s](const unsigned char* at) QB_TARGET_AVX2 { return Outsiders(at, s); });
}

// Bit k set where byte k of the 16 at p is none of the kCount members,
// each repeated over 16 bytes at members[k]. The members are read by
// unaligned loads: on 32-bit x86 the stack they lie on may be aligned to 4
// bytes only, and an SSE2 compare with a memory operand needs 16.
template <size_t kCount>
QB_TARGET_SSE2 inline uint32_t OutsidersSse2(const unsigned char* p, const uint8_t (*members)[16]) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto member = [members](size_t k) QB_TARGET_SSE2 {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(members[k]));
  };
  __m128i in = _mm_cmpeq_epi8(v, member(0));
  for (size_t k = 1; k < kCount; ++k) in = _mm_or_si128(in, _mm_cmpeq_epi8(v, member(k)));
  return static_cast<uint32_t>(_mm_movemask_epi8(in)) ^ 0xFFFFu;
}

// Both scans for a set of kCount members (a compile-time count, so the
// compares unroll); `back` picks the scan from the back.
template <size_t kCount>
QB_TARGET_SSE2 __attribute__((flatten)) size_t SkipSse2(const unsigned char* p, size_t size, const uint8_t* listed, bool back) {
  uint8_t members[kCount][16];
  for (size_t k = 0; k < kCount; ++k) std::memset(members[k], listed[k], 16);
  const auto outsiders = [&members](const unsigned char* at) QB_TARGET_SSE2 {
    return OutsidersSse2<kCount>(at, members);
  };
  return back ? SkipBackBlocks<16>(p, size, outsiders) : SkipFrontBlocks<16>(p, size, outsiders);
}

// A listed set compares with 4, 8 or 16 slots, the fewest that hold it; the
// slots it leaves free repeat its first member.
QB_TARGET_SSE2 QB_REALIGN size_t SkipListedSse2(const unsigned char* p, size_t size, const uint8_t* listed, size_t count,
                                     bool back) {
  uint8_t slots[16];
  for (size_t k = 0; k < 16; ++k) slots[k] = listed[k < count ? k : 0];
  if (count <= 4) return SkipSse2<4>(p, size, slots, back);
  if (count <= 8) return SkipSse2<8>(p, size, slots, back);
  return SkipSse2<16>(p, size, slots, back);
}

}  // namespace
#endif

size_t ByteSet::SkipFront(const char* text, size_t size) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Where the loop takes over: the faster scans stop at a block's edge or an
  // outsider.
  size_t i = 0;
#if QB_X86
  if (size >= 32 && CpuHasAvx2()) {
    i = SkipFrontAvx2(p, size, MakeSetVectors(lowHalf_, highHalf_));
  } else if (size >= 16 && count_ >= 1 && count_ <= kListed && CpuHasSse2()) {
    i = SkipListedSse2(p, size, listed_.data(), count_, false);
  } else {
    i = SkipFrontPlain(p, size);
  }
#else
  i = SkipFrontPlain(p, size);
#endif
  if (i < size && !member_[p[i]]) return i;
  return i + SkipFrontReference(text + i, size - i);
}

size_t ByteSet::SkipBack(const char* text, size_t size) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t end = size;  // where the loop takes over, as above
#if QB_X86
  if (size >= 32 && CpuHasAvx2()) {
    end = SkipBackAvx2(p, size, MakeSetVectors(lowHalf_, highHalf_));
  } else if (size >= 16 && count_ >= 1 && count_ <= kListed && CpuHasSse2()) {
    end = SkipListedSse2(p, size, listed_.data(), count_, true);
  } else {
    end = SkipBackPlain(p, size);
  }
#else
  end = SkipBackPlain(p, size);
#endif
  if (end > 0 && !member_[p[end - 1]]) return end;
  return SkipBackReference(text, end);
}

}  // namespace qb
