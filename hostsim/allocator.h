// The stand-in host's allocator behind the memory services: guard bytes
// around every block, checked at Free, and the n-th Alloc failing on
// request.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "hostsim/block_layout.h"
#include "hostsim/host.h"
#include "hostsim/lean_mode.h"

namespace hostsim {

// Every block sits between guard bytes, checked at Free, every block is
// counted, and the n-th Alloc fails on request. The checked allocator also
// fills new memory with a garbage pattern and freed memory with another, and
// knows every live block by address. Under Policy::kLean the block itself
// comes from LeanMode, which does none of that (lean_mode.h).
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

  static constexpr uint8_t kGuardByte = blocks::kGuardByte;
  static constexpr uint8_t kFreshByte = blocks::kFreshByte;
  static constexpr uint8_t kFreedByte = blocks::kFreedByte;
  static constexpr size_t kGuardSize = blocks::kGuardSize;

 private:
  uint8_t* allocChecked(uint32_t size);
  blocks::Freed freeChecked(void* block);

  LeanMode* const lean_;  // null: the checked allocator
  std::unordered_map<const void*, uint64_t> live_;  // checked: every live block and its size
};

}  // namespace hostsim
