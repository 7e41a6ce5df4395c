// Folding: the table loop as the reference, and a 32-byte AVX2 path that must
// give exactly what it gives. The vector path adds 0x20 to A-Z (or takes it
// from a-z) by a range compare, and finds the Polish letters by hashing each
// byte to one of 16 slots: the row byte of that slot is compared and, where
// equal, the distance to its partner is added.
#include "methods/case_fold.h"

#include "methods/cpu.h"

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

QB_TARGET_AVX2 inline __m256i Broadcast16(const std::array<uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// The constants of one direction, loaded once per call.
struct FoldVectors {
  __m256i expect, delta, toBottom, belowLimit, caseBit, low4, low3;
};

template <bool kToLower>
QB_TARGET_AVX2 inline FoldVectors MakeFoldVectors() {
  const SlotTables& slots = kToLower ? kToLowerSlots : kToUpperSlots;
  // Letters of the ASCII range move by 0x80 - first to the bottom of the
  // signed range, so one signed compare picks out exactly the 26.
  const char first = kToLower ? 'A' : 'a';
  return {Broadcast16(slots.expect), Broadcast16(slots.delta), _mm256_set1_epi8(static_cast<char>(0x80 - first)),
          _mm256_set1_epi8(static_cast<char>(-128 + 26)), _mm256_set1_epi8(0x20), _mm256_set1_epi8(0x0F),
          _mm256_set1_epi8(0x07)};
}

// The 32 bytes of v folded.
template <bool kToLower>
QB_TARGET_AVX2 inline __m256i FoldVector(__m256i v, const FoldVectors& k) {
  const __m256i letter = _mm256_cmpgt_epi8(k.belowLimit, _mm256_add_epi8(v, k.toBottom));
  const __m256i ascii = _mm256_and_si256(letter, k.caseBit);
  v = kToLower ? _mm256_add_epi8(v, ascii) : _mm256_sub_epi8(v, ascii);
  if (_mm256_movemask_epi8(v) != 0) {  // some byte at or above 0x80
    // 16-bit shifts pull in a neighbour's bits above the low nibble only
    // (the >> 5 term is masked to the three bits it owns).
    __m256i slot;
    if (kToLower) {
      slot = _mm256_and_si256(_mm256_xor_si256(v, _mm256_srli_epi16(v, 4)), k.low4);
    } else {
      slot = _mm256_add_epi8(_mm256_srli_epi16(v, 1), _mm256_and_si256(_mm256_srli_epi16(v, 5), k.low3));
      slot = _mm256_and_si256(slot, k.low4);
    }
    const __m256i hit = _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(k.expect, slot));
    v = _mm256_add_epi8(v, _mm256_and_si256(hit, _mm256_shuffle_epi8(k.delta, slot)));
  }
  return v;
}

// Folds the 32 bytes at `at`; answers the bit mask of their 0 bytes.
template <bool kToLower>
QB_TARGET_AVX2 inline uint32_t Fold32(unsigned char* at, const FoldVectors& k) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const uint32_t zeros = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), FoldVector<kToLower>(v, k));
  return zeros;
}

// Whether the 32 bytes at text, folded, equal the 32 at folded.
QB_TARGET_AVX2 inline bool FoldsTo32(const unsigned char* text, const unsigned char* folded, const FoldVectors& k) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(folded));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(FoldVector<true>(v, k), f))) == 0xFFFFFFFFu;
}

// Needs size >= 32.
QB_TARGET_AVX2 bool FoldsToAvx2(const unsigned char* text, const unsigned char* folded, size_t size) {
  const FoldVectors k = MakeFoldVectors<true>();
  size_t i = 0;
  for (; size - i >= 32; i += 32) {
    if (!FoldsTo32(text + i, folded + i, k)) return false;
  }
  // The last block overlaps bytes already compared.
  return i == size || FoldsTo32(text + size - 32, folded + size - 32, k);
}

template <bool kToLower>
QB_TARGET_AVX2 void FoldAvx2(unsigned char* p, size_t length) {
  const FoldVectors k = MakeFoldVectors<kToLower>();
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    Fold32<kToLower>(p + i, k);
    Fold32<kToLower>(p + i + 32, k);
  }
  for (; i + 32 <= length; i += 32) Fold32<kToLower>(p + i, k);
  // Folding is idempotent, so the last block may overlap bytes already done.
  if (i < length) Fold32<kToLower>(p + length - 32, k);
}

// Needs limit >= 32.
QB_TARGET_AVX2 size_t FoldLowerTextAvx2(unsigned char* p, size_t limit) {
  const FoldVectors k = MakeFoldVectors<true>();
  size_t i = 0;
  // Two blocks a step, one test for the end of the text in either.
  for (; i + 64 <= limit; i += 64) {
    const uint32_t zeros0 = Fold32<true>(p + i, k);
    const uint32_t zeros1 = Fold32<true>(p + i + 32, k);
    if ((zeros0 | zeros1) != 0) {
      return zeros0 != 0 ? i + static_cast<size_t>(__builtin_ctz(zeros0))
                         : i + 32 + static_cast<size_t>(__builtin_ctz(zeros1));
    }
  }
  for (; i + 32 <= limit; i += 32) {
    const uint32_t zeros = Fold32<true>(p + i, k);
    if (zeros != 0) return i + static_cast<size_t>(__builtin_ctz(zeros));
  }
  if (i == limit) return limit;
  // The last block overlaps bytes already folded (and known not 0).
  const size_t base = limit - 32;
  const uint32_t zeros = Fold32<true>(p + base, k) >> (i - base);
  return zeros != 0 ? i + static_cast<size_t>(__builtin_ctz(zeros)) : limit;
}

#endif

}  // namespace

void FoldLower(char* text, size_t length) {
#if QB_X86
  if (length >= 32 && CpuHasAvx2()) return FoldAvx2<true>(reinterpret_cast<unsigned char*>(text), length);
#endif
  FoldReference(kLowerTable, text, length);
}

size_t FoldLowerText(char* text, size_t limit) {
#if QB_X86
  if (limit >= 32 && CpuHasAvx2()) return FoldLowerTextAvx2(reinterpret_cast<unsigned char*>(text), limit);
#endif
  auto* p = reinterpret_cast<unsigned char*>(text);
  size_t i = 0;
  for (; i < limit && p[i] != 0; ++i) p[i] = kLowerTable[p[i]];
  return i;
}

bool FoldsTo(const char* text, const char* folded, size_t size) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const auto* f = reinterpret_cast<const unsigned char*>(folded);
#if QB_X86
  if (size >= 32 && CpuHasAvx2()) return FoldsToAvx2(t, f, size);
#endif
  for (size_t i = 0; i < size; ++i) {
    if (kLowerTable[t[i]] != f[i]) return false;
  }
  return true;
}

void FoldUpper(char* text, size_t length) {
#if QB_X86
  if (length >= 32 && CpuHasAvx2()) return FoldAvx2<false>(reinterpret_cast<unsigned char*>(text), length);
#endif
  FoldReference(kUpperTable, text, length);
}

}  // namespace qb
