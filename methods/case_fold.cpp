// Folding: the table loop as the reference, and vector paths (32 bytes with
// AVX2, 16 with SSE2) that must give exactly what it gives. The vector paths
// add 0x20 to A-Z (or take it from a-z) by a range compare; the Polish
// letters AVX2 finds by a byte shuffle, SSE2 by a compare for each.
#include "methods/case_fold.h"

#include <cstring>

#include "methods/cpu.h"
#include "methods/vector_ops.h"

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
QB_BEGIN_AVX2
// The same instruction set as the register operations, so that they inline.
namespace fold_avx2 {
using namespace ::qb::avx2;

inline Reg Broadcast16(const std::array<uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// The constants of one direction, made once per call.
struct FoldVectors {
  Reg expect, delta, toBottom, belowLimit, caseBit, low4, low3;
};

template <bool kToLower>
inline FoldVectors MakeFoldVectors() {
  const SlotTables& slots = kToLower ? kToLowerSlots : kToUpperSlots;
  // Letters of the ASCII range move by 0x80 - first to the bottom of the
  // signed range, so one signed compare picks out exactly the 26.
  const char first = kToLower ? 'A' : 'a';
  return {Broadcast16(slots.expect), Broadcast16(slots.delta), _mm256_set1_epi8(static_cast<char>(0x80 - first)),
          _mm256_set1_epi8(static_cast<char>(-128 + 26)), _mm256_set1_epi8(0x20), _mm256_set1_epi8(0x0F),
          _mm256_set1_epi8(0x07)};
}

// The 32 bytes of v folded: the Polish letters by hashing each byte to one
// of 16 slots; the row byte of that slot is compared and, where equal, the
// distance to its partner is added.
template <bool kToLower>
inline Reg FoldVector(Reg v, const FoldVectors& k) {
  const Reg letter = _mm256_cmpgt_epi8(k.belowLimit, _mm256_add_epi8(v, k.toBottom));
  const Reg ascii = _mm256_and_si256(letter, k.caseBit);
  v = kToLower ? _mm256_add_epi8(v, ascii) : _mm256_sub_epi8(v, ascii);
  if (_mm256_movemask_epi8(v) != 0) {  // some byte at or above 0x80
    // 16-bit shifts pull in a neighbour's bits above the low nibble only
    // (the >> 5 term is masked to the three bits it owns).
    Reg slot;
    if (kToLower) {
      slot = _mm256_and_si256(_mm256_xor_si256(v, _mm256_srli_epi16(v, 4)), k.low4);
    } else {
      slot = _mm256_add_epi8(_mm256_srli_epi16(v, 1), _mm256_and_si256(_mm256_srli_epi16(v, 5), k.low3));
      slot = _mm256_and_si256(slot, k.low4);
    }
    const Reg hit = _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(k.expect, slot));
    v = _mm256_add_epi8(v, _mm256_and_si256(hit, _mm256_shuffle_epi8(k.delta, slot)));
  }
  return v;
}
#include "methods/case_fold_vector.inc"
}  // namespace fold_avx2
QB_END_TARGET

QB_BEGIN_SSE2
namespace fold_sse2 {
using namespace ::qb::sse2;

// The Polish letters of a row in groups of one distance to their partners
// (0x20, 0x10 and 0x14 for the capitals): a block's letters of a group are
// found by one compare each and moved by one add of the group's distance.
struct DeltaGroups {
  std::array<uint8_t, kPolishUpper.size()> letters{};  // by group
  std::array<uint8_t, kPolishUpper.size()> delta{};    // of each group
  std::array<size_t, kPolishUpper.size()> end{};       // one past each group's last letter
  size_t count = 0;
};

consteval DeltaGroups MakeDeltaGroups(bool toLower) {
  DeltaGroups g{};
  bool taken[kPolishUpper.size()] = {};
  size_t n = 0;
  for (size_t i = 0; i < kPolishUpper.size(); ++i) {
    if (taken[i]) continue;
    const auto distance = [&](size_t k) {
      return static_cast<uint8_t>(toLower ? kPolishLower[k] - kPolishUpper[k] : kPolishUpper[k] - kPolishLower[k]);
    };
    for (size_t k = i; k < kPolishUpper.size(); ++k) {
      if (taken[k] || distance(k) != distance(i)) continue;
      taken[k] = true;
      g.letters[n++] = toLower ? kPolishUpper[k] : kPolishLower[k];
    }
    g.delta[g.count] = distance(i);
    g.end[g.count++] = n;
  }
  return g;
}
constexpr DeltaGroups kToLowerGroups = MakeDeltaGroups(true);
constexpr DeltaGroups kToUpperGroups = MakeDeltaGroups(false);

// The groups' letters and distances, each byte repeated over a register's
// 16 bytes, for loads straight from memory.
struct GroupBlocks {
  alignas(16) uint8_t letters[kPolishUpper.size()][16];
  alignas(16) uint8_t delta[kPolishUpper.size()][16];
};

consteval GroupBlocks MakeGroupBlocks(const DeltaGroups& g) {
  GroupBlocks b{};
  for (size_t i = 0; i < kPolishUpper.size(); ++i) {
    for (size_t k = 0; k < 16; ++k) {
      b.letters[i][k] = g.letters[i];
      b.delta[i][k] = g.delta[i];
    }
  }
  return b;
}
constexpr GroupBlocks kToLowerBlocks = MakeGroupBlocks(kToLowerGroups);
constexpr GroupBlocks kToUpperBlocks = MakeGroupBlocks(kToUpperGroups);

// The constants of one direction, made once per call: the ASCII range test.
// The letters and distances stay constants in memory, which the compares
// read directly: 32-bit x86 has eight vector registers, too few to hold
// them all, and reloading them from the stack would only cost code.
struct FoldVectors {
  Reg toBottom, belowLimit, caseBit;
};

template <bool kToLower>
inline FoldVectors MakeFoldVectors() {
  const char first = kToLower ? 'A' : 'a';
  return {_mm_set1_epi8(static_cast<char>(0x80 - first)), _mm_set1_epi8(static_cast<char>(-128 + 26)),
          _mm_set1_epi8(0x20)};
}

// One of the blocks above.
inline Reg Block(const uint8_t (&bytes)[16]) { return _mm_load_si128(reinterpret_cast<const Reg*>(bytes)); }

// The 16 bytes of v folded: without a byte shuffle, the Polish letters of
// the row are compared one by one, where any byte is at or above 0x80.
template <bool kToLower>
inline Reg FoldVector(Reg v, const FoldVectors& k) {
  constexpr const DeltaGroups& g = kToLower ? kToLowerGroups : kToUpperGroups;
  constexpr const GroupBlocks& b = kToLower ? kToLowerBlocks : kToUpperBlocks;
  const Reg letter = _mm_cmpgt_epi8(k.belowLimit, _mm_add_epi8(v, k.toBottom));
  const Reg ascii = _mm_and_si128(letter, k.caseBit);
  v = kToLower ? _mm_add_epi8(v, ascii) : _mm_sub_epi8(v, ascii);
  if (_mm_movemask_epi8(v) != 0) {
    Reg delta = _mm_setzero_si128();
    size_t i = 0;
#pragma GCC unroll 9
    for (size_t group = 0; group < g.count; ++group) {
      Reg hit = _mm_cmpeq_epi8(v, Block(b.letters[i++]));
      for (; i < g.end[group]; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, Block(b.letters[i])));
      delta = _mm_or_si128(delta, _mm_and_si128(hit, Block(b.delta[group])));
    }
    v = _mm_add_epi8(v, delta);
  }
  return v;
}
#include "methods/case_fold_vector.inc"
}  // namespace fold_sse2
QB_END_TARGET
#endif

// The plain tier's fold: eight bytes read and written as one word, each
// folded by the table, then the rest one by one.
void FoldPlain(const FoldTable& table, unsigned char* p, size_t length) {
  size_t i = 0;
  for (; length - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    uint64_t folded = 0;
    for (unsigned k = 0; k < 64; k += 8) folded |= uint64_t{table[(word >> k) & 0xFF]} << k;
    std::memcpy(p + i, &folded, 8);
  }
  for (; i < length; ++i) p[i] = table[p[i]];
}

// The tier's fold paths; each takes blocks while they fit, so short texts
// go to the table.
enum class FoldPath { kPlain, kSse2, kAvx2 };
FoldPath PathFor(size_t size) {
  static const FoldPath path = CpuHasAvx2() ? FoldPath::kAvx2 : CpuHasSse2() ? FoldPath::kSse2 : FoldPath::kPlain;
#if QB_X86
  if (path == FoldPath::kAvx2 && size >= fold_avx2::kWidth) return FoldPath::kAvx2;
  if (path != FoldPath::kPlain && size >= fold_sse2::kWidth) return FoldPath::kSse2;
#endif
  (void)size;
  return FoldPath::kPlain;
}

}  // namespace

void FoldLower(char* text, size_t length) {
  auto* p = reinterpret_cast<unsigned char*>(text);
#if QB_X86
  switch (PathFor(length)) {
    case FoldPath::kAvx2: return fold_avx2::Fold<true>(p, length);
    case FoldPath::kSse2: return fold_sse2::Fold<true>(p, length);
    case FoldPath::kPlain: break;
  }
#endif
  FoldPlain(kLowerTable, p, length);
}

void FoldUpper(char* text, size_t length) {
  auto* p = reinterpret_cast<unsigned char*>(text);
#if QB_X86
  switch (PathFor(length)) {
    case FoldPath::kAvx2: return fold_avx2::Fold<false>(p, length);
    case FoldPath::kSse2: return fold_sse2::Fold<false>(p, length);
    case FoldPath::kPlain: break;
  }
#endif
  FoldPlain(kUpperTable, p, length);
}

size_t FoldLowerText(char* text, size_t limit) {
  auto* p = reinterpret_cast<unsigned char*>(text);
#if QB_X86
  switch (PathFor(limit)) {
    case FoldPath::kAvx2: return fold_avx2::FoldLowerText(p, limit);
    case FoldPath::kSse2: return fold_sse2::FoldLowerText(p, limit);
    case FoldPath::kPlain: break;
  }
#endif
  size_t i = 0;
  for (; i < limit && p[i] != 0; ++i) p[i] = kLowerTable[p[i]];
  return i;
}

bool FoldsTo(const char* text, const char* folded, size_t size) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const auto* f = reinterpret_cast<const unsigned char*>(folded);
#if QB_X86
  switch (PathFor(size)) {
    case FoldPath::kAvx2: return fold_avx2::FoldsTo(t, f, size);
    case FoldPath::kSse2: return fold_sse2::FoldsTo(t, f, size);
    case FoldPath::kPlain: break;
  }
#endif
  for (size_t i = 0; i < size; ++i) {
    if (kLowerTable[t[i]] != f[i]) return false;
  }
  return true;
}

}  // namespace qb
