// Substring search: a 32-byte first/last-byte filter (AVX2) that verifies
// each candidate, watched by a work budget; once false candidates cost more
// than the budget allows, the search goes on by two-way from the block it
// stands at, so no input makes it quadratic. Two-way (with a last-byte shift
// table for long skips) is the whole search on CPUs without AVX2.
#include "methods/search.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QB_X86 1
#else
#define QB_X86 0
#endif

namespace qb {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Critical factorisation of the needle (Crochemore-Perrin): answers the start
// of the right half and sets *period to the period of the needle's maximal
// suffix under the chosen order. Needs length >= 1.
size_t CriticalFactorization(const unsigned char* needle, size_t length, size_t* period) {
  // Maximal suffix under the byte order, then under the reverse order; the
  // later one of the two is a critical position. kNone + k wraps to k - 1.
  size_t maxSuffix = kNone, j = 0, k = 1, p = 1;
  while (j + k < length) {
    const unsigned char a = needle[j + k], b = needle[maxSuffix + k];
    if (a < b) {
      j += k;
      k = 1;
      p = j - maxSuffix;
    } else if (a == b) {
      if (k != p) {
        ++k;
      } else {
        j += p;
        k = 1;
      }
    } else {
      maxSuffix = j++;
      k = p = 1;
    }
  }
  *period = p;

  size_t maxSuffixRev = kNone;
  j = 0;
  k = p = 1;
  while (j + k < length) {
    const unsigned char a = needle[j + k], b = needle[maxSuffixRev + k];
    if (b < a) {
      j += k;
      k = 1;
      p = j - maxSuffixRev;
    } else if (a == b) {
      if (k != p) {
        ++k;
      } else {
        j += p;
        k = 1;
      }
    } else {
      maxSuffixRev = j++;
      k = p = 1;
    }
  }
  if (maxSuffixRev + 1 < maxSuffix + 1) return maxSuffix + 1;
  *period = p;
  return maxSuffixRev + 1;
}

#if QB_X86
#define QB_TARGET_AVX2 __attribute__((target("avx2,bmi")))

// Compares `size` bytes; adds the bytes it looked at to *work.
QB_TARGET_AVX2 bool VerifyAvx2(const unsigned char* a, const unsigned char* b, size_t size,
                               size_t* work) {
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    if (static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y))) != 0xFFFFFFFFu) {
      *work += i + 32;
      return false;
    }
  }
  *work += size;
  return std::memcmp(a + i, b + i, size - i) == 0;
}

// Candidates of the 32 starts at p: bit k set where text[p + k] equals the
// first needle byte and text[p + k + length - 1] the last.
QB_TARGET_AVX2 inline uint32_t Candidates(const unsigned char* p, size_t length, __m256i first,
                                          __m256i last) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + length - 1));
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
}

// Work allowed for verifying candidates: a few times the bytes passed, plus
// enough for a handful of full-length checks.
inline size_t Budget(size_t passed, size_t length) { return 4 * passed + 4 * length + 1024; }
#endif

}  // namespace

Searcher::Searcher(const char* needle, size_t length)
    : needle_(reinterpret_cast<const unsigned char*>(needle)), length_(length) {}

void Searcher::PrepareTwoWay() {
  prepared_ = true;
  suffix_ = CriticalFactorization(needle_, length_, &period_);
  for (size_t& s : shift_) s = length_;
  for (size_t i = 0; i < length_; ++i) shift_[needle_[i]] = length_ - i - 1;
  periodic_ = std::memcmp(needle_, needle_ + period_, suffix_) == 0;
  if (!periodic_) period_ = std::max(suffix_, length_ - suffix_) + 1;
}

// Two-way search with a bad-byte shift on the needle's last byte; linear in
// size - from. Needs length >= 1.
size_t Searcher::TwoWay(const unsigned char* text, size_t size, size_t from) {
  if (!prepared_) PrepareTwoWay();
  const size_t m = length_;
  const unsigned char* needle = needle_;
  size_t j = from;
  if (periodic_) {
    // The left half repeats in the right half: after a full right-half match
    // the bytes of one period further on are known and not compared again.
    size_t memory = 0;
    while (size - j >= m) {
      size_t shift = shift_[text[j + m - 1]];
      if (shift > 0) {
        if (memory != 0 && shift < period_) shift = m - period_;
        memory = 0;
        j += shift;
        if (j > size) break;
        continue;
      }
      size_t i = std::max(suffix_, memory);
      while (i < m - 1 && needle[i] == text[i + j]) ++i;
      if (m - 1 <= i) {
        i = suffix_ - 1;
        while (memory < i + 1 && needle[i] == text[i + j]) --i;
        if (i + 1 < memory + 1) return j;
        j += period_;
        memory = m - period_;
      } else {
        j += i - suffix_ + 1;
        memory = 0;
      }
      if (j > size) break;
    }
  } else {
    // The halves differ: any mismatch allows the full shift.
    while (size - j >= m) {
      const size_t shift = shift_[text[j + m - 1]];
      if (shift > 0) {
        j += shift;
        if (j > size) break;
        continue;
      }
      size_t i = suffix_;
      while (i < m - 1 && needle[i] == text[i + j]) ++i;
      if (m - 1 <= i) {
        i = suffix_ - 1;
        while (i != kNone && needle[i] == text[i + j]) --i;
        if (i == kNone) return j;
        j += period_;
      } else {
        j += i - suffix_ + 1;
      }
      if (j > size) break;
    }
  }
  return kNotFound;
}

size_t Searcher::FindTwoWay(const char* text, size_t size, size_t from) {
  if (from > size || size - from < length_) return kNotFound;
  if (length_ == 0) return from;
  return TwoWay(reinterpret_cast<const unsigned char*>(text), size, from);
}

#if QB_X86
namespace {
// The filter pass. Answers true with *out a position or kNotFound when it
// has decided, or false with *out the first start not yet examined when the
// budget ran out (or too few starts remain for a block).
QB_TARGET_AVX2 bool FilterAvx2(const unsigned char* text, size_t size, size_t from,
                               const unsigned char* needle, size_t m, size_t* out) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(needle[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(needle[m - 1]));
  const size_t lastStart = size - m;  // the last start at which the needle fits
  size_t work = 0;
  size_t i = from;
  // Whole blocks of 32 starts: both loads stay within the text.
  while (lastStart - i >= 31) {
    uint32_t mask = Candidates(text + i, m, first, last);
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (m <= 2 || VerifyAvx2(text + at + 1, needle + 1, m - 2, &work)) return *out = at, true;
      mask &= mask - 1;
    }
    i += 32;
    if (work > Budget(i - from, m)) return *out = i, false;
    if (i > lastStart) return *out = kNotFound, true;
  }
  // The last starts: one block that ends at the last start, its earlier
  // starts (already examined) masked off.
  if (lastStart - from >= 31) {
    const size_t base = lastStart - 31;
    uint32_t mask = Candidates(text + base, m, first, last) & (0xFFFFFFFFu << (i - base));
    while (mask != 0) {
      const size_t at = base + static_cast<size_t>(__builtin_ctz(mask));
      if (m <= 2 || VerifyAvx2(text + at + 1, needle + 1, m - 2, &work)) return *out = at, true;
      mask &= mask - 1;
    }
    return *out = kNotFound, true;
  }
  return *out = i, false;  // fewer than 32 starts in all: two-way takes them
}
}  // namespace
#endif

size_t Searcher::Find(const char* text, size_t size, size_t from) {
  if (from > size || size - from < length_) return kNotFound;
  if (length_ == 0) return from;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  if (length_ == 1) {
    const void* hit = std::memchr(t + from, needle_[0], size - from);
    return hit != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - t) : kNotFound;
  }
#if QB_X86
  static const bool vector = SearchVectorAvailable();
  if (vector) {
    size_t out = kNotFound;
    if (FilterAvx2(t, size, from, needle_, length_, &out)) return out;
    from = out;
  }
#endif
  return TwoWay(t, size, from);
}

bool SearchVectorAvailable() {
#if QB_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
#else
  return false;
#endif
}

size_t FindFirst(const char* text, size_t size, const char* needle, size_t length, size_t from) {
  Searcher searcher(needle, length);
  return searcher.Find(text, size, from);
}

size_t FindReference(const char* text, size_t size, const char* needle, size_t length, size_t from) {
  if (from > size) return kNotFound;
  for (size_t p = from; size - p >= length; ++p) {
    size_t k = 0;
    while (k < length && text[p + k] == needle[k]) ++k;
    if (k == length) return p;
  }
  return kNotFound;
}

}  // namespace qb
