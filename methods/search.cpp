// Substring search. Long needles start with Horspool on byte pairs, which
// on most texts reads a few bytes per needle length; once its skips stay
// short it hands over to a vector first/last-byte filter (AVX2 or SSE2) that
// verifies each candidate under a work budget; once false candidates cost
// more than that allows, two-way (with a last-byte shift) finishes from
// where the filter stands, so no input makes the search quadratic. Two-way
// is the whole search at the plain tier. Every path rules out the starts
// it passes, so each can hand over at any point. In 0-terminated texts the
// end is found by the search itself: one pass for a one-byte needle, and
// for longer ones the filter whose loads of the last bytes also look for
// the 0, with two-way (over the text measured block by block) behind it.
//
// This file holds the searches and their hand-overs; the paths themselves
// are in search_two_way.cpp, search_vector.cpp and search_bytes.cpp.
#include "methods/search.h"

#include <algorithm>
#include <cstring>

#include "methods/case_fold.h"
#include "methods/search_internal.h"

namespace qb {

namespace {
// Needles at least this long try the skipping search before the filter.
constexpr size_t kSkipFirst = 40;
}  // namespace

Searcher::Searcher(const char* needle, size_t length)
    : needle_(reinterpret_cast<const unsigned char*>(needle)), length_(length) {}

size_t Searcher::Find(const char* text, size_t size, size_t from) {
  if (from > size || size - from < length_) return kNotFound;
  if (length_ == 0) return from;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  if (length_ == 1) return search_paths::FindByte(t, size, from, needle_[0]);
  if (const search_paths::VectorPaths* paths = search_paths::Paths()) {
    // Long needles first try skipping ahead by the shift table, which reads
    // only a few bytes per needle length on most texts; where the shifts
    // stay short, the filter takes over.
    if (length_ >= kSkipFirst && !skipGaveUp_) {
      const PathResult skipped = Skip(t, size, from);
      if (skipped.decided) return skipped.at;
      skipGaveUp_ = true;
      from = skipped.at;
      // Skip may give up with its window already past the last start.
      if (from > size - length_) return kNotFound;
    }
    if (!filterGaveUp_) {
      const PathResult filtered = paths->filter(t, size, from, needle_, length_);
      if (filtered.decided) return filtered.at;
      // Too few starts left for a block is no failure of the filter.
      if (size - filtered.at >= length_ + paths->width - 1) filterGaveUp_ = true;
      from = filtered.at;
    }
  }
  return TwoWay(t, size, from);
}

namespace {
// Bytes measured (and folded) ahead of the search at a time: small enough to
// stay in the nearest caches, large enough that a block's set-up is noise.
constexpr size_t kTextBlock = size_t{32} << 10;

// With the vector filter, the filter decides or hands over; two-way (and
// the plain tier) searches through a window [0, end) that grows a block at
// a time, each search taking the starts the last window could not hold.
// Only the overloads with a writable text fold, so the text is written only
// where foldLower is set.
size_t FindInTextImpl(Searcher& searcher, const char* text, size_t limit, size_t from, bool foldLower,
                      const search_paths::VectorPaths* paths) {
  const size_t m = searcher.length();
  auto length = [paths](const char* at, size_t n) { return paths ? TextLength(at, n) : TextLengthPortable(at, n); };
  auto writable = [text] { return const_cast<char*>(text); };
  const CpuTier tier = paths != nullptr ? search_paths::Tier() : CpuTier::kPlain;
  // The bytes before from are never compared, only checked for the end.
  if (from >= limit || length(text, from) != from) return kNotFound;
  if (text[from] == '\0') return kNotFound;
  if (m == 0) return from;
  const auto* needle = reinterpret_cast<const unsigned char*>(searcher.needle());
  // One needle byte: one pass for it (or the bytes that fold to it) and the end.
  if (m == 1 && foldLower) {
    const FoldPartners partners = PartnersOf(needle[0]);
    if (partners.count == 0) return kNotFound;
    return search_paths::FindEitherByte(text, from, limit, partners.bytes[0], partners.bytes[1], tier);
  }
  if (m == 1) return search_paths::FindEitherByte(text, from, limit, needle[0], needle[0], tier);
  const size_t block = std::max(kTextBlock, 4 * m);
  size_t measured = from;  // [0, measured) holds no 0
  size_t next = from;      // first start not yet searched
  if (paths != nullptr) {
    // The filter reads the text once, finding its end on the way, and
    // compares folded bytes in registers, leaving the text as it is. Should
    // it give up, two-way takes the rest, measured (and folded in place)
    // block by block from where the filter stopped.
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const PathResult filtered = paths->filterText(t, limit, from, needle, m, foldLower);
    if (filtered.decided) return filtered.at;
    if (foldLower) FoldLower(writable() + filtered.at, filtered.known - filtered.at);
    measured = filtered.known;
    next = filtered.at;
  }
  // Two-way over the text measured (and folded in place) a block at a time.
  for (;;) {
    if (measured - next >= m) {
      const size_t at = searcher.FindTwoWay(text, measured, next);
      if (at != kNotFound) return at;
      next = measured - m + 1;
    }
    if (measured == limit) return kNotFound;
    const size_t want = std::min(block, limit - measured);
    const size_t got = foldLower ? FoldLowerText(writable() + measured, want) : length(text + measured, want);
    measured += got;
    if (got < want) {
      // The end: the last starts.
      if (measured - next >= m) {
        const size_t at = searcher.FindTwoWay(text, measured, next);
        if (at != kNotFound) return at;
      }
      return kNotFound;
    }
  }
}
}  // namespace

size_t FindInText(Searcher& searcher, char* text, size_t limit, size_t from, bool foldLower) {
  return FindInTextImpl(searcher, text, limit, from, foldLower, search_paths::Paths());
}

size_t FindInText(Searcher& searcher, const char* text, size_t from) {
  return FindInTextImpl(searcher, text, kNotFound, from, false, search_paths::Paths());
}

size_t FindInTextPortable(Searcher& searcher, char* text, size_t limit, size_t from, bool foldLower) {
  return FindInTextImpl(searcher, text, limit, from, foldLower, nullptr);
}

size_t FindInTextPortable(Searcher& searcher, const char* text, size_t from) {
  return FindInTextImpl(searcher, text, kNotFound, from, false, nullptr);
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
