// The data file's fixed layout as the command's own readers know it (dump
// and the --why notes): a 24-byte little-endian header ("myDF", headerSize,
// version, dataSize, dataCrc, dataFlag), then the data area. Read the way
// any tool of the host's side would, without the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillhost {

inline constexpr size_t kHeaderSize = 24;
inline constexpr uint32_t kFileVersion = 256;

// The little-endian 32-bit number at p.
inline uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// "0x5DCDEBDB".
std::string Hex32(uint32_t v);

// The n bytes at p in upper-case hex, `gap` between two: "6D 79 44 46".
std::string HexBytes(const uint8_t* p, size_t n, const char* gap);

// "1 byte", "2 bytes".
std::string Plural(uint64_t n, const char* one, const char* many);

// The standard CRC-32 of the n bytes at p: reflected, polynomial 0xEDB88320,
// initial value all ones, final complement.
uint32_t Crc32(const uint8_t* p, size_t n);

}  // namespace quillhost
