// Case folding of 8-bit Windows-1250 texts: the ASCII letters A-Z and the
// nine Polish letter pairs, by byte value alone (no locale, no <cctype>).
// Every other byte, 0 included, is left as it is; length never changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qb {

// The Polish case pairs: upper[i] and lower[i] are partners.
inline constexpr std::array<uint8_t, 9> kPolishUpper = {
    0xA5,  // Ą
    0xC6,  // Ć
    0xCA,  // Ę
    0xA3,  // Ł
    0xD1,  // Ń
    0xD3,  // Ó
    0x8C,  // Ś
    0xAF,  // Ż
    0x8F,  // Ź
};
inline constexpr std::array<uint8_t, 9> kPolishLower = {
    0xB9,  // ą
    0xE6,  // ć
    0xEA,  // ę
    0xB3,  // ł
    0xF1,  // ń
    0xF3,  // ó
    0x9C,  // ś
    0xBF,  // ż
    0x9F,  // ź
};

// 256-entry tables, built at compile time from the rows above. A plain
// array with an index that is always inlined: the vector loops read it too,
// and a library member there may stay out of line (methods/cpu.h).
struct FoldTable {
  uint8_t bytes[256];
  constexpr uint8_t& operator[](size_t i) __attribute__((always_inline)) { return bytes[i]; }
  constexpr const uint8_t& operator[](size_t i) const __attribute__((always_inline)) { return bytes[i]; }
};
consteval FoldTable MakeFoldTable(bool toLower) {
  FoldTable t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
  for (int b = 'A'; b <= 'Z'; ++b) {
    if (toLower) t[b] = static_cast<uint8_t>(b + 0x20);
    else t[b + 0x20] = static_cast<uint8_t>(b);
  }
  for (size_t i = 0; i < kPolishUpper.size(); ++i) {
    if (toLower) t[kPolishUpper[i]] = kPolishLower[i];
    else t[kPolishLower[i]] = kPolishUpper[i];
  }
  return t;
}
inline constexpr FoldTable kLowerTable = MakeFoldTable(true);
inline constexpr FoldTable kUpperTable = MakeFoldTable(false);

// The bytes FoldLower turns into c: none (c is a capital), one (c itself,
// for bytes without a case partner) or two (c and its capital). Where there
// is one, both entries hold it.
struct FoldPartners {
  uint8_t bytes[2];
  int count;
};
// Always inlined: the search's vector paths call it (methods/cpu.h).
constexpr __attribute__((always_inline)) FoldPartners PartnersOf(uint8_t c) {
  const uint8_t upper = kUpperTable[c];
  if (kLowerTable[c] != c) return {{0, 0}, 0};
  if (upper != c && kLowerTable[upper] == c) return {{c, upper}, 2};
  return {{c, c}, 1};
}

// Folds `length` bytes in place.
void FoldLower(char* text, size_t length);
void FoldUpper(char* text, size_t length);

// Folds the text of at most `limit` bytes that ends at its first 0 byte, in
// place, and answers its length (the place of that 0, or limit). Bytes
// past the 0 may be folded too; nothing at or past `limit` is touched.
size_t FoldLowerText(char* text, size_t limit);

// The CRC-32 (methods/crc32.h) of the text FoldLowerText would fold, folded
// to lower case, and that text's length in *length. The text may be folded
// in place on the way, or left as it is.
uint32_t FoldLowerTextCrc32(char* text, size_t limit, size_t* length);

// Whether text[0, size) folded to lower case equals folded[0, size); the
// text itself is not changed.
bool FoldsTo(const char* text, const char* folded, size_t size);

// The plain byte-by-byte fold the fast paths must equal.
void FoldReference(const FoldTable& table, char* text, size_t length);

}  // namespace qb
