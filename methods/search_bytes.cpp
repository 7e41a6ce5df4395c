// The byte scans: the places and the count of one byte in a byte range, the
// first of one or two bytes in a 0-terminated text, and the text length.
// Each vector path (AVX2) sits beside the plain loop or C library call it
// must equal on every input; the tests hold them together.
#include <algorithm>
#include <cstring>

#include "methods/search.h"
#include "methods/search_internal.h"

namespace qb {

namespace {
// Bit k set where text[k] is the byte, for k below n (n <= 32).
uint32_t ByteMaskPlain(const char* text, size_t n, char byte) {
  uint32_t mask = 0;
  for (size_t k = 0; k < n; ++k) mask |= uint32_t(text[k] == byte) << k;
  return mask;
}
#if QB_X86
QB_TARGET_AVX2_BMI uint32_t ByteMask32(const char* text, char byte) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(byte))));
}
QB_TARGET_AVX2_BMI size_t CountByteAvx2(const char* text, size_t size, char byte) {
  const __m256i b = _mm256_set1_epi8(byte);
  size_t count = 0, i = 0;
  for (; size - i >= 32; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    count += static_cast<size_t>(__builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, b)))));
  }
  return count + static_cast<size_t>(__builtin_popcount(ByteMaskPlain(text + i, size - i, byte)));
}
#endif
}  // namespace

bool ByteMatches::NextBlock() {
  while (mask_ == 0) {
    if (started_) block_ += 32;
    started_ = true;
    if (block_ >= size_) return false;
#if QB_X86
    if (search_paths::Vector() && size_ - block_ >= 32) {
      mask_ = ByteMask32(text_ + block_, byte_);
      continue;
    }
#endif
    mask_ = ByteMaskPlain(text_ + block_, std::min<size_t>(32, size_ - block_), byte_);
  }
  return true;
}

size_t CountByte(const char* text, size_t size, char byte) {
#if QB_X86
  if (search_paths::Vector()) return CountByteAvx2(text, size, byte);
#endif
  size_t count = 0;
  for (size_t i = 0; i < size; ++i) count += text[i] == byte;
  return count;
}

namespace search_paths {

#if QB_X86
// The one-pass scan for a byte (or either of two) or the text's end: 32
// bytes a load, 128 a step. Every load is of an aligned 32-byte block, and
// every step of four is of an aligned 128-byte group, which never crosses a
// page: a block that holds a byte of the text may be read whole, bytes
// before the text and past its end included, the way the C library's string
// functions read. Those bytes are never reported (their bits are shifted
// out or lie past the first 0 or the limit), and the loads are kept out of
// the address checker's sight, which would take them for overruns.

// 0 in every byte of v that is c1, c2 or 0.
QB_WHOLE_BLOCKS inline __m256i Hits(__m256i v, __m256i c1, __m256i c2, bool two) {
  __m256i z = _mm256_min_epu8(_mm256_xor_si256(v, c1), v);
  if (two) z = _mm256_min_epu8(z, _mm256_xor_si256(v, c2));
  return z;
}

template <bool kTwo>
QB_WHOLE_BLOCKS size_t ScanAvx2(const unsigned char* text, size_t from, size_t limit, unsigned char b1,
                                unsigned char b2) {
  const __m256i c1 = _mm256_set1_epi8(static_cast<char>(b1));
  const __m256i c2 = _mm256_set1_epi8(static_cast<char>(b2));
  const uintptr_t base = reinterpret_cast<uintptr_t>(text);
  const uintptr_t start = base + from;
  // The address past the last byte that may be reported.
  const uintptr_t end = limit == kNotFound || limit > UINTPTR_MAX - base ? UINTPTR_MAX : base + limit;
  auto place = [&](uintptr_t at) { return at < end ? static_cast<size_t>(at - base) : kNotFound; };
  uintptr_t block = start & ~uintptr_t{31};
  // The first block: the bytes before `from` shifted out.
  uint32_t mask = ZeroMask(Hits(LoadBlock(block), c1, c2, kTwo)) >> (start - block);
  if (mask != 0) return place(start + static_cast<uintptr_t>(__builtin_ctz(mask)));
  for (block += 32; (block & 127) != 0; block += 32) {
    if (block >= end) return kNotFound;
    mask = ZeroMask(Hits(LoadBlock(block), c1, c2, kTwo));
    if (mask != 0) return place(block + static_cast<uintptr_t>(__builtin_ctz(mask)));
  }
  for (; block < end; block += 128) {
    const __m256i v0 = LoadBlock(block), v1 = LoadBlock(block + 32);
    const __m256i v2 = LoadBlock(block + 64), v3 = LoadBlock(block + 96);
    // The group's test: the bytes compared, and the least byte of each lane
    // for the end (one compare for all four).
    __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, c1), _mm256_cmpeq_epi8(v1, c1)),
                                  _mm256_or_si256(_mm256_cmpeq_epi8(v2, c1), _mm256_cmpeq_epi8(v3, c1)));
    if (kTwo) {
      any = _mm256_or_si256(any, _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, c2), _mm256_cmpeq_epi8(v1, c2)),
                                                 _mm256_or_si256(_mm256_cmpeq_epi8(v2, c2), _mm256_cmpeq_epi8(v3, c2))));
    }
    const __m256i least = _mm256_min_epu8(_mm256_min_epu8(v0, v1), _mm256_min_epu8(v2, v3));
    any = _mm256_or_si256(any, _mm256_cmpeq_epi8(least, _mm256_setzero_si256()));
    if (_mm256_movemask_epi8(any) == 0) continue;
    // Which of the four: the first with a hit.
    const uint64_t low = static_cast<uint64_t>(ZeroMask(Hits(v0, c1, c2, kTwo))) |
                         static_cast<uint64_t>(ZeroMask(Hits(v1, c1, c2, kTwo))) << 32;
    if (low != 0) return place(block + static_cast<uintptr_t>(__builtin_ctzll(low)));
    const uint64_t high = static_cast<uint64_t>(ZeroMask(Hits(v2, c1, c2, kTwo))) |
                          static_cast<uint64_t>(ZeroMask(Hits(v3, c1, c2, kTwo))) << 32;
    return place(block + 64 + static_cast<uintptr_t>(__builtin_ctzll(high)));
  }
  return kNotFound;
}

namespace {

// 64 bytes a step while they fit, with unaligned loads (the range may end
// anywhere), then the rest one by one.
QB_TARGET_AVX2_BMI size_t FindByteAvx2(const unsigned char* text, size_t size, size_t from, unsigned char byte) {
  const __m256i b = _mm256_set1_epi8(static_cast<char>(byte));
  size_t i = from;
  for (; size - i >= 64; i += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 32));
    const __m256i e0 = _mm256_cmpeq_epi8(v0, b), e1 = _mm256_cmpeq_epi8(v1, b);
    if (_mm256_movemask_epi8(_mm256_or_si256(e0, e1)) == 0) continue;
    const uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(e0)) |
                          uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(e1))} << 32;
    return i + static_cast<size_t>(__builtin_ctzll(mask));
  }
  for (; size - i >= 32; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, b)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  for (; i < size; ++i) {
    if (text[i] == byte) return i;
  }
  return kNotFound;
}

}  // namespace

size_t ScanTextAvx2(const unsigned char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2) {
  return b1 != b2 ? ScanAvx2<true>(text, from, limit, b1, b2) : ScanAvx2<false>(text, from, limit, b1, b1);
}
#endif

size_t FindByte(const unsigned char* text, size_t size, size_t from, unsigned char byte) {
#if QB_X86
  if (Vector()) return FindByteAvx2(text, size, from, byte);
#endif
  const void* hit = std::memchr(text + from, byte, size - from);
  return hit != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - text) : kNotFound;
}

size_t FindEitherByte(const char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2,
                      bool vector) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
#if QB_X86
  if (vector) {
    const size_t at = ScanTextAvx2(t, from, limit, b1, b2);
    return at != kNotFound && t[at] != 0 ? at : kNotFound;
  }
#endif
  if (limit == kNotFound && b1 == b2 && b1 != 0) {
    const char* hit = std::strchr(text + from, static_cast<char>(b1));
    return hit != nullptr ? static_cast<size_t>(hit - text) : kNotFound;
  }
  for (size_t i = from; i < limit && t[i] != 0; ++i) {
    if (t[i] == b1 || t[i] == b2) return i;
  }
  return kNotFound;
}

}  // namespace search_paths

size_t TextLength(const char* text, size_t limit) {
#if QB_X86
  if (search_paths::Vector()) {
    if (limit == 0) return 0;
    const size_t at = search_paths::ScanTextAvx2(reinterpret_cast<const unsigned char*>(text), 0, limit, 0, 0);
    return at == kNotFound ? limit : at;
  }
#endif
  return TextLengthPortable(text, limit);
}

size_t TextLengthPortable(const char* text, size_t limit) {
  if (limit == kNotFound) return std::strlen(text);
  const void* zero = std::memchr(text, 0, limit);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : limit;
}

}  // namespace qb
