// URL decoding of form data, byte by byte: "%" and the two bytes after it
// become one byte (each digit 0-9, A-F or a-f by value, any other byte 0;
// the mask 0x5F also takes 0xC1-0xC6 and 0xE1-0xE6 as A-F), "+" becomes a
// space, every other byte stays. A "%" near the end takes the missing digits
// as 0 and reads nothing past the text.
#pragma once

#include <cstddef>

namespace qb {

// Decodes size bytes of `in` into `out` (room for size bytes) and answers
// the number written; no terminator is written.
size_t UrlDecode(const char* in, size_t size, char* out);

// The plain loop UrlDecode must equal.
size_t UrlDecodeReference(const char* in, size_t size, char* out);

}  // namespace qb
