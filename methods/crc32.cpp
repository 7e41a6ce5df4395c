// CRC-32 paths: the byte-table reference, slicing by eight, and folding by
// carry-less multiplication (128-bit, and 256-bit where the CPU has it).
// Every path computes the same register; the tables and the folding
// constants are computed at compile time from the polynomial. The folding
// is written in the carry-less multiply's own intrinsics, not over
// vector_ops.h: no other kernel multiplies, and the two widths fold
// differently (lanes of one register at 256 bits).
#include "methods/crc32.h"

#include <array>
#include <cstring>

#include "methods/cpu.h"
#include "methods/crc32_clmul.h"
#include "methods/kernels.h"

namespace qb {
namespace {

using namespace crc_clmul;

// kTables[0] is the byte table; kTables[k][b] is the register after byte b
// followed by k zero bytes, which lets eight bytes be taken in one step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
consteval CrcTables MakeTables() {
  CrcTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    t[0][b] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}
constexpr CrcTables kTables = MakeTables();

// The register (before the final complement) after `size` more bytes.
uint32_t ByteRegister(uint32_t reg, const uint8_t* p, size_t size) {
  for (size_t i = 0; i < size; ++i) reg = (reg >> 8) ^ kTables[0][(reg ^ p[i]) & 0xFF];
  return reg;
}

uint32_t Load32LE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t crc_clmul::SlicingRegister(uint32_t reg, const uint8_t* p, size_t size) {
  while (size >= 8) {
    const uint32_t lo = Load32LE(p) ^ reg;
    const uint32_t hi = Load32LE(p + 4);
    reg = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  return ByteRegister(reg, p, size);
}

namespace {

#if QB_X86
// Folds the one remaining block with every further whole 16 bytes, then
// finishes by table: the folded block is congruent to everything taken so
// far, so its own register (from 0) is the register of all those bytes.
QB_TARGET_CLMUL QB_INLINE uint32_t FinishFolding(__m128i x, const uint8_t* p, size_t size) {
  const __m128i k128 = Pair128(kFold128);
  while (size >= 16) {
    x = Fold(x, k128, Load128(p));
    p += 16;
    size -= 16;
  }
  return SlicingRegister(FoldedRegister(x), p, size);
}

// Needs at least 16 * kLanes bytes. The register is merged into the first
// four bytes, after which the register starts from 0. The lanes fold
// independently, so the multiplier works on kLanes products at once: eight
// keep it busy where there are registers for them, four fit the 32-bit
// set of eight.
template <int kLanes>
QB_TARGET_CLMUL QB_INLINE uint32_t ClmulLanes(uint32_t reg, const uint8_t* p, size_t size) {
  constexpr size_t kStep = 16 * kLanes;
  __m128i x[kLanes];
  for (int k = 0; k < kLanes; ++k) x[k] = Load128(p + 16 * k);
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(int(reg)));
  p += kStep;
  size -= kStep;
  static_assert(kLanes == 4 || kLanes == 8, "a step folds 512 or 1024 bits");
  const __m128i kStride = Pair128(kLanes == 8 ? kFold1024 : kFold512);
  while (size >= kStep) {
    for (int k = 0; k < kLanes; ++k) x[k] = Fold(x[k], kStride, Load128(p + 16 * k));
    p += kStep;
    size -= kStep;
  }
  // The lanes to one, each folded onto the next.
  const __m128i k128 = Pair128(kFold128);
  for (int k = 0; k + 1 < kLanes; ++k) x[k + 1] = Fold(x[k], k128, x[k + 1]);
  return FinishFolding(x[kLanes - 1], p, size);
}

// Needs at least 64 bytes.
QB_TARGET_CLMUL QB_REALIGN uint32_t ClmulRegister(uint32_t reg, const uint8_t* p, size_t size) {
  kernel_paths::Took(Kernel::kCrc, CpuTier::kSse2);
#if defined(__x86_64__)
  if (size >= 128) return ClmulLanes<8>(reg, p, size);
#endif
  return ClmulLanes<4>(reg, p, size);
}

// Needs at least 256 bytes: sixteen 128-bit lanes in eight registers, enough
// independent products to keep the multiplier busy.
QB_TARGET_VCLMUL uint32_t VectorClmulRegister(uint32_t reg, const uint8_t* p, size_t size) {
  kernel_paths::Took(Kernel::kCrc, CpuTier::kAvx2);
  __m256i y[8];
  for (int k = 0; k < 8; ++k) y[k] = Load256(p + 32 * k);
  y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(reg))));
  p += 256;
  size -= 256;
  const __m256i k2048 = Pair256(kFold2048);
  while (size >= 256) {
    for (int k = 0; k < 8; ++k) y[k] = Fold256(y[k], k2048, Load256(p + 32 * k));
    p += 256;
    size -= 256;
  }
  // Eight registers to one, each folded onto the next.
  const __m256i k256 = Pair256(kFold256);
  for (int k = 0; k < 7; ++k) y[k + 1] = Fold256(y[k], k256, y[k + 1]);
  // The two lanes of the last register: the earlier one folds onto the later.
  const __m128i k128 = Pair128(kFold128);
  const __m128i x = Fold(_mm256_castsi256_si128(y[7]), k128, _mm256_extracti128_si256(y[7], 1));
  // The compiler leaves the upper register halves dirty on the way out (the
  // tail ends in a jump to the table code); every legacy-SSE instruction run
  // after that, here and in the caller, would pay for them.
  _mm256_zeroupper();
  return FinishFolding(x, p, size);
}
#endif  // QB_X86

// Below these sizes the set-up of the wider paths costs more than it saves.
constexpr size_t kClmulMinimum = 64;
constexpr size_t kVectorClmulMinimum = 256;

using RegisterFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);

uint32_t SlicingPath(uint32_t reg, const uint8_t* p, size_t size) {
  kernel_paths::Took(Kernel::kCrc, CpuTier::kPlain);
  return SlicingRegister(reg, p, size);
}

// The active tier's fastest path for `size` bytes: shorter texts go down
// the tiers to the one whose set-up they pay for.
uint32_t BestRegister(uint32_t reg, const uint8_t* p, size_t size) {
  const KernelPaths* k = &Kernels();
  while (size < k->crc.minimum) k = k->below;
  return k->crc.update(reg, p, size);
}

uint32_t Run(RegisterFunction f, const void* data, size_t size, uint32_t crc) {
  return ~f(~crc, static_cast<const uint8_t*>(data), size);
}

}  // namespace

// The multiplying paths where the processor has them (and the tier includes
// their instruction sets); the 128-bit one from SSE2 on.
CrcPaths kernel_paths::Crc(CpuTier tier) {
#if QB_X86
  if (tier == CpuTier::kAvx2 && CpuHasVectorClmul()) return {kVectorClmulMinimum, VectorClmulRegister};
  if (tier >= CpuTier::kSse2 && CpuHasClmul()) return {kClmulMinimum, ClmulRegister};
#endif
  (void)tier;
  return {0, SlicingPath};
}

bool Crc32ClmulAvailable() {
#if QB_X86
  return CpuHasClmul();
#else
  return false;
#endif
}

bool Crc32VectorClmulAvailable() {
#if QB_X86
  return CpuHasVectorClmul();
#else
  return false;
#endif
}

uint32_t Crc32(const void* data, size_t size, uint32_t crc) { return Run(BestRegister, data, size, crc); }

uint32_t Crc32Reference(const void* data, size_t size, uint32_t crc) {
  return Run(ByteRegister, data, size, crc);
}

uint32_t Crc32Slicing(const void* data, size_t size, uint32_t crc) { return Run(SlicingPath, data, size, crc); }

uint32_t Crc32Clmul(const void* data, size_t size, uint32_t crc) {
#if QB_X86
  if (size >= kClmulMinimum) return Run(ClmulRegister, data, size, crc);
#endif
  return Crc32Slicing(data, size, crc);
}

uint32_t Crc32VectorClmul(const void* data, size_t size, uint32_t crc) {
#if QB_X86
  if (size >= kVectorClmulMinimum) return Run(VectorClmulRegister, data, size, crc);
#endif
  return Crc32Clmul(data, size, crc);
}

}  // namespace qb
