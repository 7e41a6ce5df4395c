// The stand-in host's service objects, reached two ways: through the slot
// numbers the host documents (CallSlot) and through the plug-in's own
// interface declarations. Both must land on the same operation, so a slot
// out of place on either side fails here. Also: which services the callback
// hands out, with what references, and the placeholder slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/moa.h"
#include "hostsim/host.h"

namespace {

using hostsim::CallSlot;
using hostsim::Host;
using hostsim::HostValue;
using hostsim::Kind;

// Asks slot 0 of the callback for a service and hands its one reference to the caller, who must
// give it back. The cast from void* checks nothing, so Interface has to match iid. gtest's ASSERT
// macros need a function returning void, so a refusal here is only recorded and callers must test
// the pointer before using it.
template <class Interface>
Interface* Obtain(Host& host, const qb::Guid& iid) {
  void* object = nullptr;
  EXPECT_EQ(CallSlot<int32_t>(host.callback(), 0, &iid, &object), 0);
  return static_cast<Interface*>(object);
}

// Value services: each row makes a value through one documented slot and
// reads it back through another, by number, and the same through the
// plug-in's declaration.
TEST(SlotTables, ValueServicesByNumberAndByDeclaration) {
  Host host;
  auto* values = Obtain<qb::IMoaMmValue>(host, qb::kIID_ValueServices);
  ASSERT_NE(values, nullptr);
  // The same object as an untyped pointer: calls through v go by slot number, calls through values
  // go by the declared interface.
  void* v = values;

  HostValue n{};
  ASSERT_EQ(CallSlot<int32_t>(v, 17, int32_t{-42}, &n), 0);  // IntToValue
  int32_t kind = -1, out = 0;
  EXPECT_EQ(values->ValueKind(&n, &kind), 0);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(CallSlot<int32_t>(v, 8, static_cast<const HostValue*>(&n), &out), 0);  // ValueToInt
  EXPECT_EQ(out, -42);

  // 2.5 has an exact binary form, so plain equality is enough after the round trip.
  HostValue d{};
  ASSERT_EQ(CallSlot<int32_t>(v, 19, 2.5, &d), 0);  // DoubleToValue: a double by value
  double back = 0;
  EXPECT_EQ(values->ValueToDouble(&d, &back), 0);
  EXPECT_EQ(back, 2.5);
  EXPECT_EQ(CallSlot<int32_t>(v, 10, static_cast<const HostValue*>(&d), &back), 0);
  EXPECT_EQ(back, 2.5);

  HostValue s{};
  ASSERT_EQ(CallSlot<int32_t>(v, 20, "abc", &s), 0);  // MakeString
  int32_t length = 0;
  EXPECT_EQ(CallSlot<int32_t>(v, 11, static_cast<const HostValue*>(&s), &length), 0);
  EXPECT_EQ(length, 3);
  // Filled with seven z's so that a missing terminator shows: three copied characters without one
  // would read "abczzzz" instead of "abc".
  char buffer[8] = "zzzzzzz";
  EXPECT_EQ(CallSlot<int32_t>(v, 12, static_cast<const HostValue*>(&s), buffer, int32_t{8}), 0);
  EXPECT_STREQ(buffer, "abc");
  // The text is borrowed through the declaration and returned by number. Both must reach the same
  // count, which goes from 1 back to 0, and the pointer is not read after the return.
  const char* text = nullptr;
  EXPECT_EQ(values->BorrowString(&s, &text), 0);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(host.accounting().borrowedTexts, 1);
  EXPECT_EQ(CallSlot<int32_t>(v, 14, static_cast<const HostValue*>(&s)), 0);  // ReturnString
  EXPECT_EQ(host.accounting().borrowedTexts, 0);

  int32_t id = 0, id2 = 0;
  EXPECT_EQ(CallSlot<int32_t>(v, 3, "name", &id), 0);  // SymbolFromName
  EXPECT_EQ(values->SymbolFromName("name", &id2), 0);
  EXPECT_EQ(id, id2) << "symbols are interned";
  // The id goes into a value and comes out again, then the name is looked up from the id, so three
  // slots have to agree on one symbol.
  HostValue sym{};
  EXPECT_EQ(CallSlot<int32_t>(v, 18, id, &sym), 0);  // SymbolIdToValue
  int32_t symId = 0;
  EXPECT_EQ(CallSlot<int32_t>(v, 9, static_cast<const HostValue*>(&sym), &symId), 0);
  EXPECT_EQ(symId, id);
  char name[32];
  EXPECT_EQ(CallSlot<int32_t>(v, 4, id, name, int32_t{32}), 0);  // SymbolName
  EXPECT_STREQ(name, "name");

  HostValue pt{}, rc{};
  EXPECT_EQ(CallSlot<int32_t>(v, 22, int32_t{3}, int32_t{4}, &pt), 0);  // MakePoint
  EXPECT_EQ(values->MakeRect(1, 2, 3, 4, &rc), 0);
  EXPECT_EQ(host.kind(pt), Kind::kPoint);
  EXPECT_EQ(host.kind(rc), Kind::kRect);

  // Slot 7 gives back the one reference each maker handed out. A live count of 0 then also shows
  // that the reads in between added none.
  for (HostValue* x : {&n, &d, &s, &sym, &pt, &rc})
    EXPECT_EQ(CallSlot<int32_t>(v, 7, x), 0);  // ReleaseValue
  EXPECT_EQ(host.accounting().liveValues, 0);
  values->Release();
}

TEST(SlotTables, ListAndRecordServicesByNumber) {
  Host host;
  auto* lists = Obtain<qb::IMoaMmList>(host, qb::kIID_ListServices);
  auto* values = Obtain<qb::IMoaMmValue>(host, qb::kIID_ValueServices);
  auto* rec4 = Obtain<qb::IMoaRecord4>(host, qb::kIID_Record4Service);
  auto* wide = Obtain<qb::IMoaWideRecord>(host, qb::kIID_WideRecordService);
  // Obtain records a refusal but still returns, so this stops the test before a null service is
  // called.
  ASSERT_TRUE(lists && values && rec4 && wide);

  HostValue list{}, prop{}, item{}, got{};
  ASSERT_EQ(CallSlot<int32_t>(lists, 3, &list), 0);  // NewList
  values->IntToValue(7, &item);
  EXPECT_EQ(CallSlot<int32_t>(lists, 4, &list, static_cast<const HostValue*>(&item)), 0);
  EXPECT_EQ(CallSlot<int32_t>(lists, 5, static_cast<const HostValue*>(&list)), 1);  // ListCount
  // Positions in the list services count from 1, while host.items below is indexed from 0:
  // position 1 here and items(list)[0] are the same element.
  EXPECT_EQ(CallSlot<int32_t>(lists, 6, static_cast<const HostValue*>(&list), int32_t{1}, &got), 0);
  EXPECT_EQ(host.toInt(got), 7);
  // got holds a new reference, which has to be released before the variable is used again.
  // Otherwise the handle is overwritten and the live count at the end cannot reach 0.
  values->ReleaseValue(&got);
  HostValue eight{};
  values->IntToValue(8, &eight);
  // Replaces the 7 in the list by 8. The test still holds its own reference to item, which serves
  // as a key further down.
  EXPECT_EQ(CallSlot<int32_t>(lists, 7, &list, int32_t{1}, static_cast<const HostValue*>(&eight)), 0);
  EXPECT_EQ(host.toInt(host.items(list)[0]), 8);

  ASSERT_EQ(CallSlot<int32_t>(lists, 8, &prop), 0);  // NewPropList
  // The key is 7 and the value 8. They differ so that a mix-up between the slot for keys and the
  // slot for values cannot go unnoticed.
  EXPECT_EQ(CallSlot<int32_t>(lists, 9, &prop, static_cast<const HostValue*>(&item),
                              static_cast<const HostValue*>(&eight)), 0);
  EXPECT_EQ(lists->ListCount(&prop), 1);
  EXPECT_EQ(CallSlot<int32_t>(lists, 12, static_cast<const HostValue*>(&prop), int32_t{1}, &got), 0);
  EXPECT_EQ(host.toInt(got), 7) << "slot 12 hands out the key";
  values->ReleaseValue(&got);
  EXPECT_EQ(lists->ListGetAt(&prop, 1, &got), 0);
  EXPECT_EQ(host.toInt(got), 8) << "slot 6 hands out the value of a pair";
  values->ReleaseValue(&got);

  const uint8_t four[4] = {1, 2, 3, 4};
  uint8_t sixteen[16], sixtyFour[64], out[64];
  // The cast wraps modulo 256: bytes 0 to 55 hold 200 to 255, byte 56 holds 0 (200 + 56 = 256) and
  // byte 63 holds 7. The 0 inside the record would expose a copy that stops there as text does.
  for (int i = 0; i < 64; ++i) sixtyFour[i] = static_cast<uint8_t>(200 + i);
  std::memcpy(sixteen, sixtyFour, 16);
  HostValue r4{}, r16{}, r64{};
  EXPECT_EQ(CallSlot<int32_t>(rec4, 4, four, &r4), 0);       // Bytes4ToValue
  EXPECT_EQ(CallSlot<int32_t>(wide, 4, sixteen, &r16), 0);   // Bytes16ToValue
  EXPECT_EQ(CallSlot<int32_t>(wide, 9, sixtyFour, &r64), 0); // Bytes64ToValue
  EXPECT_EQ(host.kind(r4), Kind::kRecord4);
  EXPECT_EQ(host.kind(r16), Kind::kRecord16);
  EXPECT_EQ(host.kind(r64), Kind::kRecord64);
  EXPECT_EQ(CallSlot<int32_t>(rec4, 3, static_cast<const HostValue*>(&r4), out), 0);
  EXPECT_EQ(std::memcmp(out, four, 4), 0);
  EXPECT_EQ(CallSlot<int32_t>(wide, 3, static_cast<const HostValue*>(&r16), out), 0);
  EXPECT_EQ(std::memcmp(out, sixteen, 16), 0);
  EXPECT_EQ(CallSlot<int32_t>(wide, 8, static_cast<const HostValue*>(&r64), out), 0);
  EXPECT_EQ(std::memcmp(out, sixtyFour, 64), 0);
  EXPECT_NE(wide->ValueToBytes64(&r16, out), 0) << "a sixteen-byte record is not a 64-byte one";

  for (HostValue* x : {&list, &prop, &item, &eight, &r4, &r16, &r64}) values->ReleaseValue(x);
  EXPECT_EQ(host.accounting().liveValues, 0);
  // The list's type is spelled out because the four pointers have different types and none could
  // be deduced; they meet in their common base.
  for (qb::IMoaUnknown* s : std::initializer_list<qb::IMoaUnknown*>{lists, values, rec4, wide})
    s->Release();
  EXPECT_EQ(host.accounting().serviceRefs, 0);
}

// Placeholder slots answer an error and touch nothing.
TEST(SlotTables, PlaceholderSlotsAnswerAnError) {
  Host host;
  // A slot number is a position in the table, so a placeholder keeps later operations in place.
  // Slot 21, for example, lies between MakeString at 20 and MakePoint at 22.
  struct Row {
    const qb::Guid* iid;
    std::initializer_list<int> slots;
  } rows[] = {
      {&qb::kIID_ValueServices, {6, 15, 16, 21}},
      {&qb::kIID_ListServices, {10, 11}},
      {&qb::kIID_WideRecordService, {5, 6, 7}},
  };
  for (const Row& row : rows) {
    void* object = nullptr;
    ASSERT_EQ(CallSlot<int32_t>(host.callback(), 0, row.iid, &object), 0);
    for (int slot : row.slots)
      EXPECT_EQ(CallSlot<int32_t>(object, slot), hostsim::kErrUnusedSlot) << "slot " << slot;
    // Slot 2 is Release and returns the reference taken through slot 0. The cache and the
    // dictionary below are reached directly from the host, so nothing is released for them.
    CallSlot<uint32_t>(object, 2);
  }
  for (int slot : {3, 4, 5, 6})
    EXPECT_EQ(CallSlot<int32_t>(host.registrationCache(), slot), hostsim::kErrUnusedSlot);
  for (int slot : {3, 4, 5})
    EXPECT_EQ(CallSlot<int32_t>(host.xtraDictionary(), slot), hostsim::kErrUnusedSlot);
  EXPECT_EQ(host.accounting().serviceRefs, 0);
}

// The callback hands out every service with a reference, refuses by
// identifier on request, and lacks the wide record service on request.
TEST(SlotTables, CallbackHandsOutCountedServicesAndRefusesOnRequest) {
  Host host;
  const qb::Guid* all[] = {&qb::kIID_MemoryServices, &qb::kIID_ValueServices,
                           &qb::kIID_ListServices,   &qb::kIID_Record4Service,
                           &qb::kIID_WideRecordService, &qb::kIID_AppInfoService};
  for (const qb::Guid* iid : all) {
    void* object = nullptr;
    ASSERT_EQ(CallSlot<int32_t>(host.callback(), 0, iid, &object), 0);
    EXPECT_EQ(object, host.service(*iid));
    EXPECT_EQ(host.serviceRefs(*iid), 1);
    // The answer is one above serviceRefs: the hand-out makes serviceRefs 1, AddRef makes it 2 and
    // answers 3, and the next Release answers 2. The last Release brings serviceRefs to 0.
    EXPECT_EQ(CallSlot<uint32_t>(object, 1), 3u) << "AddRef answers the new count";
    EXPECT_EQ(CallSlot<uint32_t>(object, 2), 2u);
    CallSlot<uint32_t>(object, 2);
    EXPECT_EQ(host.serviceRefs(*iid), 0);
  }

  // A marker that is not null and is never followed, so that the null stored by a refusal can be
  // seen.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CallSlot<int32_t>(host.callback(), 0, &qb::kIID_IMoaRegister, &object),
            qb::kErrNoInterface);
  EXPECT_EQ(object, nullptr) << "a refusal stores null";

  // Two separate switches, one naming an identifier and one taking the wide record service away,
  // must look the same to the caller: same code, null stored.
  host.faults().refused = {qb::kIID_ListServices};
  host.faults().noWideRecords = true;
  for (const qb::Guid* iid : {&qb::kIID_ListServices, &qb::kIID_WideRecordService}) {
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CallSlot<int32_t>(host.callback(), 0, iid, &object), qb::kErrNoInterface);
    EXPECT_EQ(object, nullptr);
  }
  // Any service answers QueryInterface as the callback does.
  EXPECT_EQ(CallSlot<int32_t>(host.memory(), 0, &qb::kIID_ValueServices, &object), 0);
  EXPECT_EQ(CallSlot<int32_t>(host.memory(), 0, &qb::kIID_ListServices, &object),
            qb::kErrNoInterface);
  EXPECT_EQ(host.accounting().serviceRefs, 1);
  // object was passed to the refused call as well, so it can no longer be used to return the value
  // services' reference. host.service finds the same object without adding a reference.
  CallSlot<uint32_t>(host.service(qb::kIID_ValueServices), 2);
  EXPECT_EQ(host.accounting().serviceRefs, 0);
}

// Application information, the registration cache and Put: what Register
// relies on. Put copies the text; the entry dictionary comes without a
// reference.
TEST(SlotTables, AppInfoCacheAndPut) {
  Host host;
  auto* info = Obtain<qb::IMoaAppInfo>(host, qb::kIID_AppInfoService);
  char buffer[128];
  EXPECT_EQ(CallSlot<int32_t>(info, 3, int32_t{5}, buffer, int32_t{128}), 0);
  EXPECT_STREQ(buffer, "Director");
  host.faults().versionText = "11.5.3";
  // Item 6 is the version text and item 5 the product name. A size of 4 leaves room for three
  // characters and the terminator, so "11.5.3" becomes "11.".
  EXPECT_EQ(info->GetAppInfo(6, buffer, 4), 0);
  EXPECT_STREQ(buffer, "11.") << "cut to the buffer, terminated";
  // The fault picks one item by number: 6 fails while 5 still answers.
  host.faults().failGetAppInfoItem = 6;
  EXPECT_EQ(info->GetAppInfo(6, buffer, 64), hostsim::kErrInjected);
  EXPECT_EQ(info->GetAppInfo(5, buffer, 64), 0);
  // Released before the registration steps, so that the later check for 0 service references also
  // shows that the entry came without one.
  info->Release();

  const qb::Guid classId = qb::ParseGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  void* entry = nullptr;
  ASSERT_EQ(CallSlot<int32_t>(host.registrationCache(), 7, host.xtraDictionary(), &classId,
                              &qb::kIID_IMoaMmXScript, &entry),
            0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(host.registeredClassId(), classId);
  EXPECT_EQ(host.registeredInterfaceId(), qb::kIID_IMoaMmXScript);
  // A writable array, because the test changes it after Put to show that the host's text does not
  // follow.
  char text[] = "line one\n* Name -- x\n";
  EXPECT_EQ(static_cast<qb::IMoaDict*>(entry)->Put(9, text, 0, "msgTable"), 0);
  text[0] = 'X';
  EXPECT_EQ(host.registeredMethodTable(), "line one\n* Name -- x\n") << "Put copies";
  EXPECT_EQ(host.registeredType(), 9);
  EXPECT_EQ(host.accounting().serviceRefs, 0);

  // Put again, now by number as slot 6 and on the entry obtained above, which must happen before
  // entry is overwritten with the marker below.
  host.faults().failPut = true;
  EXPECT_EQ(CallSlot<int32_t>(entry, 6, int32_t{9}, static_cast<const void*>("x"), int32_t{0},
                              "msgTable"),
            hostsim::kErrInjected);
  host.faults().failAddRegistryEntry = true;
  entry = reinterpret_cast<void*>(1);
  EXPECT_EQ(CallSlot<int32_t>(host.registrationCache(), 7, host.xtraDictionary(), &classId,
                              &qb::kIID_IMoaMmXScript, &entry),
            hostsim::kErrInjected);
  EXPECT_EQ(entry, nullptr);
}

}  // namespace
