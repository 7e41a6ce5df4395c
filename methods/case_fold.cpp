// Folding: the table loop as the reference, and a 32-byte AVX2 path that must
// give exactly what it gives. The vector path adds 0x20 to A-Z (or takes it
// from a-z) by a range compare, and finds the Polish letters by hashing each
// byte to one of 16 slots: the row byte of that slot is compared and, where
// equal, the distance to its partner is added.
#include "methods/case_fold.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QB_X86 1
#else
#define QB_X86 0
#endif

namespace qb {

void FoldReference(const FoldTable& table, char* text, size_t length) {
  auto* p = reinterpret_cast<unsigned char*>(text);
  for (size_t i = 0; i < length; ++i) p[i] = table[p[i]];
}

namespace {

// The slot of a byte. Each row needs a hash that sends its nine bytes to
// nine different slots: the upper row by its two nibbles exclusive-or'ed,
// the lower row by (b >> 1) + (b >> 5), both taken mod 16.
constexpr unsigned UpperSlot(unsigned b) { return (b ^ (b >> 4)) & 15; }
constexpr unsigned LowerSlot(unsigned b) { return ((b >> 1) + (b >> 5)) & 15; }

struct SlotTables {
  std::array<uint8_t, 16> expect{};  // the row byte hashed to the slot
  std::array<uint8_t, 16> delta{};   // partner minus row byte, mod 256; 0 in empty slots
};

consteval SlotTables MakeSlots(bool fromUpper) {
  SlotTables s{};
  bool used[16] = {};
  for (size_t i = 0; i < kPolishUpper.size(); ++i) {
    const unsigned from = fromUpper ? kPolishUpper[i] : kPolishLower[i];
    const unsigned to = fromUpper ? kPolishLower[i] : kPolishUpper[i];
    const unsigned slot = fromUpper ? UpperSlot(from) : LowerSlot(from);
    if (used[slot]) throw "fold: two letters share a slot";
    used[slot] = true;
    s.expect[slot] = static_cast<uint8_t>(from);
    s.delta[slot] = static_cast<uint8_t>(to - from);
  }
  return s;
}
constexpr SlotTables kToLowerSlots = MakeSlots(true);
constexpr SlotTables kToUpperSlots = MakeSlots(false);

#if QB_X86
#define QB_TARGET_AVX2 __attribute__((target("avx2")))

QB_TARGET_AVX2 inline __m256i Broadcast16(const std::array<uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

template <bool kToLower>
QB_TARGET_AVX2 void FoldAvx2(unsigned char* p, size_t length) {
  const SlotTables& slots = kToLower ? kToLowerSlots : kToUpperSlots;
  const __m256i expect = Broadcast16(slots.expect);
  const __m256i delta = Broadcast16(slots.delta);
  // Letters of the ASCII range move by 0x80 - first to the bottom of the
  // signed range, so one signed compare picks out exactly the 26.
  const char first = kToLower ? 'A' : 'a';
  const __m256i toBottom = _mm256_set1_epi8(static_cast<char>(0x80 - first));
  const __m256i belowLimit = _mm256_set1_epi8(static_cast<char>(-128 + 26));
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i low3 = _mm256_set1_epi8(0x07);

  auto fold32 = [&](unsigned char* at) QB_TARGET_AVX2 {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i letter = _mm256_cmpgt_epi8(belowLimit, _mm256_add_epi8(v, toBottom));
    const __m256i ascii = _mm256_and_si256(letter, caseBit);
    v = kToLower ? _mm256_add_epi8(v, ascii) : _mm256_sub_epi8(v, ascii);
    if (_mm256_movemask_epi8(v) != 0) {  // some byte at or above 0x80
      // 16-bit shifts pull in a neighbour's bits above the low nibble only
      // (the >> 5 term is masked to the three bits it owns).
      __m256i slot;
      if (kToLower) {
        slot = _mm256_and_si256(_mm256_xor_si256(v, _mm256_srli_epi16(v, 4)), low4);
      } else {
        slot = _mm256_add_epi8(_mm256_srli_epi16(v, 1), _mm256_and_si256(_mm256_srli_epi16(v, 5), low3));
        slot = _mm256_and_si256(slot, low4);
      }
      const __m256i hit = _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(expect, slot));
      v = _mm256_add_epi8(v, _mm256_and_si256(hit, _mm256_shuffle_epi8(delta, slot)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
  };

  size_t i = 0;
  for (; i + 32 <= length; i += 32) fold32(p + i);
  // Folding is idempotent, so the last block may overlap bytes already done.
  if (i < length) fold32(p + length - 32);
}

bool HaveAvx2() {
  __builtin_cpu_init();
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

void FoldLower(char* text, size_t length) {
#if QB_X86
  if (length >= 32 && HaveAvx2()) return FoldAvx2<true>(reinterpret_cast<unsigned char*>(text), length);
#endif
  FoldReference(kLowerTable, text, length);
}

void FoldUpper(char* text, size_t length) {
#if QB_X86
  if (length >= 32 && HaveAvx2()) return FoldAvx2<false>(reinterpret_cast<unsigned char*>(text), length);
#endif
  FoldReference(kUpperTable, text, length);
}

}  // namespace qb
