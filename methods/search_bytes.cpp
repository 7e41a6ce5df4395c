// The byte scans: the places and the count of one byte in a byte range, the
// first of one or two bytes in a 0-terminated text, and the text length.
// Each picks the vector path of the tier that runs (search_vector.cpp)
// where there is one; the plain loop or C library call beside it is what
// every path must equal on every input, and the tests hold them together.
#include <algorithm>
#include <cstring>

#include "methods/search.h"
#include "methods/search_internal.h"

namespace qb {

namespace {
// Bit k set where text[k] is the byte, for k below n (n <= 32).
uint32_t ByteMaskPlain(const char* text, size_t n, char byte) {
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
  uint32_t mask = 0;
  for (size_t k = 0; k < n; ++k) mask |= uint32_t(text[k] == byte) << k;
  return mask;
}
}  // namespace

bool ByteMatches::NextBlock() {
  const search_paths::VectorPaths* paths = search_paths::Paths();
  while (mask_ == 0) {
    if (started_) block_ += 32;
    started_ = true;
    if (block_ >= size_) return false;
    mask_ = paths != nullptr && size_ - block_ >= 32
                ? paths->byteMask(text_ + block_, byte_)
                : ByteMaskPlain(text_ + block_, std::min<size_t>(32, size_ - block_), byte_);
  }
  return true;
}

size_t CountByte(const char* text, size_t size, char byte) {
  if (const search_paths::VectorPaths* paths = search_paths::Paths()) return paths->countByte(text, size, byte);
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
  size_t count = 0;
  for (size_t i = 0; i < size; ++i) count += text[i] == byte;
  return count;
}

namespace search_paths {

size_t FindByte(const unsigned char* text, size_t size, size_t from, unsigned char byte) {
  if (const VectorPaths* paths = Paths()) return paths->findByte(text, size, from, byte);
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
  const void* hit = std::memchr(text + from, byte, size - from);
  return hit != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - text) : kNotFound;
}

size_t FindEitherByte(const char* text, size_t from, size_t limit, unsigned char b1, unsigned char b2,
                      CpuTier tier) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  if (const VectorPaths* paths = PathsFor(tier)) {
    const size_t at = paths->scanText(t, from, limit, b1, b2);
    return at != kNotFound && t[at] != 0 ? at : kNotFound;
  }
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
  if (limit == kNotFound && b1 == b2 && b1 != 0) {
    const char* hit = std::strchr(text + from, static_cast<char>(b1));
    return hit != nullptr ? static_cast<size_t>(hit - text) : kNotFound;
  }
  for (size_t i = from; i < limit && t[i] != 0; ++i) {
    if (t[i] == b1 || t[i] == b2) return i;
  }
  return kNotFound;
}

}  // namespace search_paths

size_t TextLength(const char* text, size_t limit) {
  if (const search_paths::VectorPaths* paths = search_paths::Paths()) {
    if (limit == 0) return 0;
    const size_t at = paths->scanText(reinterpret_cast<const unsigned char*>(text), 0, limit, 0, 0);
    return at == kNotFound ? limit : at;
  }
  return TextLengthPortable(text, limit);
}

size_t TextLengthPortable(const char* text, size_t limit) {
  kernel_paths::Took(Kernel::kSearch, CpuTier::kPlain);
  if (limit == kNotFound) return std::strlen(text);
  const void* zero = std::memchr(text, 0, limit);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : limit;
}

}  // namespace qb
