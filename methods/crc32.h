// CRC-32 of ISO 3309 / ITU-T V.42: reflected, polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, final complement; bytes taken as unsigned. One entry that
// picks the fastest path this CPU has, and each path on its own for tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb {

// The CRC-32 of `size` bytes. `crc` continues an earlier result: the CRC of
// a text split in two is Crc32(b, nb, Crc32(a, na)). Crc32 of nothing is 0.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

// The plain loop every fast path must equal: one 256-entry table, a byte at
// a time.
uint32_t Crc32Reference(const void* data, size_t size, uint32_t crc = 0);

// Slicing by eight tables: eight bytes a step; any CPU.
uint32_t Crc32Slicing(const void* data, size_t size, uint32_t crc = 0);

// Carry-less multiplication folding. Call only when the matching
// ...Available() says the CPU has the instructions.
bool Crc32ClmulAvailable();
uint32_t Crc32Clmul(const void* data, size_t size, uint32_t crc = 0);
bool Crc32VectorClmulAvailable();
uint32_t Crc32VectorClmul(const void* data, size_t size, uint32_t crc = 0);

}  // namespace qb
