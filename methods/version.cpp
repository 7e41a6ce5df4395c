/*
 * Clips a compile-time text into the caller's buffer.
 */
#include "methods/version.h"

#include <cstring>

namespace qb {

int FormatVersionText(char* buffer, size_t size) {
  constexpr size_t length = sizeof kVersionText - 1;
  // At size 0, size - 1 would wrap and the copy overrun.
  if (size > 0) {
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, kVersionText, n);
    buffer[n] = '\0';
  }
  return static_cast<int>(length);
}

}  // namespace qb
