// The vector filter of the substring search (AVX2): 32 starts at a time
// pass where the first and the last needle byte stand at their places, and
// each candidate is verified under a work budget. Past the budget the
// filter hands over (to two-way, search.cpp), so false candidates never make
// the search quadratic. The portable searches (search_two_way.cpp) give the
// same answers, and the tests hold every path against FindReference.
#include <algorithm>
#include <cstring>

#include "methods/case_fold.h"
#include "methods/search_internal.h"

namespace qb::search_paths {

#if QB_X86
namespace {

QB_TARGET_AVX2_BMI inline bool Equal32(const unsigned char* a, const unsigned char* b) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y))) == 0xFFFFFFFFu;
}

QB_TARGET_AVX2_BMI inline bool Equal16(const unsigned char* a, const unsigned char* b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
}

template <typename Word>
inline bool EqualWord(const unsigned char* a, const unsigned char* b) {
  Word x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

// Compares `size` bytes; adds the bytes it looked at to *work. Fewer than a
// block's bytes are compared by two loads that overlap, one from each end,
// so no load leaves either range and no call goes to the C runtime's
// memcmp (a byte loop in some).
QB_TARGET_AVX2_BMI bool VerifyAvx2(const unsigned char* a, const unsigned char* b, size_t size,
                                   size_t* work) {
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    if (!Equal32(a + i, b + i)) {
      *work += i + 32;
      return false;
    }
  }
  *work += size;
  const size_t n = size - i;
  if (n == 0) return true;
  if (size >= 32) return Equal32(a + size - 32, b + size - 32);
  if (n >= 16) return Equal16(a, b) && Equal16(a + n - 16, b + n - 16);
  if (n >= 8) return EqualWord<uint64_t>(a, b) && EqualWord<uint64_t>(a + n - 8, b + n - 8);
  if (n >= 4) return EqualWord<uint32_t>(a, b) && EqualWord<uint32_t>(a + n - 4, b + n - 4);
  for (size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

// Candidates of the 32 starts at p: bit k set where text[p + k] equals the
// first needle byte and text[p + k + length - 1] the last.
QB_TARGET_AVX2_BMI inline uint32_t Candidates(const unsigned char* p, size_t length, __m256i first,
                                          __m256i last) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + length - 1));
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
}

// Work allowed for verifying candidates: a few times the bytes passed, plus
// enough for a handful of full-length checks.
inline size_t Budget(size_t passed, size_t length) { return 4 * passed + 4 * length + 1024; }

// The bytes the filter looks for at a needle place: v passes where
// (v | bits) == value. Exact: bits 0, value the needle's byte. Folded: the
// bytes that fold to the needle's byte, c and its capital, differ in `bits`
// (one bit for the ASCII letters and eight of the Polish pairs, three for
// 0xA5/0xB9, whose test then passes six bytes more: the folded compare of
// the whole needle sorts those out).
struct FilterBytes {
  __m256i bits, value;
};

QB_TARGET_AVX2_BMI inline FilterBytes ExactBytes(unsigned char c) {
  return {_mm256_setzero_si256(), _mm256_set1_epi8(static_cast<char>(c))};
}

QB_TARGET_AVX2_BMI inline FilterBytes FoldedBytes(const FoldPartners& p) {
  const auto bits = static_cast<unsigned char>(p.bytes[0] ^ p.bytes[1]);
  return {_mm256_set1_epi8(static_cast<char>(bits)), _mm256_set1_epi8(static_cast<char>(p.bytes[0] | bits))};
}

QB_TARGET_AVX2_BMI inline __m256i Matches(__m256i v, const FilterBytes& k) {
  return _mm256_cmpeq_epi8(_mm256_or_si256(v, k.bits), k.value);
}

// 0xFF in the lanes of the 32 starts at p whose first and last bytes pass,
// b holding their last bytes.
template <bool kFolded>
QB_WHOLE_BLOCKS inline __m256i BlockMatches(const unsigned char* p, __m256i b, const FilterBytes& first,
                                           const FilterBytes& last) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return kFolded ? _mm256_and_si256(Matches(a, first), Matches(b, last))
                 : _mm256_and_si256(_mm256_cmpeq_epi8(a, first.value), _mm256_cmpeq_epi8(b, last.value));
}

#if !defined(__x86_64__)
// Bit k set for each of the 64 starts at p whose first and last bytes pass,
// their last bytes at lastBytes. Out of line: the step that calls it keeps
// no vector of its own alive for it.
template <bool kFolded>
QB_WHOLE_BLOCKS __attribute__((noinline)) uint64_t CandidateMask64(const unsigned char* p, uintptr_t lastBytes,
                                                                  const FilterBytes& first, const FilterBytes& last) {
  const auto lo = static_cast<uint32_t>(_mm256_movemask_epi8(BlockMatches<kFolded>(p, LoadBlock(lastBytes), first, last)));
  const auto hi = static_cast<uint32_t>(
      _mm256_movemask_epi8(BlockMatches<kFolded>(p + 32, LoadBlock(lastBytes + 32), first, last)));
  return lo | uint64_t{hi} << 32;
}
#endif

// Compares text[0, size) folded with the folded needle; adds the bytes it
// looked at to *work.
inline bool VerifyFolded(const unsigned char* text, const unsigned char* needle, size_t size, size_t* work) {
  *work += size;
  return FoldsTo(reinterpret_cast<const char*>(text), reinterpret_cast<const char*>(needle), size);
}

}  // namespace

QB_TARGET_AVX2_BMI bool FilterAvx2(const unsigned char* text, size_t size, size_t from,
                                   const unsigned char* needle, size_t m, size_t* out) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(needle[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(needle[m - 1]));
  const size_t lastStart = size - m;  // the last start at which the needle fits
  size_t work = 0;
  size_t i = from;
  // Blocks of 64 starts (two of 32), then of 32: both loads of a block stay
  // within the text.
  auto verify = [&](size_t base, uint32_t mask, size_t* found) {
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = base + static_cast<size_t>(__builtin_ctz(mask));
      if (m <= 2 || VerifyAvx2(text + at + 1, needle + 1, m - 2, &work)) return *found = at, true;
    }
    return false;
  };
  while (lastStart - i >= 31) {
    size_t found = 0;
    if (lastStart - i >= 63) {
      const uint32_t lo = Candidates(text + i, m, first, last);
      const uint32_t hi = Candidates(text + i + 32, m, first, last);
      if ((lo | hi) != 0 && (verify(i, lo, &found) || verify(i + 32, hi, &found))) return *out = found, true;
      i += 64;
    } else {
      if (verify(i, Candidates(text + i, m, first, last), &found)) return *out = found, true;
      i += 32;
    }
    if (work > Budget(i - from, m)) return *out = i, false;
    if (i > lastStart) return *out = kNotFound, true;
  }
  // The last starts: one block that ends at the last start, its earlier
  // starts (already examined) masked off.
  if (lastStart - from >= 31) {
    const size_t base = lastStart - 31;
    size_t found = 0;
    if (verify(base, Candidates(text + base, m, first, last) & (0xFFFFFFFFu << (i - base)), &found)) {
      return *out = found, true;
    }
    return *out = kNotFound, true;
  }
  return *out = i, false;  // fewer than 32 starts in all: two-way takes them
}

namespace {

// The filter over a text whose end is not known yet: the same first/last-
// byte test, with the loads of the last bytes also telling where the text
// ends, so the text is read once. Those loads are aligned (the first starts
// are taken one by one until they are), so none reaches into a page the
// text does not. The text ends at its first 0 or at `limit`.
constexpr uintptr_t kPage = 4096;  // the smallest page of every x86 system

template <bool kFolded>
QB_WHOLE_BLOCKS bool FilterText(const unsigned char* text, size_t limit, size_t from, const unsigned char* needle,
                                size_t m, size_t* out, size_t* known) {
  // The first needle length of the text, checked for its end.
  if (limit - from < m || ScanTextAvx2(text, from, from + m - 1, 0, 0) != kNotFound) return *out = kNotFound, true;
  FilterBytes first, last;
  if (kFolded) {
    const FoldPartners f = PartnersOf(needle[0]), l = PartnersOf(needle[m - 1]);
    if (f.count == 0 || l.count == 0) return *out = kNotFound, true;  // no byte folds to them
    first = FoldedBytes(f);
    last = FoldedBytes(l);
  } else {
    first = ExactBytes(needle[0]);
    last = ExactBytes(needle[m - 1]);
  }
  const __m256i zero = _mm256_setzero_si256();
  size_t work = 0;
  // A candidate in full: folded, every byte (the filter may pass a few
  // bytes more than fold to the needle's); exact, the bytes between.
  auto matches = [&](size_t at) {
    if (kFolded) return VerifyFolded(text + at, needle, m, &work);
    return m == 2 || VerifyAvx2(text + at + 1, needle + 1, m - 2, &work);
  };
  auto ends = [&](size_t at) {
    return kFolded ? kLowerTable[text[at]] == needle[0] && kLowerTable[text[at + m - 1]] == needle[m - 1]
                   : text[at] == needle[0] && text[at + m - 1] == needle[m - 1];
  };
  // text[from, i + m - 1) holds no 0; x = i + m - 1 is the first byte not
  // yet looked at, the text's or its end.
  size_t i = from;
  {
    // The starts up to the one whose last byte is aligned, one by one.
    const uintptr_t address = reinterpret_cast<uintptr_t>(text + i + m - 1);
    const size_t head = (32 - (address & 31)) & 31;
    if (head != 0) {
      const uint32_t zeros = ZeroMask(LoadBlock(address & ~uintptr_t{31})) >> (address & 31);
      size_t lanes = std::min(head, limit - (i + m - 1));
      if (zeros != 0) lanes = std::min<size_t>(lanes, static_cast<size_t>(__builtin_ctz(zeros)));
      for (size_t k = 0; k < lanes; ++k) {
        if (ends(i + k) && matches(i + k)) return *out = i + k, true;
      }
      if (lanes < head) return *out = kNotFound, true;
      i += head;
    }
  }
  for (;;) {
    const size_t x = i + m - 1;
    if (x >= limit) return *out = kNotFound, true;
    const uintptr_t address = reinterpret_cast<uintptr_t>(text + x);  // aligned to 32
    if (limit - x >= 128 && (address & (kPage - 1)) <= kPage - 128) {
      // 128 starts a step while the text goes on past their last bytes, with
      // one test for candidates and the end together.
#if defined(__x86_64__)
      // Sixteen vector registers: the four blocks' matches stay in them for
      // the masks.
      const __m256i b0 = LoadBlock(address), b1 = LoadBlock(address + 32);
      const __m256i b2 = LoadBlock(address + 64), b3 = LoadBlock(address + 96);
      const __m256i c0 = BlockMatches<kFolded>(text + i, b0, first, last);
      const __m256i c1 = BlockMatches<kFolded>(text + i + 32, b1, first, last);
      const __m256i c2 = BlockMatches<kFolded>(text + i + 64, b2, first, last);
      const __m256i c3 = BlockMatches<kFolded>(text + i + 96, b3, first, last);
      const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3));
      const __m256i least = _mm256_min_epu8(_mm256_min_epu8(b0, b1), _mm256_min_epu8(b2, b3));
#else
      // Eight (32-bit x86): the test is gathered block by block, so that
      // few are live at once, and the masks are made again out of line
      // when it passes.
      __m256i least = LoadBlock(address);
      __m256i any = BlockMatches<kFolded>(text + i, least, first, last);
      for (uintptr_t k = 32; k < 128; k += 32) {
        const __m256i b = LoadBlock(address + k);
        any = _mm256_or_si256(any, BlockMatches<kFolded>(text + i + k, b, first, last));
        least = _mm256_min_epu8(least, b);
      }
#endif
      const __m256i end = _mm256_cmpeq_epi8(least, zero);
      if (_mm256_movemask_epi8(_mm256_or_si256(any, end)) == 0) {
        i += 128;
        continue;
      }
      if (_mm256_movemask_epi8(end) == 0) {
#if defined(__x86_64__)
        const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(c0)) |
                            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(c1))} << 32;
        const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(c2)) |
                            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(c3))} << 32;
#else
        const uint64_t lo = CandidateMask64<kFolded>(text + i, address, first, last);
        const uint64_t hi = CandidateMask64<kFolded>(text + i + 64, address + 64, first, last);
#endif
        for (uint64_t mask = lo; mask != 0; mask &= mask - 1) {
          const size_t at = i + static_cast<size_t>(__builtin_ctzll(mask));
          if (matches(at)) return *out = at, true;
        }
        for (uint64_t mask = hi; mask != 0; mask &= mask - 1) {
          const size_t at = i + 64 + static_cast<size_t>(__builtin_ctzll(mask));
          if (matches(at)) return *out = at, true;
        }
        if (work > Budget(i + 128 - from, m)) {
          *out = i + 128;
          *known = i + 128 + m - 1;
          return false;
        }
        i += 128;
        continue;
      }
      // The end is among these last bytes: 32 starts at a time.
    }
    const __m256i b0 = LoadBlock(address);
    // 32 starts, the last ones where the text ends among their last bytes.
    size_t lanes = std::min<size_t>(32, limit - x);
    const uint32_t zeros = ZeroMask(b0);
    if (zeros != 0) lanes = std::min<size_t>(lanes, static_cast<size_t>(__builtin_ctz(zeros)));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(BlockMatches<kFolded>(text + i, b0, first, last)));
    if (lanes < 32) mask &= (uint32_t{1} << lanes) - 1;
    if (mask != 0) {
      for (; mask != 0; mask &= mask - 1) {
        const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
        if (matches(at)) return *out = at, true;
      }
      if (lanes == 32 && work > Budget(i + 32 - from, m)) {
        *out = i + 32;
        *known = i + 32 + m - 1;
        return false;
      }
    }
    if (lanes < 32) return *out = kNotFound, true;
    i += 32;
  }
}

}  // namespace

bool FilterTextAvx2(const unsigned char* text, size_t limit, size_t from, const unsigned char* needle, size_t m,
                    bool folded, size_t* out, size_t* known) {
  return folded ? FilterText<true>(text, limit, from, needle, m, out, known)
                : FilterText<false>(text, limit, from, needle, m, out, known);
}
#endif

}  // namespace qb::search_paths
