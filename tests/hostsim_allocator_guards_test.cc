// The stand-in host's allocator is hostile on purpose: fresh memory holds a
// garbage pattern, every block sits between guard bytes checked at Free and
// on request, frees of anything but a live block are counted, and the n-th
// Alloc fails on request.
#include <gtest/gtest.h>

#include <cstring>

#include "hostsim/host.h"

namespace {

using hostsim::CallSlot;
using hostsim::Host;

void* Alloc(Host& host, uint32_t size) { return CallSlot<void*>(host.memory(), 3, size); }
void Free(Host& host, void* block) { CallSlot<void>(host.memory(), 4, block); }

TEST(AllocatorGuards, FreshMemoryIsGarbageAndCounted) {
  Host host;
  auto* block = static_cast<uint8_t*>(Alloc(host, 100));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0xA5) << "byte " << i;
  EXPECT_EQ(host.accounting().liveBlocks, 1);
  EXPECT_EQ(host.accounting().liveBytes, 100);
  EXPECT_EQ(host.blockSize(block), 100);
  void* empty = Alloc(host, 0);
  EXPECT_NE(empty, nullptr) << "a zero-byte block is still a block";
  Free(host, empty);
  Free(host, block);
  Free(host, nullptr);
  const hostsim::Accounting a = host.accounting();
  EXPECT_EQ(a.liveBlocks, 0);
  EXPECT_EQ(a.liveBytes, 0);
  EXPECT_EQ(a.badFrees, 0);
  EXPECT_EQ(a.guardFaults, 0);
}

// One byte written past either end is caught: by checkGuards while the
// block lives, and at Free.
TEST(AllocatorGuards, OverrunAndUnderrunCaught) {
  struct Row {
    const char* what;
    ptrdiff_t offset;  // from the block's start; the block is 24 bytes
  } rows[] = {
      {"one past the end", 24},
      {"last guard byte after", 24 + 15},
      {"one before the start", -1},
      {"first guard byte before", -16},
  };
  for (const Row& row : rows) {
    Host host;
    auto* block = static_cast<uint8_t*>(Alloc(host, 24));
    block[23] = 0;  // inside: fine
    EXPECT_EQ(host.checkGuards(), 0) << row.what;
    block[row.offset] = 0x00;
    EXPECT_EQ(host.checkGuards(), 1) << row.what;
    Free(host, block);
    EXPECT_EQ(host.accounting().guardFaults, 1) << row.what;
    EXPECT_EQ(host.checkGuards(), 0) << row.what << ": a freed block is no longer checked";
  }
}

TEST(AllocatorGuards, BadFreesCountedNotFollowed) {
  Host host;
  auto* block = static_cast<uint8_t*>(Alloc(host, 16));
  Free(host, block + 1);  // inside a block
  int local = 0;
  Free(host, &local);     // not the host's at all
  EXPECT_EQ(host.accounting().badFrees, 2);
  EXPECT_EQ(host.accounting().liveBlocks, 1);
  Free(host, block);
  Free(host, block);      // twice
  EXPECT_EQ(host.accounting().badFrees, 3);
  EXPECT_EQ(host.accounting().liveBlocks, 0);
}

// The countdown: failAllocAt = n fails the n-th Alloc from now and then
// reads 0; with failEveryAllocFrom every Alloc from the n-th on fails.
TEST(AllocatorGuards, NthAllocFailsOnRequest) {
  Host host;
  host.faults().failAllocAt = 3;
  void* a = Alloc(host, 8);
  void* b = Alloc(host, 8);
  EXPECT_EQ(host.faults().failAllocAt, 1);
  EXPECT_EQ(Alloc(host, 8), nullptr);
  EXPECT_EQ(host.faults().failAllocAt, 0) << "the fault has happened";
  void* c = Alloc(host, 8);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(host.accounting().allocFailures, 1);
  EXPECT_EQ(host.accounting().allocCalls, 4);

  host.faults().failAllocAt = 2;
  host.faults().failEveryAllocFrom = true;
  void* d = Alloc(host, 8);
  EXPECT_NE(d, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Alloc(host, 8), nullptr);
  EXPECT_EQ(host.accounting().allocFailures, 6);
  for (void* p : {a, b, c, d}) Free(host, p);
  EXPECT_EQ(host.accounting().liveBlocks, 0);
}

}  // namespace
