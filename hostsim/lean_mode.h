// Lean mode, for benchmarks: everything the stand-in host does only to be
// fast, and nothing else. A host built with Policy::kLean owns one LeanMode;
// the checked host (tests, fuzzing, the command) has none, so none of these
// shortcuts can run there: its allocator and value table fill, track, look
// up and free everything at once.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hostsim/block_layout.h"
#include "hostsim/cell.h"

namespace hostsim {

class LeanMode {
 public:
  LeanMode() = default;
  ~LeanMode() {
    for (auto& stash : stash_)
      for (uint8_t* base : stash) std::free(base);
    for (Payload* p : sparePayloads_) delete p;
  }
  LeanMode(const LeanMode&) = delete;
  LeanMode& operator=(const LeanMode&) = delete;

  // ---- Blocks known by their head ----
  // The memory services' blocks under the lean policy. Each has the same
  // head and guards as a checked block, and the guards are checked at Free,
  // but nothing fills it, no table knows it (a Free or size of it reads its
  // head, which Free unmarks), and the memory of a freed small block is kept
  // for the next Alloc of its size class, as a heap's caches do.

  static constexpr uint32_t kSmallBlock = 256;  // largest size a stash keeps
  static constexpr uint32_t kSizeStep = 16;     // class k holds sizes below 16 * k
  static constexpr uint32_t kSizeClasses = kSmallBlock / kSizeStep + 2;
  static constexpr size_t kStashedPerClass = 64;

  // A block of `size` bytes, its bytes left as they were, or null when there
  // is no memory. A small block has room for any size of its class, so that
  // it can serve any of them again, and comes from that class when it can.
  uint8_t* allocBlock(uint32_t size) {
    const uint32_t sizeClass = ClassOf(size);
    uint8_t* base = sizeClass != 0 ? takeBlock(sizeClass) : nullptr;
    if (base == nullptr)
      base = static_cast<uint8_t*>(
          std::malloc(blocks::BytesFor(sizeClass != 0 ? RoomOf(sizeClass) : size)));
    return base == nullptr ? nullptr : blocks::Frame(base, size, sizeClass);
  }
  // Frees a block its head names live, after checking its guards; a small
  // one is kept for reuse.
  blocks::Freed freeBlock(void* block) {
    blocks::Head head = blocks::HeadOf(block);
    if (head.magic != blocks::kBlockMagic) return {-1, true};
    const bool intact = blocks::GuardsIntact(block, head.size);
    head.magic = 0;
    blocks::SetHead(block, head);
    uint8_t* base = blocks::BaseOf(block);
    if (!keepBlock(base, head.sizeClass)) std::free(base);
    return {static_cast<int64_t>(head.size), intact};
  }
  // The size its head gives a live block, -1 for null or a freed one.
  int64_t sizeOfBlock(const void* block) const {
    if (block == nullptr) return -1;
    const blocks::Head head = blocks::HeadOf(block);
    return head.magic == blocks::kBlockMagic ? static_cast<int64_t>(head.size) : -1;
  }

  // ---- Payloads kept for reuse ----
  // The payloads of freed values, for the next value: making and releasing
  // many small values costs no allocation.

  // An emptied payload of a freed value, or null.
  Payload* takePayload() {
    if (sparePayloads_.empty()) return nullptr;
    Payload* p = sparePayloads_.back();
    sparePayloads_.pop_back();
    return p;
  }
  // Empties and keeps a freed value's payload; false for a large one (the
  // caller deletes it): a long text or list gives its memory back.
  bool keepPayload(Payload* p) {
    constexpr size_t kKeptBytes = 64, kKeptItems = 8, kKeptPayloads = size_t{1} << 20;
    if (p->bytes.capacity() > kKeptBytes || p->items.capacity() > kKeptItems ||
        sparePayloads_.size() >= kKeptPayloads)
      return false;
    p->bytes.clear();
    p->items.clear();
    p->textLength = 0;
    p->borrows = 0;
    sparePayloads_.push_back(p);
    return true;
  }

  // ---- Fetching ahead of walks ----
  // Each asks the processor for cells or payloads a walk reads soon; any
  // handle or index will do, as nothing is checked, read or changed. They
  // are always inlined: a call whose only effect is a fetch counts as a
  // call without effect, which the compiler drops instead of inlining.

  // The free list is a chain through the cells: the link after the one
  // just taken (index + 1 of a free cell, 0 = none).
  [[gnu::always_inline]] void fetchFreeLink(const std::vector<Cell>& cells, uint32_t next) const {
    if (next != 0) __builtin_prefetch(&cells[next - 1]);
  }
  // ListGetAt walks go forward: after element `at` of `items`, the payload
  // of the next one (whose cell the call before fetched) and the cell of
  // the one after it.
  [[gnu::always_inline]] void fetchAheadOfGetAt(const std::vector<Cell>& cells,
                                                const std::vector<HostValue>& items,
                                                size_t at) const {
    if (at + 2 >= items.size()) return;
    const uint32_t n = CellIndex(items[at + 1]), a = CellIndex(items[at + 2]);
    if (n < cells.size() && cells[n].heavy()) __builtin_prefetch(cells[n].payload);
    if (a < cells.size()) __builtin_prefetch(&cells[a]);
  }
  // A release walk's next two cells to visit, from the top of its stack:
  // the payload of the next one (fetched one step before) and the cell
  // after it.
  [[gnu::always_inline]] void fetchAheadOfRelease(const std::vector<Cell>& cells,
                                                  const std::vector<uint32_t>& pending) const {
    const size_t left = pending.size();
    if (left >= 1 && cells[pending[left - 1]].heavy())
      __builtin_prefetch(cells[pending[left - 1]].payload);
    if (left >= 2) __builtin_prefetch(&cells[pending[left - 2]]);
  }

  // ---- Trusting handles ----

  // The cell of an element a live container holds, taken on the
  // container's word: no lookup, no check that it is still live.
  Cell* trustedElement(std::vector<Cell>& cells, const HostValue& v) const {
    return &cells[CellIndex(v)];
  }
  // A release that drops one of several references on the live cell `c`
  // (null when the handle is not live): done at once, before the full
  // check; false, with nothing done, for every other release.
  bool dropShared(Cell* c, int64_t* tableRefs) const {
    if (c == nullptr || c->refs <= 1) return false;
    --c->refs;
    --*tableRefs;
    return true;
  }

 private:
  // The size class of a block of `size` bytes, 0 for none (too large), and
  // the room every block of class k has.
  static uint32_t ClassOf(uint32_t size) { return size <= kSmallBlock ? size / kSizeStep + 1 : 0; }
  static uint64_t RoomOf(uint32_t sizeClass) { return uint64_t{sizeClass} * kSizeStep; }
  // A kept block of class k (its whole allocation, head first), or null.
  uint8_t* takeBlock(uint32_t sizeClass) {
    std::vector<uint8_t*>& stash = stash_[sizeClass];
    if (stash.empty()) return nullptr;
    uint8_t* base = stash.back();
    stash.pop_back();
    return base;
  }
  // Keeps a freed block of class k; false when its stash is full or k is
  // not a class (the caller frees it).
  bool keepBlock(uint8_t* base, uint32_t sizeClass) {
    if (sizeClass == 0 || sizeClass >= kSizeClasses || stash_[sizeClass].size() >= kStashedPerClass)
      return false;
    stash_[sizeClass].push_back(base);
    return true;
  }

  std::vector<uint8_t*> stash_[kSizeClasses];  // freed small blocks by class
  // Last freed first, so the memory handed out again is still in the cache.
  std::vector<Payload*> sparePayloads_;
};

}  // namespace hostsim
