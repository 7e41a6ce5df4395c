// The byte scans: the places and the count of one byte in a byte range, the
// first of one or two bytes in a 0-terminated text, and the text length.
// Each picks the vector path of the tier that runs (search_vector.cpp)
// where there is one; the plain loop or C library call beside it is what
// every path must equal on every input, and the tests hold them together.
#include <algorithm>
#include <cstring>

#include "methods/search.h"
#include "methods/search_internal.h"

namespace qb {

namespace {
using Word = uintptr_t;
constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x01 in every byte
constexpr Word kHighs = kOnes * 0x80;

// Bit k set where byte k of the word (in memory order) is 0: exactly, no
// borrow from one byte to the next. The high bits are gathered by one
// multiply whose partial products never overlap (byte i's bit lands at
// 8i + 7j for the j-th term, all different), so no carry mixes them.
inline uint32_t ZeroByteBits(Word w) {
  const Word highs = ~(((w & ~kHighs) + ~kHighs) | w | ~kHighs);
  constexpr Word kGather = sizeof(Word) == 8 ? static_cast<Word>(0x0002040810204081ull) : Word{0x00204081};
  constexpr int kShift = 7 * (static_cast<int>(sizeof(Word)) - 1);
  return static_cast<uint32_t>((((highs >> 7) * kGather) >> kShift) & ((Word{1} << sizeof(Word)) - 1));
}

// Bit k set where text[k] is the byte, for k below n (n <= 32): a machine
// word at a time for a whole block (4 bytes on 32-bit x86, which has no
// vector unit at this tier: a byte loop there took a third of strReplace's
// time with many one-byte matches), byte by byte for the last short one.
uint32_t ByteMaskPlain(const char* text, size_t n, char byte) {
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
  uint32_t mask = 0;
  if (n == 32) {
    const Word repeated = kOnes * static_cast<unsigned char>(byte);
    for (size_t k = 0; k < 32; k += sizeof(Word)) {
      Word w;
      std::memcpy(&w, text + k, sizeof w);
      mask |= ZeroByteBits(w ^ repeated) << k;
    }
    return mask;
  }
  for (size_t k = 0; k < n; ++k) mask |= uint32_t(text[k] == byte) << k;
  return mask;
}

// The plain tier's scan for b1, b2 or the text's end: machine words (4
// bytes on 32-bit x86, 8 on 64-bit), each byte tested at once by the
// classic zero-byte test, two words a step. The first place p >= from
// below `limit` where text[p] is b1, b2 or 0, or kNotFound. Its loads are
// of aligned pairs of words, so one that holds the text's last byte may hold
// bytes past it but never reaches into another page; the address checker is
// kept out of them, as of the vector scans'. kBytes is how many of b1 and b2
// are tested (0 for the end alone, 1 for b1 and the end); without a limit
// the count of the bytes left is left out too: the text's 0 ends the loop.
constexpr size_t kPair = 2 * sizeof(Word);

// The high bit of each byte of w that is 0 (and perhaps of bytes above it).
inline Word ZeroBytes(Word w) { return (w - kOnes) & ~w; }

template <int kBytes>
inline Word Hits(Word w, Word w1, Word w2) {
  Word z = ZeroBytes(w);
  if (kBytes >= 1) z |= ZeroBytes(w ^ w1);
  if (kBytes == 2) z |= ZeroBytes(w ^ w2);
  return z;
}

template <int kBytes>
__attribute__((no_sanitize_address)) size_t ScanWords(const unsigned char* text, size_t from, size_t limit,
                                                      unsigned char b1, unsigned char b2) {
  size_t i = from;
  const auto ends = [&](size_t at) { return text[at] == 0 || text[at] == b1 || text[at] == b2; };
  for (; i < limit && (reinterpret_cast<uintptr_t>(text + i) & (kPair - 1)) != 0; ++i) {
    if (ends(i)) return i;
  }
  const Word w1 = kOnes * b1, w2 = kOnes * b2;
  const bool bounded = limit != kNotFound;
  for (; !bounded || limit - i >= kPair; i += kPair) {
    Word a, b;
    std::memcpy(&a, text + i, sizeof a);
    std::memcpy(&b, text + i + sizeof a, sizeof b);
    if (((Hits<kBytes>(a, w1, w2) | Hits<kBytes>(b, w1, w2)) & kHighs) != 0) break;
  }
  for (; i < limit; ++i) {
    if (ends(i)) return i;
  }
  return kNotFound;
}

size_t ScanWords(const unsigned char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2) {
  if (b1 != b2) return ScanWords<2>(text, from, limit, b1, b2);
  return b1 != 0 ? ScanWords<1>(text, from, limit, b1, b1) : ScanWords<0>(text, from, limit, 0, 0);
}
}  // namespace

bool ByteMatches::NextBlock() {
  const search_paths::VectorPaths* paths = search_paths::Paths();
  while (mask_ == 0) {
    if (started_) block_ += 32;
    started_ = true;
    if (block_ >= size_) return false;
    mask_ = paths != nullptr && size_ - block_ >= 32
                ? paths->byteMask(text_ + block_, byte_)
                : ByteMaskPlain(text_ + block_, std::min<size_t>(32, size_ - block_), byte_);
  }
  return true;
}

size_t CountByte(const char* text, size_t size, char byte) {
  if (const search_paths::VectorPaths* paths = search_paths::Paths()) return paths->countByte(text, size, byte);
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
  size_t count = 0;
  for (size_t i = 0; i < size; ++i) count += text[i] == byte;
  return count;
}

namespace search_paths {

size_t FindByte(const unsigned char* text, size_t size, size_t from, unsigned char byte) {
  if (const VectorPaths* paths = Paths()) return paths->findByte(text, size, from, byte);
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
  const void* hit = std::memchr(text + from, byte, size - from);
  return hit != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - text) : kNotFound;
}

size_t FindEitherByte(const char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2,
                      CpuTier tier) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  if (const VectorPaths* paths = PathsFor(tier)) {
    const size_t at = paths->scanText(t, from, limit, b1, b2);
    return at != kNotFound && t[at] != 0 ? at : kNotFound;
  }
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
#ifndef _WIN32
  // The C library's strchr where it is fast; Windows' msvcrt goes byte by
  // byte, and the word scan takes the rest there too.
  if (limit == kNotFound && b1 == b2 && b1 != 0) {
    const char* hit = std::strchr(text + from, static_cast<char>(b1));
    return hit != nullptr ? static_cast<size_t>(hit - text) : kNotFound;
  }
#endif
  const size_t at = ScanWords(t, from, limit, b1, b2);
  return at != kNotFound && t[at] != 0 ? at : kNotFound;
}

}  // namespace search_paths

size_t TextLength(const char* text, size_t limit) {
  if (const search_paths::VectorPaths* paths = search_paths::Paths()) {
    if (limit == 0) return 0;
    const size_t at = paths->scanText(reinterpret_cast<const unsigned char*>(text), 0, limit, 0, 0);
    return at == kNotFound ? limit : at;
  }
  return TextLengthPortable(text, limit);
}

size_t TextLengthPortable(const char* text, size_t limit) {
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
#ifdef _WIN32
  // The word scan: the C runtime's strlen and memchr are slower (Trim at
  // the plain tier spent more time finding its text's end than trimming).
  const size_t at = ScanWords(reinterpret_cast<const unsigned char*>(text), 0, limit, 0, 0);
  return at == kNotFound ? limit : at;
#else
  if (limit == kNotFound) return std::strlen(text);
  const void* zero = std::memchr(text, 0, limit);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : limit;
#endif
}

}  // namespace qb
