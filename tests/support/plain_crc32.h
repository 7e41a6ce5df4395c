// The CRC-32 the tests and fuzz targets hold files and hashes against:
// reflected, polynomial 0xEDB88320, bit by bit, so that it shares nothing
// with the plug-in's table and vector code. No test framework here: the
// fuzz targets include it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qbtest {

inline uint32_t PlainCrc32(const void* bytes, size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline uint32_t PlainCrc32(std::string_view bytes) { return PlainCrc32(bytes.data(), bytes.size()); }

}  // namespace qbtest
