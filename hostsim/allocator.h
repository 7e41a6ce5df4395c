// The stand-in host's allocator behind the memory services: guard bytes
// around every block, checked at Free, and the n-th Alloc failing on
// request.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "hostsim/host.h"
#include "hostsim/lean_mode.h"

namespace hostsim {

// Every block sits between guard bytes, and the n-th Alloc fails on
// request. The checked allocator also fills new memory with a garbage
// pattern and freed memory with another, and knows every live block by
// address. In lean mode it knows a block by its head alone (so
// damagedBlocks sees no block and sizeOf reads the head), fills nothing,
// and hands freed small blocks to LeanMode.
class Allocator {
 public:
  explicit Allocator(LeanMode* lean) : lean_(lean) {}
  ~Allocator();
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;
  void* alloc(uint32_t size, Faults& faults, Accounting& acc);
  void free(void* block, Accounting& acc);
  int64_t damagedBlocks() const;
  int64_t sizeOf(const void* block) const;

  static constexpr uint8_t kGuardByte = 0xFD;
  static constexpr uint8_t kFreshByte = 0xA5;
  static constexpr uint8_t kFreedByte = 0xDD;
  static constexpr size_t kGuardSize = 16;

 private:
  LeanMode* const lean_;  // null: the checked allocator
  std::unordered_map<const void*, uint64_t> live_;  // checked: every live block and its size
};

}  // namespace hostsim
