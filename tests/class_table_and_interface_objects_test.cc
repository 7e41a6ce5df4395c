// The exports as the host drives them: the class info array byte for byte,
// the class form, interface objects with their reference counts and the
// owner's references, QueryInterface forwarding, and DllCanUnloadNow.
#include <gtest/gtest.h>

#include <cstring>

#include "hostsim/identifiers.h"
#include "tests/support/fixture.h"

namespace {

using hostsim::CallSlot;
using qb::Guid;
using qb::ParseGuid;

// The literals do not fit a signed 32-bit integer, so each is cast to the int32_t that the exports
// return. Success is 0.
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x80040002u);
constexpr int32_t kStillInUse = static_cast<int32_t>(0x80040003u);
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80040004u);
constexpr int32_t kNotFound = static_cast<int32_t>(0x80040005u);

// Stands in turn for a class that is not the plug-in's and for an interface it does not offer.
constexpr Guid kForeign = ParseGuid("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");

// Calls the raw exports of a plug-in the fixture has already started, so the host's own scripting
// object exists throughout and reference counts are compared with a baseline, not with zero.
class ClassTableTest : public qbtest::PluginTest {
 protected:
  const hostsim::Plugin::Exports& ex() { return plugin->exports(); }
  // A block must go back through the same memory object that the export allocated it from; slot 4
  // frees it.
  void FreeBlock(void* block) { CallSlot<void>(host.memory(), 4, block); }
  // Passes no class id. `object` starts null, so a refused call returns null; on success the
  // caller owns one reference and must Release it.
  void* NewInterface(const Guid& iid, int32_t* code = nullptr) {
    void* object = nullptr;
    const int32_t r = ex().getInterface(plugin->instance(), nullptr, &iid, &object);
    if (code != nullptr) *code = r;
    return object;
  }
  // Slots follow the COM order: 0 QueryInterface, 1 AddRef, 2 Release. Both counting calls return
  // the new count.
  static uint32_t AddRef(void* o) { return CallSlot<uint32_t>(o, 1); }
  static uint32_t Release(void* o) { return CallSlot<uint32_t>(o, 2); }
};

TEST_F(ClassTableTest, ClassInfoIsFourRecordsByteForByte) {
  void* records = nullptr;
  ASSERT_EQ(ex().getClassInfo(host.memory(), &records), 0);
  ASSERT_NE(records, nullptr);
  // Four records of 40 bytes; checked before the reads below, which reach byte 155.
  ASSERT_GE(host.blockSize(records), 160);
  const auto* b = static_cast<const uint8_t*>(records);
  const Guid cls = plugin->classId();
  const uint8_t version[4] = {0x01, 0x00, 0x00, 0x01};  // 0x01000001, little-endian
  const uint8_t one[4] = {0x01, 0x00, 0x00, 0x00};
  const uint8_t unknown[16] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  const uint8_t reg[16] = {0x03, 0x78, 0x3E, 0xAC, 0x02, 0x00, 0xE5, 0x8F,
                           0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3};
  const uint8_t script[16] = {0xB6, 0x1F, 0x40, 0xAC, 0x01, 0x00, 0xB0, 0xF9,
                              0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26};
  // Compared as raw bytes, so the order in memory is tested without going through ParseGuid.
  const uint8_t* interfaces[3] = {unknown, reg, script};
  for (int r = 0; r < 3; ++r) {
    // Within a record the class id is at 0, a version at 16, the interface id at 20 and a last
    // 4-byte field at 36. For r = 1 the record starts at 40 and its interface id at 60.
    const uint8_t* rec = b + 40 * r;
    SCOPED_TRACE(r);
    EXPECT_EQ(std::memcmp(rec, &cls, 16), 0);
    EXPECT_EQ(std::memcmp(rec + 16, version, 4), 0);
    EXPECT_EQ(std::memcmp(rec + 20, interfaces[r], 16), 0);
    EXPECT_EQ(std::memcmp(rec + 36, r == 0 ? one : version, 4), 0);
  }
  const uint8_t zero[16] = {};
  // The fourth record starts at 3 * 40 = 120 and ends the array: its class id and its interface
  // id, at 120 + 20, are zero.
  EXPECT_EQ(std::memcmp(b + 120, zero, 16), 0);
  EXPECT_EQ(std::memcmp(b + 140, zero, 16), 0);
  // With a zero class id, the real records could not be told from the end record by that field.
  EXPECT_NE(std::memcmp(&cls, zero, 16), 0);
  FreeBlock(records);
}

TEST_F(ClassTableTest, ClassInfoWithoutMemoryStoresNull) {
  // Starts non-null, so the null found afterwards must have been stored by the failing call.
  void* records = &records;
  host.faults().failAllocAt = 1;
  EXPECT_EQ(ex().getClassInfo(host.memory(), &records), kOutOfMemory);
  EXPECT_EQ(records, nullptr);
}

TEST_F(ClassTableTest, ClassFormForAnyAndOwnClassOnly) {
  const Guid cls = plugin->classId();
  // The cast gives both list elements one type, which the braced list needs; a null filter means
  // any class.
  for (const Guid* filter : {static_cast<const Guid*>(nullptr), &cls}) {
    int32_t size = -1;
    void* create = nullptr;
    void* destroy = nullptr;
    EXPECT_EQ(ex().getClassForm(filter, &size, &create, &destroy), 0);
    EXPECT_EQ(size, plugin->instanceSize());
#if defined(_WIN32) && !defined(_WIN64)
    EXPECT_EQ(size, 56);
#endif
    EXPECT_EQ(create, reinterpret_cast<void*>(plugin->createInstance()));
    EXPECT_EQ(destroy, reinterpret_cast<void*>(plugin->destroyInstance()));
  }
  // Values no successful call would leave, so the checks below show that a refusal writes none of
  // the three outputs.
  int32_t size = -1;
  void* create = &size;
  void* destroy = &size;
  EXPECT_EQ(ex().getClassForm(&kForeign, &size, &create, &destroy), kNotFound);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(create, &size);
  EXPECT_EQ(destroy, &size);
}

// An object with count c holds c + 1 references on its owner. Two new objects add 4, AddRef on one
// makes 5, and its two Releases bring that to 4 and then 2, since the last one returns two at
// once.
TEST_F(ClassTableTest, TwoObjectsCountedSeparatelyAndHoldTheOwner) {
  const int64_t ownerBefore = plugin->ownerRefs();
  void* a = NewInterface(hostsim::kIidScript);
  void* b = NewInterface(hostsim::kIidScript);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(plugin->ownerRefs(), ownerBefore + 4);  // count + 1 each
  EXPECT_EQ(ex().canUnloadNow(), kStillInUse);

  EXPECT_EQ(AddRef(a), 2u);
  EXPECT_EQ(plugin->ownerRefs(), ownerBefore + 5);
  EXPECT_EQ(Release(a), 1u);
  EXPECT_EQ(plugin->ownerRefs(), ownerBefore + 4);
  EXPECT_EQ(Release(a), 0u);  // frees it and gives back both of its references
  EXPECT_EQ(plugin->ownerRefs(), ownerBefore + 2);
  EXPECT_EQ(Release(b), 0u);
  EXPECT_EQ(plugin->ownerRefs(), ownerBefore);
}

TEST(UnloadTest, CanUnloadOnlyWhileNoObjectLives) {
  hostsim::Host host;
  {
    // Loaded but not started, so the first DllCanUnloadNow is asked before any interface object
    // exists.
    hostsim::Plugin plugin(host, qbtest::PluginPath(), /*autoStart=*/false);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    EXPECT_EQ(plugin.exports().canUnloadNow(), 0);
    ASSERT_TRUE(plugin.start()) << plugin.error();
    EXPECT_EQ(plugin.exports().canUnloadNow(), kStillInUse);
    // The end releases the scripting object; stop() then asks DllCanUnloadNow
    // and fails unless it answers 0.
    EXPECT_TRUE(plugin.stop()) << plugin.error();
  }
  // Read after the plug-in is gone, which is why the host is declared outside the block.
  EXPECT_EQ(host.accounting().liveBlocks, 0);
}

TEST_F(ClassTableTest, RefusedInterfacesAndClassesWriteNothing) {
  struct Case {
    const char* what;
    const Guid* classId;
    Guid iid;
  } cases[] = {
      {"IMoaUnknown is not offered", nullptr, hostsim::kIidUnknown},
      {"an unknown interface", nullptr, kForeign},
      {"a foreign class", &kForeign, hostsim::kIidScript},
  };
  const int64_t ownerBefore = plugin->ownerRefs();
  for (const Case& c : cases) {
    // Points at itself, a value no call would store, so an untouched output can be told from one
    // set to null.
    void* object = &object;
    EXPECT_EQ(ex().getInterface(plugin->instance(), c.classId, &c.iid, &object), kNoInterface)
        << c.what;
    EXPECT_EQ(object, &object) << c.what;
  }
  EXPECT_EQ(plugin->ownerRefs(), ownerBefore);
  void* unused = nullptr;
  // The interface is one the plug-in offers, so the class alone causes this refusal; here the code
  // is kNotFound, where getInterface answers kNoInterface.
  EXPECT_EQ(ex().getClassObject(&kForeign, &hostsim::kIidScript, &unused), kNotFound);
}

TEST_F(ClassTableTest, NoMemoryForAnObjectChangesNothing) {
  const int64_t ownerBefore = plugin->ownerRefs();
  for (const Guid& iid : {hostsim::kIidRegister, hostsim::kIidScript}) {
    // Set again on each pass, so that the first Alloc of each object's creation is the one that
    // fails.
    host.faults().failAllocAt = 1;
    int32_t code = 0;
    EXPECT_EQ(NewInterface(iid, &code), nullptr);
    EXPECT_EQ(code, kOutOfMemory);
    // An owner reference taken before the failed Alloc and not given back would show here.
    EXPECT_EQ(plugin->ownerRefs(), ownerBefore);
  }
  EXPECT_EQ(ex().canUnloadNow(), kStillInUse);  // only the host's scripting object lives
}

TEST_F(ClassTableTest, QueryInterfaceAnswersExactlyAsTheOwner) {
  void* reg = NewInterface(hostsim::kIidRegister);
  ASSERT_NE(reg, nullptr);
  host.faults().refused.push_back(kForeign);
  for (const Guid& iid : {hostsim::kIidValues, kForeign}) {
    // Covers a fresh registration object and the scripting object the host already holds.
    for (void* object : {reg, plugin->scriptInterface()}) {
      void* fromObject = nullptr;
      void* fromOwner = nullptr;
      const int32_t a = CallSlot<int32_t>(object, 0, &iid, &fromObject);
      const int32_t b = CallSlot<int32_t>(plugin->instance(), 0, &iid, &fromOwner);
      EXPECT_EQ(a, b);
      EXPECT_EQ(fromObject, fromOwner);
      // Only a successful query hands out a reference, and each of the two answers carries its own
      // to release.
      if (a == 0) {
        CallSlot<uint32_t>(fromObject, 2);
        CallSlot<uint32_t>(fromOwner, 2);
      }
    }
  }
  // The count is still 1 after the queries, so forwarding left no reference on the object itself.
  EXPECT_EQ(Release(reg), 0u);
}

}  // namespace
