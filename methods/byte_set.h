// A set of byte values and the scans Trim makes with it: from the front to
// the first byte not in the set, and from the back to the last one. The
// AVX2 and SSSE3 paths classify a block at a time by two nibble lookups
// (byte shuffles), the SSE2 path by a compare with each member (for sets of
// up to kListed bytes; larger sets take the loops); the plain tier takes a
// machine word a step. The byte-by-byte loops are the reference all must
// equal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb {

// What the scans of every tier read (plain arrays: the vector paths read
// them inside their instruction sets).
struct ByteSetTables {
  // The most members the SSE2 path compares with one by one.
  static constexpr size_t kListed = 16;

  bool member[256] = {};
  // The distinct members, in order of first appearance, while there are at
  // most kListed of them.
  uint8_t listed[kListed] = {};
  size_t count = 0;  // distinct members
  // For low nibble l: bit (h & 7) set when byte h * 16 + l is a member, for
  // the high nibbles 0-7 (lowHalf) and 8-15 (highHalf).
  uint8_t lowHalf[16] = {}, highHalf[16] = {};
};

class ByteSet {
 public:
  // The bytes of a 0-terminated text, the terminator not among them.
  explicit ByteSet(const char* members);

  bool contains(unsigned char b) const { return t_.member[b]; }

  // The first place in text[0, size) whose byte is not in the set, or size.
  size_t SkipFront(const char* text, size_t size) const;
  // One past the last place in text[0, size) whose byte is not in the set,
  // or 0.
  size_t SkipBack(const char* text, size_t size) const;

  // The plain loops.
  size_t SkipFrontReference(const char* text, size_t size) const;
  size_t SkipBackReference(const char* text, size_t size) const;

 private:
  ByteSetTables t_;
};

}  // namespace qb
