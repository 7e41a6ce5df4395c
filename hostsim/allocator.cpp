// The guarded allocator behind the memory services. The fault injection and
// the counting are the same under both policies; the checked allocator makes
// and frees the blocks here, and a lean host's LeanMode does instead.
#include <cstdlib>
#include <cstring>

#include "hostsim/allocator.h"

namespace hostsim {

Allocator::~Allocator() {
  for (const auto& [block, size] : live_) std::free(blocks::BaseOf(block));
}

void* Allocator::alloc(uint32_t size, Faults& faults, Accounting& acc) {
  ++acc.allocCalls;
  if (faults.failAllocAt > 0 && --faults.failAllocAt == 0) {
    if (faults.failEveryAllocFrom) faults.failAllocAt = 1;
    ++acc.allocFailures;
    return nullptr;
  }
  if (size > blocks::kMaxBlock) return nullptr;
  uint8_t* user = lean_ != nullptr ? lean_->allocBlock(size) : allocChecked(size);
  if (user == nullptr) return nullptr;
  ++acc.liveBlocks;
  acc.liveBytes += size;
  return user;
}

// A new block filled with the garbage pattern, known by its address.
uint8_t* Allocator::allocChecked(uint32_t size) {
  auto* base = static_cast<uint8_t*>(std::malloc(blocks::BytesFor(size)));
  if (base == nullptr) return nullptr;
  uint8_t* user = blocks::Frame(base, size, 0);
  std::memset(user, kFreshByte, size);
  live_.emplace(user, size);
  return user;
}

void Allocator::free(void* block, Accounting& acc) {
  if (block == nullptr) return;
  const blocks::Freed freed = lean_ != nullptr ? lean_->freeBlock(block) : freeChecked(block);
  if (freed.size < 0) {
    ++acc.badFrees;
    return;
  }
  if (!freed.guardsIntact) ++acc.guardFaults;
  --acc.liveBlocks;
  acc.liveBytes -= freed.size;
}

// Frees only a block it knows by address, after checking its guards, and
// poisons all of it first, so that a use after Free reads the pattern.
blocks::Freed Allocator::freeChecked(void* block) {
  auto it = live_.find(block);
  if (it == live_.end()) return {-1, true};
  const uint64_t size = it->second;
  const bool intact = blocks::GuardsIntact(block, size);
  live_.erase(it);
  uint8_t* base = blocks::BaseOf(block);
  std::memset(base, kFreedByte, blocks::BytesFor(size));
  std::free(base);
  return {static_cast<int64_t>(size), intact};
}

int64_t Allocator::damagedBlocks() const {
  int64_t n = 0;
  for (const auto& [block, size] : live_)
    if (!blocks::GuardsIntact(block, size)) ++n;
  return n;
}

int64_t Allocator::sizeOf(const void* block) const {
  if (lean_ != nullptr) return lean_->sizeOfBlock(block);
  auto it = live_.find(block);
  return it == live_.end() ? -1 : static_cast<int64_t>(it->second);
}

}  // namespace hostsim
