// The guarded allocator behind the memory services. Each block is laid out
// as [size, magic][front guard][the caller's bytes][back guard]; guards are
// checked at Free and on request, and every live block is known by address.
#include <cstdlib>

#include "hostsim/host_impl.h"

namespace hostsim {

namespace {

constexpr uint32_t kBlockMagic = 0x51424C4Bu;  // "QBLK"
constexpr size_t kHeadSize = 16;               // keeps the caller's bytes 16-aligned after the guard
constexpr uint64_t kMaxBlock = 0x40000000u;    // 1 GiB: anything larger is refused as no memory

struct BlockHead {
  uint64_t size;
  uint32_t magic;
  uint32_t sizeClass;  // lean mode: the class whose stash takes the block back; 0 = none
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
  for (auto& stash : stash_)
    for (uint8_t* base : stash) std::free(base);
}

void* Allocator::alloc(uint32_t size, Faults& faults, Accounting& acc) {
  ++acc.allocCalls;
  if (faults.failAllocAt > 0 && --faults.failAllocAt == 0) {
    if (faults.failEveryAllocFrom) faults.failAllocAt = 1;
    ++acc.allocFailures;
    return nullptr;
  }
  if (size > kMaxBlock) return nullptr;
  // Lean mode: a small block comes from its class's stash when it can, and
  // has room for any size of its class, so that it can go back there.
  uint8_t* base = nullptr;
  uint32_t sizeClass = 0;
  uint64_t room = size;
  if (!tracked && size <= kSmallBlock) {
    sizeClass = size / kSizeStep + 1;
    room = uint64_t{sizeClass} * kSizeStep;
    std::vector<uint8_t*>& stash = stash_[sizeClass];
    if (!stash.empty()) {
      base = stash.back();
      stash.pop_back();
    }
  }
  if (base == nullptr) base = static_cast<uint8_t*>(std::malloc(kHeadSize + 2 * kGuardSize + room));
  if (base == nullptr) return nullptr;
  const BlockHead head{size, kBlockMagic, sizeClass};
  std::memcpy(base, &head, sizeof head);
  uint8_t* user = base + kHeadSize + kGuardSize;
  std::memset(base + kHeadSize, kGuardByte, kGuardSize);
  if (fillPatterns) std::memset(user, kFreshByte, size);
  std::memset(user + size, kGuardByte, kGuardSize);
  if (tracked) live_.emplace(user, size);
  ++acc.liveBlocks;
  acc.liveBytes += size;
  return user;
}

void Allocator::free(void* block, Accounting& acc) {
  if (block == nullptr) return;
  uint64_t size;
  if (tracked) {
    auto it = live_.find(block);
    if (it == live_.end()) {
      ++acc.badFrees;
      return;
    }
    size = it->second;
    if (!GuardsIntact(block, size)) ++acc.guardFaults;
    live_.erase(it);
  } else {
    // Untracked blocks are known by their head alone, which Free unmarks.
    BlockHead head;
    std::memcpy(&head, BaseOf(block), sizeof head);
    if (head.magic != kBlockMagic) {
      ++acc.badFrees;
      return;
    }
    size = head.size;
    if (!GuardsIntact(block, size)) ++acc.guardFaults;
    head.magic = 0;
    std::memcpy(BaseOf(block), &head, sizeof head);
    if (!live_.empty()) live_.erase(block);  // Alloc'ed before lean mode began
    if (head.sizeClass != 0 && head.sizeClass < kSizeClasses &&
        stash_[head.sizeClass].size() < kStashedPerClass) {
      --acc.liveBlocks;
      acc.liveBytes -= static_cast<int64_t>(size);
      stash_[head.sizeClass].push_back(BaseOf(block));
      return;
    }
  }
  --acc.liveBlocks;
  acc.liveBytes -= static_cast<int64_t>(size);
  uint8_t* base = BaseOf(block);
  if (fillPatterns) std::memset(base, kFreedByte, kHeadSize + 2 * kGuardSize + size);
  std::free(base);
}

int64_t Allocator::damagedBlocks() const {
  int64_t n = 0;
  for (const auto& [block, size] : live_)
    if (!GuardsIntact(block, size)) ++n;
  return n;
}

int64_t Allocator::sizeOf(const void* block) const {
  auto it = live_.find(block);
  return it == live_.end() ? -1 : static_cast<int64_t>(it->second);
}

}  // namespace hostsim
