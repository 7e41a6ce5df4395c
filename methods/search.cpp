// Substring search. Long needles start with Horspool on byte pairs, which
// on most texts reads a few bytes per needle length; once its skips stay
// short it hands over to a 32-byte first/last-byte filter (AVX2) that
// verifies each candidate under a work budget; once false candidates cost
// more than that allows, two-way (with a last-byte shift) finishes from
// where the filter stands, so no input makes the search quadratic. Two-way
// is the whole search on CPUs without AVX2. Every path rules out the starts
// it passes, so each can hand over at any point. In 0-terminated texts the
// end is found by the search itself: one pass for a one-byte needle, and
// for longer ones the filter whose loads of the last bytes also look for
// the 0, with two-way (over the text measured block by block) behind it.
#include "methods/search.h"

#include <algorithm>
#include <cstring>

#include "methods/case_fold.h"

#include "methods/cpu.h"

namespace qb {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
// Needles at least this long try the skipping search before the filter.
constexpr size_t kSkipFirst = 40;
constexpr size_t kGaveUp = static_cast<size_t>(-2);  // a path stopped; see its resume

// The maximal suffix of the needle under the byte order, or under its
// reverse: answers its start minus one (kNone + k wraps to k - 1) and sets
// *period to its period.
template <bool kReverse>
size_t MaximalSuffix(const unsigned char* needle, size_t length, size_t* period) {
  size_t maxSuffix = kNone, j = 0, k = 1, p = 1;
  while (j + k < length) {
    const unsigned char a = needle[j + k], b = needle[maxSuffix + k];
    if (kReverse ? b < a : a < b) {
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
  return maxSuffix;
}

// Critical factorisation of the needle (Crochemore-Perrin): answers the start
// of the right half and sets *period to the period of the needle's maximal
// suffix under the chosen order. Needs length >= 1.
size_t CriticalFactorization(const unsigned char* needle, size_t length, size_t* period) {
  // The later of the two maximal suffixes is a critical position.
  size_t periodRev = 0;
  const size_t maxSuffix = MaximalSuffix<false>(needle, length, period);
  const size_t maxSuffixRev = MaximalSuffix<true>(needle, length, &periodRev);
  if (maxSuffixRev + 1 < maxSuffix + 1) return maxSuffix + 1;
  *period = periodRev;
  return maxSuffixRev + 1;
}

#if QB_X86
#define QB_TARGET_AVX2 __attribute__((target("avx2,bmi")))
// For loads that may read bytes of an aligned block past the text's end
// (see ScanAvx2): kept out of the address checker's sight.
#define QB_WHOLE_BLOCKS __attribute__((target("avx2,bmi"), no_sanitize_address))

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
// size - from, and faster than that where the shifts are long. Every start
// before j is ruled out at all times, so the search may stop at any step and
// go on from j by another path. Needs length >= 1.
size_t Searcher::TwoWay(const unsigned char* text, size_t size, size_t from, size_t* resume) {
  if (!prepared_) PrepareTwoWay();
  const size_t m = length_;
  const unsigned char* needle = needle_;
  size_t j = from;
  // The skipping pays while it reads fewer than one byte in kMinShift of
  // those it passes (after a start-up allowance); a full comparison counts
  // as reading the needle's length.
  constexpr size_t kMinShift = 8, kAllowance = 4096;
  size_t work = 0;
  auto slow = [&]() {
    if (resume == nullptr || work * kMinShift <= j - from + kAllowance) return false;
    *resume = j;
    return true;
  };
  size_t memory = 0;  // periodic needles: bytes of the right half known to match
  while (size - j >= m) {
    if (slow()) return kGaveUp;
    size_t shift = shift_[text[j + m - 1]];
    ++work;
    if (shift > 0) {
      // A periodic needle whose last period did not match can not match
      // again before the mismatch has passed.
      if (periodic_ && memory != 0 && shift < period_) shift = m - period_;
      memory = 0;
      j += shift;
      continue;
    }
    work += m;
    size_t i = std::max(suffix_, memory);
    while (i < m - 1 && needle[i] == text[i + j]) ++i;
    if (i < m - 1) {
      j += i - suffix_ + 1;
      memory = 0;
      continue;
    }
    // The right half matches; now the left half, right to left.
    if (periodic_) {
      i = suffix_ - 1;
      while (memory < i + 1 && needle[i] == text[i + j]) --i;
      if (i + 1 < memory + 1) return j;
      j += period_;
      memory = m - period_;
    } else {
      i = suffix_ - 1;
      while (i != kNone && needle[i] == text[i + j]) --i;
      if (i == kNone) return j;
      j += period_;
    }
  }
  return kNotFound;
}

namespace {
inline unsigned PairHash(unsigned char a, unsigned char b) { return ((a << 3) ^ b) & 0xFF; }
}  // namespace

void Searcher::PrepareSkip() {
  skipPrepared_ = true;
  const size_t m = length_;
  const auto cap = [](size_t shift) { return static_cast<uint8_t>(shift < 255 ? shift : 255); };
  std::memset(pairShift_, cap(m - 1), sizeof pairShift_);
  // Left to right, so each pair keeps the shift of its rightmost place.
  for (size_t k = 1; k + 1 < m; ++k) pairShift_[PairHash(needle_[k - 1], needle_[k])] = cap(m - 1 - k);
  const unsigned end = PairHash(needle_[m - 2], needle_[m - 1]);
  endShift_ = pairShift_[end];
  pairShift_[end] = 0;
}

// Horspool on byte pairs: a window whose last two bytes form no pair of the
// needle moves by nearly the needle's length. Gives up where that stops
// paying, so its worst case stays linear too. Needs length >= 2.
size_t Searcher::Skip(const unsigned char* text, size_t size, size_t from, size_t* resume) {
  if (!skipPrepared_) PrepareSkip();
  const size_t m = length_;
  // Pays while each step or comparison passes kMinShift bytes on average.
  constexpr size_t kMinShift = 24, kAllowance = 1024;
  size_t work = 0;
  size_t j = from;
  // A pair absent from the needle moves the window by the full skip; such
  // steps do not wait for the table (the next place does not depend on the
  // lookup), so runs of them go at the speed of the loads.
  const size_t full = std::min<size_t>(m - 1, 255);
  while (size - j >= m) {
    size_t shift = pairShift_[PairHash(text[j + m - 2], text[j + m - 1])];
    if (shift == full) {
      // Window ends, from here to the last one that fits: no work is
      // counted for them, each passes at least kSkipFirst - 1 bytes.
      size_t end = j + m - 1;  // the window's last byte
      // Two windows a step while both fit: their lookups overlap.
      while (size - end > 2 * full) {
        const size_t first = pairShift_[PairHash(text[end + full - 1], text[end + full])];
        const size_t second = pairShift_[PairHash(text[end + 2 * full - 1], text[end + 2 * full])];
        if (first != full) {
          shift = first;
          end += full;
          break;
        }
        end += 2 * full;
        shift = second;
        if (shift != full) break;
      }
      while (shift == full) {
        end += full;
        if (end >= size) return kNotFound;
        shift = pairShift_[PairHash(text[end - 1], text[end])];
      }
      j = end - (m - 1);
    }
    if (shift == 0) {
      if (std::memcmp(text + j, needle_, m) == 0) return j;
      work += m / kMinShift;
      shift = endShift_;
    }
    j += shift;
    if (j > size - m) return kNotFound;  // past the last start: nothing left
    if (++work * kMinShift > j - from + kAllowance) {
      *resume = j;
      return kGaveUp;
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
// The bytes the filter looks for at a needle place: v passes where
// (v | bits) == value. Exact: bits 0, value the needle's byte. Folded: the
// bytes that fold to the needle's byte, c and its capital, differ in `bits`
// (one bit for the ASCII letters and eight of the Polish pairs, three for
// 0xA5/0xB9, whose test then passes six bytes more: the folded compare of
// the whole needle sorts those out).
struct FilterBytes {
  __m256i bits, value;
};

QB_TARGET_AVX2 inline FilterBytes ExactBytes(unsigned char c) {
  return {_mm256_setzero_si256(), _mm256_set1_epi8(static_cast<char>(c))};
}

QB_TARGET_AVX2 inline FilterBytes FoldedBytes(const FoldPartners& p) {
  const auto bits = static_cast<unsigned char>(p.bytes[0] ^ p.bytes[1]);
  return {_mm256_set1_epi8(static_cast<char>(bits)), _mm256_set1_epi8(static_cast<char>(p.bytes[0] | bits))};
}

QB_TARGET_AVX2 inline __m256i Matches(__m256i v, const FilterBytes& k) {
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

// Compares text[0, size) folded with the folded needle; adds the bytes it
// looked at to *work.
inline bool VerifyFolded(const unsigned char* text, const unsigned char* needle, size_t size, size_t* work) {
  *work += size;
  return FoldsTo(reinterpret_cast<const char*>(text), reinterpret_cast<const char*>(needle), size);
}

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
    // Long needles first try skipping ahead by the shift table, which reads
    // only a few bytes per needle length on most texts; where the shifts
    // stay short, the filter takes over.
    if (length_ >= kSkipFirst && !skipGaveUp_) {
      size_t resume = from;
      const size_t found = Skip(t, size, from, &resume);
      if (found != kGaveUp) return found;
      skipGaveUp_ = true;
      from = resume;
      // Skip may give up with its window already past the last start.
      if (from > size - length_) return kNotFound;
    }
    if (!filterGaveUp_) {
      size_t out = kNotFound;
      if (FilterAvx2(t, size, from, needle_, length_, &out)) return out;
      // Too few starts left for a block is no failure of the filter.
      if (size - out >= length_ + 31) filterGaveUp_ = true;
      from = out;
    }
  }
#endif
  return TwoWay(t, size, from);
}

namespace {
// Bit k set where text[k] is the byte, for k below n (n <= 32).
uint32_t ByteMaskPlain(const char* text, size_t n, char byte) {
  uint32_t mask = 0;
  for (size_t k = 0; k < n; ++k) mask |= uint32_t(text[k] == byte) << k;
  return mask;
}
#if QB_X86
QB_TARGET_AVX2 uint32_t ByteMask32(const char* text, char byte) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(byte))));
}
QB_TARGET_AVX2 size_t CountByteAvx2(const char* text, size_t size, char byte) {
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

size_t ByteMatches::Next() {
  while (mask_ == 0) {
    if (started_) block_ += 32;
    started_ = true;
    if (block_ >= size_) return kNotFound;
#if QB_X86
    static const bool vector = SearchVectorAvailable();
    if (vector && size_ - block_ >= 32) {
      mask_ = ByteMask32(text_ + block_, byte_);
      continue;
    }
#endif
    mask_ = ByteMaskPlain(text_ + block_, std::min<size_t>(32, size_ - block_), byte_);
  }
  const size_t at = block_ + static_cast<size_t>(__builtin_ctz(mask_));
  mask_ &= mask_ - 1;
  return at;
}

size_t CountByte(const char* text, size_t size, char byte) {
#if QB_X86
  static const bool vector = SearchVectorAvailable();
  if (vector) return CountByteAvx2(text, size, byte);
#endif
  size_t count = 0;
  for (size_t i = 0; i < size; ++i) count += text[i] == byte;
  return count;
}

bool SearchVectorAvailable() {
#if QB_X86
  return CpuHasAvx2Bmi();
#else
  return false;
#endif
}

namespace {
#if QB_X86
// The one-pass scan for a byte (or either of two) or the text's end: 32
// bytes a load, 128 a step. Every load is of an aligned 32-byte block, and
// every step of four is of an aligned 128-byte group, which never crosses a
// page: a block that holds a byte of the text may be read whole, bytes
// before the text and past its end included, the way the C library's string
// functions read. Those bytes are never reported (their bits are shifted
// out or lie past the first 0 or the limit), and the loads are kept out of
// the address checker's sight, which would take them for overruns.

QB_WHOLE_BLOCKS inline __m256i LoadBlock(uintptr_t at) { return *reinterpret_cast<const __m256i*>(at); }

// 0 in every byte of v that is c1, c2 or 0.
QB_WHOLE_BLOCKS inline __m256i Hits(__m256i v, __m256i c1, __m256i c2, bool two) {
  __m256i z = _mm256_min_epu8(_mm256_xor_si256(v, c1), v);
  if (two) z = _mm256_min_epu8(z, _mm256_xor_si256(v, c2));
  return z;
}

QB_WHOLE_BLOCKS inline uint32_t ZeroMask(__m256i z) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(z, _mm256_setzero_si256())));
}

// The first place p >= from below `limit` (none: kNotFound) where text[p]
// is b1, b2 or 0, or kNotFound. Needs text[from, the first 0 or limit) to
// be readable.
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

// The filter over a text whose end is not known yet: the same first/last-
// byte test, with the loads of the last bytes also telling where the text
// ends, so the text is read once. Those loads are aligned (the first starts
// are taken one by one until they are), so none reaches into a page the
// text does not. Answers true with *out the position or kNotFound when
// decided; false when the verifying work ran past its budget, with *out the
// first start not examined and text[0, *known) known to hold no 0. The text
// ends at its first 0 or at `limit`. Needs m >= 2 and from below the end.
constexpr uintptr_t kPage = 4096;  // the smallest page of every x86 system

template <bool kFolded>
QB_WHOLE_BLOCKS bool FilterTextAvx2(const unsigned char* text, size_t limit, size_t from, const unsigned char* needle,
                                    size_t m, size_t* out, size_t* known) {
  // The first needle length of the text, checked for its end.
  if (limit - from < m || ScanAvx2<false>(text, from, from + m - 1, 0, 0) != kNotFound) return *out = kNotFound, true;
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
    const __m256i b0 = LoadBlock(address);
    if (limit - x >= 128 && (address & (kPage - 1)) <= kPage - 128) {
      // 128 starts a step while the text goes on past their last bytes.
      const __m256i b1 = LoadBlock(address + 32), b2 = LoadBlock(address + 64), b3 = LoadBlock(address + 96);
      const __m256i c0 = BlockMatches<kFolded>(text + i, b0, first, last);
      const __m256i c1 = BlockMatches<kFolded>(text + i + 32, b1, first, last);
      const __m256i c2 = BlockMatches<kFolded>(text + i + 64, b2, first, last);
      const __m256i c3 = BlockMatches<kFolded>(text + i + 96, b3, first, last);
      const __m256i end = _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_min_epu8(b0, b1), _mm256_min_epu8(b2, b3)), zero);
      // One test for candidates and the end together.
      const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3));
      if (_mm256_movemask_epi8(_mm256_or_si256(any, end)) == 0) {
        i += 128;
        continue;
      }
      if (_mm256_movemask_epi8(end) == 0) {
        const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(c0)) |
                            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(c1))} << 32;
        const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(c2)) |
                            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(c3))} << 32;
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
#endif

// The first place p >= from, before the text's first 0 and below `limit`,
// where text[p] is b1 or b2 (b2 may repeat b1), or kNotFound: a 0 byte is
// the end, never a match.
// The text is not changed.
size_t FindEitherByte(const char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2,
                      bool vector) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
#if QB_X86
  if (vector) {
    const size_t at = b1 != b2 ? ScanAvx2<true>(t, from, limit, b1, b2) : ScanAvx2<false>(t, from, limit, b1, b1);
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

// Bytes measured (and folded) ahead of the search at a time: small enough to
// stay in the nearest caches, large enough that a block's set-up is noise.
constexpr size_t kTextBlock = size_t{32} << 10;

// With the vector filter, the filter decides or hands over; two-way (and
// every CPU without AVX2) searches through a window [0, end) that grows a
// block at a time, each search taking the starts the last window could not
// hold.
size_t FindInTextImpl(Searcher& searcher, char* text, const char* constText, size_t limit, size_t from,
                      bool foldLower, bool vector) {
  const size_t m = searcher.length();
  // The bytes before from are never compared, only checked for the end.
  if (from >= limit || std::memchr(constText, 0, from) != nullptr) return kNotFound;
  if (constText[from] == '\0') return kNotFound;
  if (m == 0) return from;
  const auto* needle = reinterpret_cast<const unsigned char*>(searcher.needle());
  // One needle byte: one pass for it (or the bytes that fold to it) and the end.
  if (m == 1 && foldLower) {
    const FoldPartners partners = PartnersOf(needle[0]);
    if (partners.count == 0) return kNotFound;
    return FindEitherByte(constText, from, limit, partners.bytes[0], partners.bytes[1], vector);
  }
  if (m == 1) return FindEitherByte(constText, from, limit, needle[0], needle[0], vector);
  const size_t block = std::max(kTextBlock, 4 * m);
  size_t measured = from;  // [0, measured) holds no 0
  size_t next = from;      // first start not yet searched
#if QB_X86
  if (vector) {
    // The filter reads the text once, finding its end on the way, and
    // compares folded bytes in registers, leaving the text as it is. Should
    // it give up, two-way takes the rest, measured (and folded in place)
    // block by block from where the filter stopped.
    size_t out = kNotFound, known = 0;
    const auto* t = reinterpret_cast<const unsigned char*>(constText);
    const bool decided = foldLower ? FilterTextAvx2<true>(t, limit, from, needle, m, &out, &known)
                                   : FilterTextAvx2<false>(t, limit, from, needle, m, &out, &known);
    if (decided) return out;
    if (foldLower) FoldLower(text + out, known - out);
    measured = known;
    next = out;
  }
#endif
  // Two-way over the text measured (and folded in place) a block at a time.
  for (;;) {
    if (measured - next >= m) {
      const size_t at = searcher.FindTwoWay(constText, measured, next);
      if (at != kNotFound) return at;
      next = measured - m + 1;
    }
    if (measured == limit) return kNotFound;
    const size_t want = std::min(block, limit - measured);
    const size_t got = foldLower ? FoldLowerText(text + measured, want) : TextLength(constText + measured, want);
    measured += got;
    if (got < want) {
      // The end: the last starts.
      if (measured - next >= m) {
        const size_t at = searcher.FindTwoWay(constText, measured, next);
        if (at != kNotFound) return at;
      }
      return kNotFound;
    }
  }
}
}  // namespace

size_t FindInText(Searcher& searcher, char* text, size_t limit, size_t from, bool foldLower) {
  static const bool vector = SearchVectorAvailable();
  return FindInTextImpl(searcher, text, text, limit, from, foldLower, vector);
}

size_t FindInText(Searcher& searcher, const char* text, size_t from) {
  static const bool vector = SearchVectorAvailable();
  return FindInTextImpl(searcher, nullptr, text, kNotFound, from, false, vector);
}

size_t FindInTextPortable(Searcher& searcher, char* text, size_t limit, size_t from, bool foldLower) {
  return FindInTextImpl(searcher, text, text, limit, from, foldLower, false);
}

size_t FindInTextPortable(Searcher& searcher, const char* text, size_t from) {
  return FindInTextImpl(searcher, nullptr, text, kNotFound, from, false, false);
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
