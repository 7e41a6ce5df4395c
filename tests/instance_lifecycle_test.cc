// CreateInstance and DestroyInstance driven by hand, as the host drives them:
// refused services, a second destroy, and two independent instances.
#include <gtest/gtest.h>

#include <cstring>

#include "hostsim/identifiers.h"
#include "tests/support/fixture.h"

namespace {

using hostsim::CallSlot;
using qb::Guid;


// Drives the plug-in's create and destroy entry points by hand and counts the host's service
// references after each step. SetUp loads the plug-in and asks getClassForm for the record size
// and both functions. A test allocates a record of that size in the host's memory, creates an
// instance in it, destroys it and then frees the record itself, since destroy leaves the record
// allocated. TearDown stops the plug-in before it reads the accounts and expects no blocks,
// references or values, so every record must be freed by then.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = std::make_unique<hostsim::Plugin>(host, qbtest::PluginPath(), false);
    ASSERT_TRUE(plugin->loaded()) << plugin->error();
    void* c = nullptr;
    void* d = nullptr;
    ASSERT_EQ(plugin->exports().getClassForm(nullptr, &size, &c, &d), 0);
    create = reinterpret_cast<hostsim::Plugin::CreateInstanceFn>(c);
    destroy = reinterpret_cast<hostsim::Plugin::DestroyInstanceFn>(d);
  }
  void TearDown() override {
    EXPECT_TRUE(plugin->stop()) << plugin->error();
    plugin.reset();
    const hostsim::Accounting a = host.accounting();
    EXPECT_EQ(a.liveBlocks, 0);
    EXPECT_EQ(a.serviceRefs, 0);
    EXPECT_EQ(a.liveValues, 0);
  }
  void* NewRecord() {
    void* record = CallSlot<void*>(host.memory(), 3, static_cast<uint32_t>(size));
    // The record is cleared before fillHeader runs; the other way round, the memset would wipe the
    // header.
    std::memset(record, 0, size);
    plugin->fillHeader(record);
    return record;
  }
  void FreeRecord(void* record) { CallSlot<void>(host.memory(), 4, record); }
  int64_t Refs() {
    int64_t n = 0;
    for (const Guid& g : {hostsim::kIidValues, hostsim::kIidLists, hostsim::kIidMemory, hostsim::kIidRecord4, hostsim::kIidWideRecords}) n += host.serviceRefs(g);
    return n;
  }
  // GetVersion through a scripting object on `record`.
  std::string VersionThrough(void* record) {
    void* script = nullptr;
    EXPECT_EQ(plugin->exports().getInterface(record, nullptr, &hostsim::kIidScript, &script), 0);
    if (script == nullptr) return "";
    qb::CallRecord call{};
    call.selector = 1;
    CallSlot<int32_t>(script, 3, &call);
    // The text is copied into a std::string first, because the next line gives the result value
    // back to the host.
    std::string text = host.text(call.result);
    host.release(call.result);
    CallSlot<uint32_t>(script, 2);
    return text;
  }

  hostsim::Host host;
  std::unique_ptr<hostsim::Plugin> plugin;
  int32_t size = 0;
  hostsim::Plugin::CreateInstanceFn create = nullptr;
  hostsim::Plugin::DestroyInstanceFn destroy = nullptr;
};

TEST_F(InstanceTest, EveryServiceRefusedThenDestroyedTwice) {
  host.faults().refused = {hostsim::kIidValues, hostsim::kIidLists, hostsim::kIidMemory, hostsim::kIidRecord4, hostsim::kIidWideRecords};
  void* record = NewRecord();
  EXPECT_EQ(create(record), 0);  // success even so
  EXPECT_EQ(Refs(), 0);
  destroy(record);
  EXPECT_EQ(Refs(), 0);
  destroy(record);  // all fields null now: nothing happens
  EXPECT_EQ(Refs(), 0);
  FreeRecord(record);
}

TEST_F(InstanceTest, SecondDestroyOfAWorkingInstanceDoesNothing) {
  void* record = NewRecord();
  ASSERT_EQ(create(record), 0);
  EXPECT_GT(Refs(), 0);
  destroy(record);
  EXPECT_EQ(Refs(), 0);
  // The record is freed only at the end, so the count is compared with the one after the first
  // destroy, not with zero.
  const int64_t blocks = host.accounting().liveBlocks;
  destroy(record);
  EXPECT_EQ(Refs(), 0);
  EXPECT_EQ(host.accounting().liveBlocks, blocks);
  EXPECT_EQ(host.accounting().badReleases, 0);
  FreeRecord(record);
}

TEST_F(InstanceTest, TwoInstancesAreIndependent) {
  void* a = NewRecord();
  void* b = NewRecord();
  ASSERT_EQ(create(a), 0);
  const int64_t one = Refs();
  ASSERT_EQ(create(b), 0);
  // If one instance holds 5 references, two must hold 10, and destroying the first must leave 5.
  // Services shared between instances would break the first check or leave the second instance
  // without them.
  EXPECT_EQ(Refs(), 2 * one) << "each instance holds services of its own";
  destroy(a);
  FreeRecord(a);
  EXPECT_EQ(Refs(), one);
  EXPECT_EQ(VersionThrough(b), "xtra Quillbank -- version 1.0.0.1d");
  destroy(b);
  FreeRecord(b);
  EXPECT_EQ(Refs(), 0);
}

}  // namespace
