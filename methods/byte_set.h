// A set of byte values and the scans Trim makes with it: from the front to
// the first byte not in the set, and from the back to the last one. The
// AVX2 path classifies 32 bytes at a time by two nibble lookups, the SSE2
// path 16 at a time by a compare with each member (for sets of up to
// kListed bytes; larger sets take the loops); the plain loops are the
// reference both must equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qb {

class ByteSet {
 public:
  // The bytes of a 0-terminated text, the terminator not among them.
  explicit ByteSet(const char* members);

  bool contains(unsigned char b) const { return member_[b]; }

  // The first place in text[0, size) whose byte is not in the set, or size.
  size_t SkipFront(const char* text, size_t size) const;
  // One past the last place in text[0, size) whose byte is not in the set,
  // or 0.
  size_t SkipBack(const char* text, size_t size) const;

  // The plain loops.
  size_t SkipFrontReference(const char* text, size_t size) const;
  size_t SkipBackReference(const char* text, size_t size) const;

 private:
  bool AllMembers8(const unsigned char* p) const;
  size_t SkipFrontPlain(const unsigned char* p, size_t size) const;
  size_t SkipBackPlain(const unsigned char* p, size_t size) const;

  // The most members the SSE2 path compares with one by one.
  static constexpr size_t kListed = 16;

  std::array<bool, 256> member_{};
  // The distinct members, in order of first appearance, while there are at
  // most kListed of them.
  std::array<uint8_t, kListed> listed_{};
  size_t count_ = 0;  // distinct members
  // For low nibble l: bit (h & 7) set when byte h * 16 + l is a member, for
  // the high nibbles 0-7 (lowHalf) and 8-15 (highHalf).
  std::array<uint8_t, 16> lowHalf_{}, highHalf_{};
};

}  // namespace qb
