// Leftmost substring search over byte ranges and 0-terminated texts, in time
// linear in the text on every input: long needles first skip by byte pairs,
// then a vector first/last-byte filter where the CPU has one, backed by the
// two-way algorithm when the filter lets through too many false candidates;
// two-way alone elsewhere. Each path hands over once it stops paying. Bytes compare
// as unsigned; no locale, no folding; 0 bytes are ordinary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qb {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// What one path of the search answers. Decided: `at` is the place, or
// kNotFound. Handed over (the path stopped paying): `at` is the first start
// it did not rule out, and over a 0-terminated text, text[0, known) is
// known to hold no 0.
struct PathResult {
  bool decided;
  size_t at;
  size_t known;
};

// Bytes before the first 0 among the first `limit` bytes of text, or limit;
// a limit of kNotFound reads to the 0 (the length of a 0-terminated text).
// By the vector scan of the tier that runs: the plug-in cannot count on a
// vectorised memchr or strlen in the C runtime it runs with.
size_t TextLength(const char* text, size_t limit);
// The same by the C library alone, for tests and the plain tier.
size_t TextLengthPortable(const char* text, size_t limit);

// Finds one needle in many texts or many times in one text; the two-way
// preparation is made once, on first need. The needle is not copied: it must
// outlive the searcher.
class Searcher {
 public:
  Searcher(const char* needle, size_t length);

  // The first position p >= from with text[p, p + length) equal to the
  // needle, or kNotFound. An empty needle is found at `from` itself when
  // from <= size. A `from` beyond the text finds nothing.
  size_t Find(const char* text, size_t size, size_t from);

  // The same by one path only, for tests: the two-way search alone.
  size_t FindTwoWay(const char* text, size_t size, size_t from);

  const char* needle() const { return reinterpret_cast<const char*>(needle_); }
  size_t length() const { return length_; }

 private:
  void PrepareTwoWay();
  void PrepareSkip();
  // Skips by the last two bytes of the window (long needles); hands over
  // once the skips are too short to beat the filter.
  PathResult Skip(const unsigned char* text, size_t size, size_t from);
  size_t TwoWay(const unsigned char* text, size_t size, size_t from);

  const unsigned char* needle_;
  size_t length_;
  bool prepared_ = false;
  bool periodic_ = false;
  size_t suffix_ = 0;  // start of the critical factorisation's right half
  size_t period_ = 0;
  size_t shift_[256];  // distance from each byte's last place to the needle's end
  bool skipPrepared_ = false;
  uint8_t pairShift_[256];  // by hashed byte pair: distance of its last place to the end, capped
  size_t endShift_ = 1;     // the shift after the last pair matched but the needle did not
  // Once a path has given up on this needle, later searches (the next
  // places in the same text, mostly) go past it, so its start-up allowance
  // is spent once, not once per search.
  bool skipGaveUp_ = false;
  bool filterGaveUp_ = false;
};

// The first position p >= from where the needle stands in a 0-terminated
// text, reading the text only up to its terminator (or `limit` bytes, where
// that comes first). A from at or past the text's end finds nothing, an
// empty needle included. With `foldLower` the text's bytes compare as
// folded to lower case (FoldLower); the needle must be folded already. The
// text may be left folded, wholly or in part, as far as the search read it.
// The terminator is found as the search goes, so each byte is fetched from
// memory once.
size_t FindInText(Searcher& searcher, char* text, size_t limit, size_t from, bool foldLower);
size_t FindInText(Searcher& searcher, const char* text, size_t from);

// The same by the plain paths (no vector instructions), for tests.
size_t FindInTextPortable(Searcher& searcher, char* text, size_t limit, size_t from, bool foldLower);
size_t FindInTextPortable(Searcher& searcher, const char* text, size_t from);

// The places of one byte in text[0, size), in order, 32 at a time: for
// texts where the byte stands densely, without a call per place.
class ByteMatches {
 public:
  ByteMatches(const char* text, size_t size, char byte) : text_(text), size_(size), byte_(byte) {}
  // The next place, or kNotFound after the last. Inline while the block in
  // hand has places left: dense bytes cost no call each.
  size_t Next() {
    if (mask_ == 0 && !NextBlock()) return kNotFound;
    const size_t at = block_ + static_cast<size_t>(__builtin_ctz(mask_));
    mask_ &= mask_ - 1;
    return at;
  }

 private:
  // Moves to the next block with a place; false after the last.
  bool NextBlock();

  const char* text_;
  size_t size_;
  char byte_;
  size_t block_ = 0;    // start of the block the mask is of
  uint32_t mask_ = 0;   // places in that block not given yet
  bool started_ = false;
};

// How many times the byte stands in text[0, size).
size_t CountByte(const char* text, size_t size, char byte);

// One-off search with a fresh searcher.
size_t FindFirst(const char* text, size_t size, const char* needle, size_t length, size_t from = 0);

// The plain quadratic search every path must equal.
size_t FindReference(const char* text, size_t size, const char* needle, size_t length,
                     size_t from = 0);


}  // namespace qb
