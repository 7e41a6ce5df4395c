// The CRC-32 that the data file header carries over its data area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb {

// Standard reflected CRC-32 (polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement) of `size` bytes at `data`.
uint32_t DataAreaCrc(const uint8_t* data, size_t size);

}  // namespace qb
