// What the files of the substring search share: search.cpp (the searches
// and their hand-overs), search_two_way.cpp (two-way and the pair skip),
// search_filter.cpp (the vector first/last-byte filter) and
// search_bytes.cpp (the byte scans and the text length). Only they include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "methods/cpu.h"
#include "methods/search.h"

namespace qb::search_paths {

inline constexpr size_t kGaveUp = static_cast<size_t>(-2);  // a path stopped; see its resume

// Whether the vector paths run on this CPU (SearchVectorAvailable, asked
// once); inline, so a scan's loop pays a guard test, not a call.
inline bool Vector() {
  static const bool vector = SearchVectorAvailable();
  return vector;
}

// The first place p >= from, before the text's first 0 and below `limit`,
// where text[p] is b1 or b2 (b2 may repeat b1), or kNotFound: a 0 byte is
// the end, never a match. The text is not changed.
size_t FindEitherByte(const char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2, bool vector);

// The first place p >= from below size where text[p] is the byte, or
// kNotFound; 0 bytes are ordinary bytes.
size_t FindByte(const unsigned char* text, size_t size, size_t from, unsigned char byte);

#if QB_X86
// For loads that may read bytes of an aligned block past the text's end
// (see ScanTextAvx2): kept out of the address checker's sight.
#define QB_WHOLE_BLOCKS __attribute__((target("avx2,bmi"), no_sanitize_address))

QB_WHOLE_BLOCKS inline __m256i LoadBlock(uintptr_t at) { return *reinterpret_cast<const __m256i*>(at); }

QB_WHOLE_BLOCKS inline uint32_t ZeroMask(__m256i z) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(z, _mm256_setzero_si256())));
}

// The first place p >= from below `limit` (none: kNotFound) where text[p]
// is b1, b2 or 0, or kNotFound. Needs text[from, the first 0 or limit) to
// be readable; reads whole aligned blocks (search_bytes.cpp).
size_t ScanTextAvx2(const unsigned char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2);

// The filter over text[0, size) (search_filter.cpp). Answers true with
// *out a position or kNotFound when it has decided, or false with *out the
// first start not yet examined when its budget ran out (or too few starts
// remain for a block).
bool FilterAvx2(const unsigned char* text, size_t size, size_t from, const unsigned char* needle, size_t m,
                size_t* out);

// The filter over a 0-terminated text, finding its end as it goes; with
// `folded` the text's bytes compare folded to lower case. Answers true with
// *out the position or kNotFound when decided; false when the verifying work
// ran past its budget, with *out the first start not examined and
// text[0, *known) known to hold no 0. Needs m >= 2 and from below the end.
bool FilterTextAvx2(const unsigned char* text, size_t limit, size_t from, const unsigned char* needle, size_t m,
                    bool folded, size_t* out, size_t* known);
#endif

}  // namespace qb::search_paths
