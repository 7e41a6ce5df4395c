// Folding: the table loop as the reference, and vector paths that must
// give exactly what it gives. The vector paths add 0x20 to A-Z (or take it
// from a-z) by a range compare; the Polish letters AVX2 and SSSE3 find by a
// byte shuffle (one body, case_fold_shuffle.inc), SSE2, which has no
// shuffle, by a compare for each. The plain tier folds two bytes at a time
// by a table of pairs made from the byte table.
#include "methods/case_fold.h"

#include <cstring>

#include "methods/cpu.h"
#include "methods/crc32.h"
#include "methods/crc32_clmul.h"
#include "methods/kernels.h"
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
  uint8_t expect[16] = {};  // the row byte hashed to the slot
  uint8_t delta[16] = {};   // partner minus row byte, mod 256; 0 in empty slots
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
constexpr CpuTier kTier = CpuTier::kAvx2;
#include "methods/case_fold_shuffle.inc"
#include "methods/case_fold_vector.inc"
}  // namespace fold_avx2
QB_END_TARGET

QB_BEGIN_SSSE3
namespace fold_ssse3 {
using namespace ::qb::ssse3;
constexpr CpuTier kTier = CpuTier::kSsse3;
#include "methods/case_fold_shuffle.inc"
#include "methods/case_fold_vector.inc"
}  // namespace fold_ssse3
QB_END_TARGET

// The fold fused with the CRC (case_fold_crc.inc), in the instruction sets
// of the fold and of the carry-less multiply together; the fold's register
// operations again, so that they inline into it. Four accumulators a step
// (fewer keep the multiplier waiting); two on 32-bit x86, whose eight
// vector registers must also hold the blocks and the fold's constants.
#if defined(__x86_64__)
constexpr int kFusedLanes = 4;
#else
constexpr int kFusedLanes = 2;
#endif

QB_BEGIN_AVX2_VCLMUL
namespace fold_crc_avx2 {
using namespace ::qb::avx2;
using namespace ::qb::crc_clmul;
constexpr CpuTier kTier = CpuTier::kAvx2;
#include "methods/case_fold_shuffle.inc"
// Each accumulator holds two 16-byte blocks, folded forward by 256 bits
// per register of the step.
using Acc = __m256i;
QB_INLINE Acc AccZero() { return _mm256_setzero_si256(); }
QB_INLINE Acc AccStart(Reg folded, uint32_t reg) {
  return _mm256_xor_si256(folded, _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(reg))));
}
QB_INLINE Acc AccFold(Acc x, Acc k, Reg folded) { return Fold256(x, k, folded); }
template <int n>
QB_INLINE Acc AccStride() {
  constexpr FoldPair k = FoldBy(256 * n);  // computed while compiling
  return Pair256(k);
}
// The earlier block folds onto the later; the upper register halves are
// cleared for the table code that follows (legacy-SSE instructions after
// them would pay for them).
QB_INLINE __m128i AccBlock(Acc x) {
  const __m128i block = Fold(_mm256_castsi256_si128(x), Pair128(kFold128), _mm256_extracti128_si256(x, 1));
  _mm256_zeroupper();
  return block;
}
// Each block tested for bytes at or above 0x80 on its own: faster here
// than one test a step.
constexpr int kCrcLanes = kFusedLanes;
constexpr bool kStepTest = false;
#include "methods/case_fold_crc.inc"
}  // namespace fold_crc_avx2
QB_END_TARGET

QB_BEGIN_SSSE3_CLMUL
namespace fold_crc_ssse3 {
using namespace ::qb::ssse3;
using namespace ::qb::crc_clmul;
constexpr CpuTier kTier = CpuTier::kSsse3;
#include "methods/case_fold_shuffle.inc"
using Acc = __m128i;
QB_INLINE Acc AccZero() { return _mm_setzero_si128(); }
QB_INLINE Acc AccStart(Reg folded, uint32_t reg) { return _mm_xor_si128(folded, _mm_cvtsi32_si128(int(reg))); }
QB_INLINE Acc AccFold(Acc x, Acc k, Reg folded) { return Fold(x, k, folded); }
template <int n>
QB_INLINE Acc AccStride() {
  constexpr FoldPair k = FoldBy(128 * n);  // computed while compiling
  return Pair128(k);
}
QB_INLINE __m128i AccBlock(Acc x) { return x; }
// One test a step for bytes at or above 0x80: at 16 bytes the test of each
// block costs more than it saves.
constexpr int kCrcLanes = kFusedLanes;
constexpr bool kStepTest = true;
#include "methods/case_fold_crc.inc"
}  // namespace fold_crc_ssse3
QB_END_TARGET

QB_BEGIN_SSE2
namespace fold_sse2 {
using namespace ::qb::sse2;
constexpr CpuTier kTier = CpuTier::kSse2;

// The Polish letters of a row in groups of one distance to their partners
// (0x20, 0x10 and 0x14 for the capitals): a block's letters of a group are
// found by one compare each and moved by one add of the group's distance.
// Plain arrays: their reads in the loop below must not be calls
// (QB_INLINE in methods/cpu.h).
struct DeltaGroups {
  uint8_t letters[kPolishUpper.size()] = {};  // by group
  uint8_t delta[kPolishUpper.size()] = {};    // of each group
  size_t end[kPolishUpper.size()] = {};       // one past each group's last letter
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
QB_INLINE FoldVectors MakeFoldVectors() {
  const unsigned char first = kToLower ? 'A' : 'a';
  return {Set1(static_cast<unsigned char>(0x80 - first)), Set1(static_cast<unsigned char>(-128 + 26)), Set1(0x20)};
}

// One of the blocks above.
QB_INLINE Reg Block(const uint8_t (&bytes)[16]) { return _mm_load_si128(reinterpret_cast<const Reg*>(bytes)); }

// The 16 bytes of v folded: without a byte shuffle, the Polish letters of
// the row are compared one by one, where any byte is at or above 0x80.
template <bool kToLower>
QB_INLINE Reg FoldVector(Reg v, const FoldVectors& k) {
  constexpr const DeltaGroups& g = kToLower ? kToLowerGroups : kToUpperGroups;
  constexpr const GroupBlocks& b = kToLower ? kToLowerBlocks : kToUpperBlocks;
  const Reg letter = Greater(k.belowLimit, Add(v, k.toBottom));
  const Reg ascii = And(letter, k.caseBit);
  v = kToLower ? Add(v, ascii) : Sub(v, ascii);
  if (Mask(v) != 0) {
    Reg delta = Zero();
    size_t i = 0;
#pragma GCC unroll 9
    for (size_t group = 0; group < g.count; ++group) {
      Reg hit = Eq(v, Block(b.letters[i++]));
      for (; i < g.end[group]; ++i) hit = Or(hit, Eq(v, Block(b.letters[i])));
      delta = Or(delta, And(hit, Block(b.delta[group])));
    }
    v = Add(v, delta);
  }
  return v;
}
#include "methods/case_fold_vector.inc"
}  // namespace fold_sse2
QB_END_TARGET
#endif

// The plain tier's fold: two bytes at a time by a table of all 65,536
// pairs, made from the byte table the first time a text long enough asks
// for it (kPairsFrom; 128 KiB each way, never touched at the vector
// tiers, whose short texts take the byte table), then the rest one by one.
// Two lookups a 4-byte word instead of four: on 32-bit x86 the byte table
// took as long as a plain table loop, spending its time taking the word
// apart and putting it together again. Out of line: both directions share
// it.
constexpr size_t kPairsFrom = 256;

struct PairTable {
  uint16_t pairs[1 << 16];
};
// Zero until made: uninitialised data, no room in the file. MinGW's GCC
// gives a datum of its own section (-fdata-sections) room in the file
// even when it is all zeros, so these go into the one .bss.
#if defined(_WIN32) && !defined(__clang__)
#define QB_UNINITIALISED __attribute__((section(".bss")))
#else
#define QB_UNINITIALISED
#endif
QB_UNINITIALISED PairTable gLowerPairs, gUpperPairs;

bool MakePairs(PairTable& t, const FoldTable& table) {
  // Byte k of a pair is byte k of the two in memory, on either end.
  for (unsigned x = 0; x < (1u << 16); ++x) {
    const unsigned char from[2] = {static_cast<unsigned char>(x & 0xFF), static_cast<unsigned char>(x >> 8)};
    const unsigned char to[2] = {table[from[0]], table[from[1]]};
    uint16_t at;
    std::memcpy(&at, from, 2);
    std::memcpy(&t.pairs[at], to, 2);
  }
  return true;
}

// Made once, by the first thread that asks.
const PairTable& LowerPairs() {
  static const bool made = MakePairs(gLowerPairs, kLowerTable);
  (void)made;
  return gLowerPairs;
}

const PairTable& UpperPairs() {
  static const bool made = MakePairs(gUpperPairs, kUpperTable);
  (void)made;
  return gUpperPairs;
}

__attribute__((noinline)) void FoldPlain(const FoldTable& table, const PairTable* pairs, unsigned char* p,
                                         size_t length) {
  size_t i = 0;
  if (pairs != nullptr) {
    // Four pairs a step: their lookups overlap.
    for (; length - i >= 8; i += 8) {
      uint16_t pair[4];
      std::memcpy(pair, p + i, 8);
#pragma GCC unroll 4
      for (auto& two : pair) two = pairs->pairs[two];
      std::memcpy(p + i, pair, 8);
    }
  }
  for (; i < length; ++i) p[i] = table[p[i]];
}

void FoldLowerPlain(unsigned char* p, size_t length) {
  kernel_paths::Took(Kernel::kFold, CpuTier::kPlain);
  FoldPlain(kLowerTable, length >= kPairsFrom ? &LowerPairs() : nullptr, p, length);
}

void FoldUpperPlain(unsigned char* p, size_t length) {
  kernel_paths::Took(Kernel::kFold, CpuTier::kPlain);
  FoldPlain(kUpperTable, length >= kPairsFrom ? &UpperPairs() : nullptr, p, length);
}

size_t FoldLowerTextPlain(unsigned char* p, size_t limit) {
  kernel_paths::Took(Kernel::kFold, CpuTier::kPlain);
  size_t i = 0;
  for (; i < limit && p[i] != 0; ++i) p[i] = kLowerTable[p[i]];
  return i;
}

bool FoldsToPlain(const unsigned char* t, const unsigned char* f, size_t size) {
  kernel_paths::Took(Kernel::kFold, CpuTier::kPlain);
  for (size_t i = 0; i < size; ++i) {
    if (kLowerTable[t[i]] != f[i]) return false;
  }
  return true;
}

// The CRC of the folded text where no fused path runs: the text folded in
// place a block at a time, each block hashed while it is still in the cache.
uint32_t LowerTextCrcBlocks(uint32_t reg, unsigned char* text, size_t limit, size_t* length) {
  kernel_paths::Took(Kernel::kFoldedCrc, CpuTier::kPlain);
  constexpr size_t kBlock = size_t{64} << 10;
  uint32_t crc = ~reg;
  for (size_t done = 0;;) {
    const size_t want = limit - done < kBlock ? limit - done : kBlock;
    const size_t got = FoldLowerText(reinterpret_cast<char*>(text) + done, want);
    crc = Crc32(text + done, got, crc);
    done += got;
    if (got < want || done == limit) {
      *length = done;
      return ~crc;
    }
  }
}

// The paths of the active tier that take `size` bytes: each vector tier
// takes whole blocks, so short texts go down to the table.
const FoldPaths& FoldFor(size_t size) {
  const KernelPaths* k = &Kernels();
  while (size < k->fold.width) k = k->below;
  return k->fold;
}

}  // namespace

FoldPaths kernel_paths::Fold(CpuTier tier) {
  // By tier, lowest first.
  static constexpr FoldPaths kPaths[] = {
      {0, FoldLowerPlain, FoldUpperPlain, FoldLowerTextPlain, FoldsToPlain, LowerTextCrcBlocks},
#if QB_X86
      {fold_sse2::kWidth, fold_sse2::Fold<true>, fold_sse2::Fold<false>, fold_sse2::FoldLowerText, fold_sse2::FoldsTo,
       LowerTextCrcBlocks},
      {fold_ssse3::kWidth, fold_ssse3::Fold<true>, fold_ssse3::Fold<false>, fold_ssse3::FoldLowerText,
       fold_ssse3::FoldsTo, LowerTextCrcBlocks},
      {fold_avx2::kWidth, fold_avx2::Fold<true>, fold_avx2::Fold<false>, fold_avx2::FoldLowerText, fold_avx2::FoldsTo,
       LowerTextCrcBlocks},
#endif
  };
  const auto t = static_cast<size_t>(tier);
  FoldPaths paths = kPaths[t < sizeof kPaths / sizeof kPaths[0] ? t : 0];
  // The fused fold and CRC where the tier has a byte shuffle and the
  // processor the carry-less multiply (at its width).
#if QB_X86
  if (tier == CpuTier::kAvx2 && CpuHasVectorClmul()) {
    paths.lowerTextCrc = fold_crc_avx2::LowerTextCrc;
  } else if (tier >= CpuTier::kSsse3 && CpuHasClmul()) {
    paths.lowerTextCrc = fold_crc_ssse3::LowerTextCrc;
  }
#endif
  return paths;
}

void FoldLower(char* text, size_t length) { FoldFor(length).lower(reinterpret_cast<unsigned char*>(text), length); }

void FoldUpper(char* text, size_t length) { FoldFor(length).upper(reinterpret_cast<unsigned char*>(text), length); }

size_t FoldLowerText(char* text, size_t limit) {
  return FoldFor(limit).lowerText(reinterpret_cast<unsigned char*>(text), limit);
}

bool FoldsTo(const char* text, const char* folded, size_t size) {
  return FoldFor(size).foldsTo(reinterpret_cast<const unsigned char*>(text),
                               reinterpret_cast<const unsigned char*>(folded), size);
}

uint32_t FoldLowerTextCrc32(char* text, size_t limit, size_t* length) {
  return ~FoldFor(limit).lowerTextCrc(~0u, reinterpret_cast<unsigned char*>(text), limit, length);
}

}  // namespace qb
