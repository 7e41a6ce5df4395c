// The searches that need no vector instructions: two-way (Crochemore-
// Perrin, with a bad-byte shift on the needle's last byte), linear on every
// input and the whole search on CPUs without AVX2, and Horspool on byte
// pairs for long needles. Each rules out the starts it passes, so each can
// stop at any point and hand over (search.cpp).
#include <algorithm>
#include <cstring>

#include "methods/search.h"
#include "methods/search_internal.h"

namespace qb {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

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

}  // namespace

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
size_t Searcher::TwoWay(const unsigned char* text, size_t size, size_t from) {
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
  if (!prepared_) PrepareTwoWay();
  const size_t m = length_;
  const unsigned char* needle = needle_;
  size_t j = from;
  size_t memory = 0;  // periodic needles: bytes of the right half known to match
  while (size - j >= m) {
    size_t shift = shift_[text[j + m - 1]];
    if (shift > 0) {
      // A periodic needle whose last period did not match can not match
      // again before the mismatch has passed.
      if (periodic_ && memory != 0 && shift < period_) shift = m - period_;
      memory = 0;
      j += shift;
      continue;
    }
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
PathResult Searcher::Skip(const unsigned char* text, size_t size, size_t from) {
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
        if (end >= size) return search_paths::Decided(kNotFound);
        shift = pairShift_[PairHash(text[end - 1], text[end])];
      }
      j = end - (m - 1);
    }
    if (shift == 0) {
      if (std::memcmp(text + j, needle_, m) == 0) return search_paths::Decided(j);
      work += m / kMinShift;
      shift = endShift_;
    }
    j += shift;
    if (j > size - m) return search_paths::Decided(kNotFound);  // past the last start: nothing left
    if (++work * kMinShift > j - from + kAllowance) return search_paths::HandedOver(j);
  }
  return search_paths::Decided(kNotFound);
}

size_t Searcher::FindTwoWay(const char* text, size_t size, size_t from) {
  if (from > size || size - from < length_) return kNotFound;
  if (length_ == 0) return from;
  return TwoWay(reinterpret_cast<const unsigned char*>(text), size, from);
}

}  // namespace qb
