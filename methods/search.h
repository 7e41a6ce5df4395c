// Leftmost substring search over byte ranges, in time linear in the text on
// every input: a vector first/last-byte filter where the CPU has one, backed
// by the two-way algorithm when the filter lets through too many false
// candidates, and two-way alone elsewhere. Bytes compare as unsigned; no
// locale, no folding; 0 bytes are ordinary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qb {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// Bytes before the first 0 among the first `limit` bytes of text, or limit.
inline size_t TextLength(const char* text, size_t limit) {
  const void* zero = std::memchr(text, 0, limit);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : limit;
}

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

 private:
  void PrepareTwoWay();
  size_t TwoWay(const unsigned char* text, size_t size, size_t from);

  const unsigned char* needle_;
  size_t length_;
  bool prepared_ = false;
  bool periodic_ = false;
  size_t suffix_ = 0;  // start of the critical factorisation's right half
  size_t period_ = 0;
  size_t shift_[256];  // distance from each byte's last place to the needle's end
};

// One-off search with a fresh searcher.
size_t FindFirst(const char* text, size_t size, const char* needle, size_t length, size_t from = 0);

// The plain quadratic search every path must equal.
size_t FindReference(const char* text, size_t size, const char* needle, size_t length,
                     size_t from = 0);

// Whether Find uses the vector filter on this CPU.
bool SearchVectorAvailable();

}  // namespace qb
