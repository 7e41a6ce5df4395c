// How the stand-in host lays out a memory block, for both its allocators:
// [head: size, magic, size class][front guard][the caller's bytes][back
// guard]. The caller's bytes stay 16-aligned after the guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hostsim::blocks {

constexpr uint8_t kGuardByte = 0xFD;
constexpr uint8_t kFreshByte = 0xA5;
constexpr uint8_t kFreedByte = 0xDD;
constexpr size_t kGuardSize = 16;
constexpr size_t kHeadSize = 16;
constexpr uint32_t kBlockMagic = 0x51424C4Bu;  // "QBLK"
constexpr uint64_t kMaxBlock = 0x40000000u;    // 1 GiB: anything larger is refused as no memory

struct Head {
  uint64_t size;
  uint32_t magic;      // kBlockMagic while the block is live
  uint32_t sizeClass;  // the size class that takes the block back; 0 = none
};
static_assert(sizeof(Head) == kHeadSize);

// What Free found: the size of the block it freed, or -1 when the pointer
// was not a live block (nothing done); and whether its guards were intact.
struct Freed {
  int64_t size;
  bool guardsIntact;
};

// The whole allocation for a block with room for `room` bytes.
inline size_t BytesFor(uint64_t room) { return kHeadSize + 2 * kGuardSize + room; }

inline uint8_t* BaseOf(const void* block) {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(block)) - kGuardSize - kHeadSize;
}

inline Head HeadOf(const void* block) {
  Head head;
  std::memcpy(&head, BaseOf(block), sizeof head);
  return head;
}

inline void SetHead(void* block, const Head& head) { std::memcpy(BaseOf(block), &head, sizeof head); }

// Writes the head and both guards into the allocation at `base` and gives
// back the caller's bytes, left as they were.
inline uint8_t* Frame(uint8_t* base, uint64_t size, uint32_t sizeClass) {
  uint8_t* user = base + kHeadSize + kGuardSize;
  SetHead(user, Head{size, kBlockMagic, sizeClass});
  std::memset(base + kHeadSize, kGuardByte, kGuardSize);
  std::memset(user + size, kGuardByte, kGuardSize);
  return user;
}

// Both guards of a block of `size` bytes untouched, and its head naming it.
inline bool GuardsIntact(const void* block, uint64_t size) {
  const uint8_t* user = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < kGuardSize; ++i) {
    if (user[-1 - static_cast<ptrdiff_t>(i)] != kGuardByte) return false;
    if (user[size + i] != kGuardByte) return false;
  }
  const Head head = HeadOf(block);
  return head.magic == kBlockMagic && head.size == size;
}

}  // namespace hostsim::blocks
