// ByteSet: membership by table, and a block at a time at the vector tiers
// (byte_set.h says how each tier classifies a block).
#include "methods/byte_set.h"

#include <cstring>

#include "methods/cpu.h"
#include "methods/kernels.h"
#include "methods/vector_ops.h"

namespace qb {

ByteSet::ByteSet(const char* members) {
  for (const char* c = members; *c != '\0'; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    if (t_.member[b]) continue;
    t_.member[b] = true;
    if (t_.count < ByteSetTables::kListed) t_.listed[t_.count] = b;
    ++t_.count;
    uint8_t* half = b < 0x80 ? t_.lowHalf : t_.highHalf;
    half[b & 0x0F] = static_cast<uint8_t>(half[b & 0x0F] | (1u << ((b >> 4) & 7)));
  }
}

size_t ByteSet::SkipFrontReference(const char* text, size_t size) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < size && t_.member[p[i]]) ++i;
  return i;
}

size_t ByteSet::SkipBackReference(const char* text, size_t size) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t end = size;
  while (end > 0 && t_.member[p[end - 1]]) --end;
  return end;
}

namespace {

// The plain tier's scans: a machine word of bytes a step (4 on 32-bit x86,
// 8 on 64-bit), read by one load and taken apart in registers (so a byte
// costs one load, its table's, where a byte loop has two), one test for
// all of them, then the reference loop for the rest.
constexpr size_t kWordBytes = sizeof(uintptr_t);

bool AllMembers(const ByteSetTables& t, const unsigned char* p) {
  uintptr_t word;
  std::memcpy(&word, p, sizeof word);
  bool all = true;
#pragma GCC unroll 8
  for (size_t k = 0; k < kWordBytes; ++k) all &= t.member[(word >> (8 * k)) & 0xFF];
  return all;
}

size_t SkipPlain(const ByteSetTables& t, const unsigned char* p, size_t size, bool back) {
  kernel_paths::Took(Kernel::kByteSet, CpuTier::kPlain);
  if (back) {
    size_t end = size;
    while (end >= kWordBytes && AllMembers(t, p + end - kWordBytes)) end -= kWordBytes;
    return end;
  }
  size_t i = 0;
  while (size - i >= kWordBytes && AllMembers(t, p + i)) i += kWordBytes;
  return i;
}

#if QB_X86
QB_BEGIN_AVX2
namespace set_avx2 {
using namespace ::qb::avx2;
constexpr CpuTier kTier = CpuTier::kAvx2;
#include "methods/byte_set_vector.inc"
}  // namespace set_avx2
QB_END_TARGET

QB_BEGIN_SSSE3
namespace set_ssse3 {
using namespace ::qb::ssse3;
constexpr CpuTier kTier = CpuTier::kSsse3;
#include "methods/byte_set_vector.inc"
}  // namespace set_ssse3
QB_END_TARGET

// Without a byte shuffle, a block is compared with each listed member: a
// body of its own, for sets of up to kListed members.
QB_BEGIN_SSE2
namespace set_sse2 {
using namespace ::qb::sse2;

// Bit k set where byte k of the 16 at p is none of the kCount members,
// each repeated over 16 bytes at members[k]. The members are read by
// unaligned loads: on 32-bit x86 the stack they lie on may be aligned to 4
// bytes only, and an SSE2 compare with a memory operand needs 16.
template <size_t kCount>
QB_INLINE uint32_t Outsiders(const unsigned char* p, const uint8_t (*members)[16]) {
  const Reg v = LoadU(p);
  Reg in = Eq(v, LoadU(members[0]));
  for (size_t k = 1; k < kCount; ++k) in = Or(in, Eq(v, LoadU(members[k])));
  return Mask(in) ^ 0xFFFFu;
}

// Both scans for a set of kCount members (a compile-time count, so the
// compares unroll); `back` picks the scan from the back.
template <size_t kCount>
QB_INLINE size_t SkipListed(const unsigned char* p, size_t size, const uint8_t* slots, bool back) {
  uint8_t members[kCount][16];
  for (size_t k = 0; k < kCount; ++k) std::memset(members[k], slots[k], 16);
  // One loop for both directions: `done` bytes passed, from the front or
  // from the back.
  size_t done = 0;
  for (; size - done >= kWidth; done += kWidth) {
    const size_t at = back ? size - done - kWidth : done;
    const uint32_t out = Outsiders<kCount>(p + at, members);
    if (out != 0) return back ? at + (32 - static_cast<size_t>(__builtin_clz(out))) : at + static_cast<size_t>(__builtin_ctz(out));
  }
  return back ? size - done : done;
}

// A listed set compares with 8 or 16 slots, the fewer that hold it (a form
// for 4 as well made the shipped 32-bit file too big for what little it
// saved); the slots it leaves free repeat its first member. Larger sets
// (and the empty one) take the plain scans.
QB_REALIGN size_t Skip(const ByteSetTables& t, const unsigned char* p, size_t size, bool back) {
  if (t.count == 0 || t.count > ByteSetTables::kListed) return SkipPlain(t, p, size, back);
  kernel_paths::Took(Kernel::kByteSet, CpuTier::kSse2);
  uint8_t slots[16];
  for (size_t k = 0; k < 16; ++k) slots[k] = t.listed[k < t.count ? k : 0];
  if (t.count <= 8) return SkipListed<8>(p, size, slots, back);
  return SkipListed<16>(p, size, slots, back);
}
}  // namespace set_sse2
QB_END_TARGET
#endif

// The active tier's scans that take `size` bytes (each vector tier whole
// blocks; shorter texts go down the tiers).
const ByteSetPaths& PathsFor(size_t size) {
  const KernelPaths* k = &Kernels();
  while (size < k->byteSet.width) k = k->below;
  return k->byteSet;
}

}  // namespace

ByteSetPaths kernel_paths::ByteSet(CpuTier tier) {
  // By tier, lowest first.
  static constexpr ByteSetPaths kPaths[] = {
      {0, SkipPlain},
#if QB_X86
      {set_sse2::kWidth, set_sse2::Skip},
      {set_ssse3::kWidth, set_ssse3::Skip},
      {set_avx2::kWidth, set_avx2::Skip},
#endif
  };
  const auto t = static_cast<size_t>(tier);
  return kPaths[t < sizeof kPaths / sizeof kPaths[0] ? t : 0];
}

size_t ByteSet::SkipFront(const char* text, size_t size) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Where the loop takes over: the faster scans stop at a block's edge or an
  // outsider.
  const size_t i = PathsFor(size).skip(t_, p, size, false);
  if (i < size && !t_.member[p[i]]) return i;
  return i + SkipFrontReference(text + i, size - i);
}

size_t ByteSet::SkipBack(const char* text, size_t size) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t end = PathsFor(size).skip(t_, p, size, true);  // where the loop takes over, as above
  if (end > 0 && !t_.member[p[end - 1]]) return end;
  return SkipBackReference(text, end);
}

}  // namespace qb
