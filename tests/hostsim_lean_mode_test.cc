// The stand-in host's lean mode, which the benchmarks run in: it reuses
// freed blocks and the payloads of freed values, and must still count every
// block and value, check the guards at Free, fail the n-th Alloc, and hand
// out reused blocks and payloads as if they were new.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/moa.h"
#include "hostsim/host.h"

namespace {

using hostsim::CallSlot;
using hostsim::Host;
using hostsim::HostValue;

void* Alloc(Host& host, uint32_t size) { return CallSlot<void*>(host.memory(), 3, size); }
void Free(Host& host, void* block) { CallSlot<void>(host.memory(), 4, block); }

// Blocks of the sizes around the classes a lean allocator keeps, each filled
// to its last byte, freed, and asked for again (now from what was kept):
// counted both times, guards intact, nothing left. One byte past a reused
// block is caught at Free; a second Free of a block is refused; the n-th
// Alloc still fails.
TEST(LeanMode, BlocksAreCountedGuardedAndReused) {
  Host host(hostsim::Policy::kLean);
  const uint32_t kSizes[] = {0, 1, 15, 16, 17, 255, 256, 257, 4096};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<uint8_t*> blocks;
    int64_t bytes = 0;
    for (uint32_t size : kSizes) {
      auto* block = static_cast<uint8_t*>(Alloc(host, size));
      ASSERT_NE(block, nullptr) << size;
      std::memset(block, 0x5A, size);
      blocks.push_back(block);
      bytes += size;
    }
    EXPECT_EQ(host.accounting().liveBlocks, static_cast<int64_t>(blocks.size()));
    EXPECT_EQ(host.accounting().liveBytes, bytes);
    for (uint8_t* block : blocks) Free(host, block);
    const hostsim::Accounting a = host.accounting();
    EXPECT_EQ(a.liveBlocks, 0);
    EXPECT_EQ(a.liveBytes, 0);
    EXPECT_EQ(a.guardFaults, 0);
    EXPECT_EQ(a.badFrees, 0);
  }

  auto* block = static_cast<uint8_t*>(Alloc(host, 20));
  block[20] = 0;  // one byte past the end
  Free(host, block);
  EXPECT_EQ(host.accounting().guardFaults, 1);
  void* again = Alloc(host, 20);
  Free(host, again);
  Free(host, again);
  EXPECT_EQ(host.accounting().badFrees, 1) << "a block freed twice";

  host.faults().failAllocAt = 2;
  void* first = Alloc(host, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(Alloc(host, 8), nullptr);
  Free(host, first);
  EXPECT_EQ(host.accounting().liveBlocks, 0);
}

// Values made in cells and payloads that freed values left: a new list or
// property list is empty, a new string holds only its own text, a record
// only its own bytes, and releasing them all leaves nothing.
TEST(LeanMode, ReusedValuesStartEmpty) {
  Host host(hostsim::Policy::kLean);
  void* object = nullptr;
  CallSlot<int32_t>(host.callback(), 0, &qb::kIID_ValueServices, &object);
  auto* values = static_cast<qb::IMoaMmValue*>(object);
  CallSlot<int32_t>(host.callback(), 0, &qb::kIID_ListServices, &object);
  auto* lists = static_cast<qb::IMoaMmList*>(object);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HostValue inner[] = {host.string("a long enough text"), host.integer(7), host.symbol("k"), host.string("v")};
    HostValue list = host.list({inner[0], inner[1]});
    HostValue pairs = host.propList({{inner[2], inner[3]}});
    HostValue text = host.string("abcdef");
    HostValue record = host.record(hostsim::Kind::kRecord16, std::string(16, 'r'));
    for (HostValue& v : inner) host.release(v);
    for (HostValue* v : {&list, &pairs, &text, &record}) host.release(*v);
    EXPECT_EQ(host.accounting().liveValues, 0);

    HostValue fresh{}, freshPairs{}, freshText{}, empty{};
    lists->NewList(&fresh);
    lists->NewPropList(&freshPairs);
    values->MakeString("xy", &freshText);
    values->MakeString("", &empty);
    EXPECT_EQ(lists->ListCount(&fresh), 0);
    EXPECT_EQ(lists->ListCount(&freshPairs), 0);
    EXPECT_EQ(host.text(freshText), "xy");
    int32_t length = -1;
    values->StringLength(&empty, &length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(host.text(empty), "");
    const uint8_t bytes[4] = {1, 2, 3, 4};
    void* record4 = nullptr;
    CallSlot<int32_t>(host.callback(), 0, &qb::kIID_Record4Service, &record4);
    HostValue fourBytes{};
    static_cast<qb::IMoaRecord4*>(record4)->Bytes4ToValue(bytes, &fourBytes);
    EXPECT_EQ(host.bytes(fourBytes), std::string("\x01\x02\x03\x04", 4));
    static_cast<qb::IMoaRecord4*>(record4)->Release();
    for (HostValue* v : {&fresh, &freshPairs, &freshText, &empty, &fourBytes}) values->ReleaseValue(v);
    EXPECT_EQ(host.accounting().liveValues, 0);
    EXPECT_EQ(host.accounting().liveRefs, 0);
  }
  values->Release();
  lists->Release();
}

}  // namespace
