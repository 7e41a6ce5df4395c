// The guarded allocator behind the memory services. Each block is laid out
// as [size, magic][front guard][the caller's bytes][back guard]; guards are
// checked at Free and on request. The checked allocator knows every live
// block by address; in lean mode a block is known by its head.
#include <cstdlib>
#include <cstring>

#include "hostsim/allocator.h"

namespace hostsim {

namespace {

constexpr uint32_t kBlockMagic = 0x51424C4Bu;  // "QBLK"
constexpr size_t kHeadSize = 16;               // keeps the caller's bytes 16-aligned after the guard
constexpr uint64_t kMaxBlock = 0x40000000u;    // 1 GiB: anything larger is refused as no memory

struct BlockHead {
  uint64_t size;
  uint32_t magic;
  uint32_t sizeClass;  // lean mode: the size class that takes the block back; 0 = none
};
static_assert(sizeof(BlockHead) == kHeadSize);

uint8_t* BaseOf(const void* block) {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(block)) - Allocator::kGuardSize -
         kHeadSize;
}

bool GuardsIntact(const void* block, uint64_t size) {
  const uint8_t* user = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < Allocator::kGuardSize; ++i) {
    if (user[-1 - static_cast<ptrdiff_t>(i)] != Allocator::kGuardByte) return false;
    if (user[size + i] != Allocator::kGuardByte) return false;
  }
  BlockHead head;
  std::memcpy(&head, BaseOf(block), sizeof head);
  return head.magic == kBlockMagic && head.size == size;
}

}  // namespace

Allocator::~Allocator() {
  for (const auto& [block, size] : live_) std::free(BaseOf(block));
}

void* Allocator::alloc(uint32_t size, Faults& faults, Accounting& acc) {
  ++acc.allocCalls;
  if (faults.failAllocAt > 0 && --faults.failAllocAt == 0) {
    if (faults.failEveryAllocFrom) faults.failAllocAt = 1;
    ++acc.allocFailures;
    return nullptr;
  }
  if (size > kMaxBlock) return nullptr;
  // Lean mode: a small block has room for any size of its class, so that
  // it can serve any of them again, and comes from that class when it can.
  uint8_t* base = nullptr;
  uint32_t sizeClass = 0;
  uint64_t room = size;
  if (lean_ != nullptr && (sizeClass = LeanMode::ClassOf(size)) != 0) {
    room = LeanMode::RoomOf(sizeClass);
    base = lean_->takeBlock(sizeClass);
  }
  if (base == nullptr) base = static_cast<uint8_t*>(std::malloc(kHeadSize + 2 * kGuardSize + room));
  if (base == nullptr) return nullptr;
  const BlockHead head{size, kBlockMagic, sizeClass};
  std::memcpy(base, &head, sizeof head);
  uint8_t* user = base + kHeadSize + kGuardSize;
  std::memset(base + kHeadSize, kGuardByte, kGuardSize);
  std::memset(user + size, kGuardByte, kGuardSize);
  if (lean_ == nullptr) {
    std::memset(user, kFreshByte, size);
    live_.emplace(user, size);
  }
  ++acc.liveBlocks;
  acc.liveBytes += size;
  return user;
}

void Allocator::free(void* block, Accounting& acc) {
  if (block == nullptr) return;
  uint8_t* base = BaseOf(block);
  BlockHead head;
  if (lean_ == nullptr) {
    auto it = live_.find(block);
    if (it == live_.end()) {
      ++acc.badFrees;
      return;
    }
    if (!GuardsIntact(block, it->second)) ++acc.guardFaults;
    std::memcpy(&head, base, sizeof head);
    head.size = it->second;
    live_.erase(it);
  } else {
    // Known by its head alone, which Free unmarks.
    std::memcpy(&head, base, sizeof head);
    if (head.magic != kBlockMagic) {
      ++acc.badFrees;
      return;
    }
    if (!GuardsIntact(block, head.size)) ++acc.guardFaults;
    head.magic = 0;
    std::memcpy(base, &head, sizeof head);
  }
  --acc.liveBlocks;
  acc.liveBytes -= static_cast<int64_t>(head.size);
  if (lean_ != nullptr) {
    if (!lean_->keepBlock(base, head.sizeClass)) std::free(base);
    return;
  }
  std::memset(base, kFreedByte, kHeadSize + 2 * kGuardSize + head.size);
  std::free(base);
}

int64_t Allocator::damagedBlocks() const {
  int64_t n = 0;
  for (const auto& [block, size] : live_)
    if (!GuardsIntact(block, size)) ++n;
  return n;
}

int64_t Allocator::sizeOf(const void* block) const {
  if (lean_ != nullptr) {
    if (block == nullptr) return -1;
    BlockHead head;
    std::memcpy(&head, BaseOf(block), sizeof head);
    return head.magic == kBlockMagic ? static_cast<int64_t>(head.size) : -1;
  }
  auto it = live_.find(block);
  return it == live_.end() ? -1 : static_cast<int64_t>(it->second);
}

}  // namespace hostsim
