// The slot tables of the stand-in host's service objects: one function
// pointer per slot, in the host's slot order, each taking the object first.
// The offsets are pinned below, so a slot in the wrong place fails to build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/boundary.h"

namespace hostsim {

using qb::Guid;
using qb::HostValue;

// Slots 0-2 of every interface.
struct UnknownSlots {
  // These three lead each table below, so an object can be reference-counted and queried through
  // UnknownSlots alone, before its actual table is known. The order is that of COM's IUnknown.
  int32_t(QB_CALL* QueryInterface)(void* self, const Guid* iid, void** out);  // 0
  uint32_t(QB_CALL* AddRef)(void* self);                                      // 1
  uint32_t(QB_CALL* Release)(void* self);                                     // 2
};

// A slot the plug-in has no business calling: answers kErrUnusedSlot.
using UnusedSlot = int32_t(QB_CALL*)(void* self);

// The nested UnknownSlots takes exactly three pointers with no padding, so the member after it
// lands on slot 3, just as if the three were written out here. The other tables count on the same
// layout.
struct MemorySlots {
  UnknownSlots unknown;                              // 0-2
  void*(QB_CALL* Alloc)(void* self, uint32_t size);  // 3
  // No size comes with the block, so whoever implements this must be able to free it from the
  // pointer alone.
  void(QB_CALL* Free)(void* self, void* block);      // 4
};

struct ValueSlots {
  UnknownSlots unknown;                                                                 // 0-2
  int32_t(QB_CALL* SymbolFromName)(void* self, const char* name, int32_t* id);          // 3
  int32_t(QB_CALL* SymbolName)(void* self, int32_t id, char* buffer, int32_t size);     // 4
  int32_t(QB_CALL* ValueKind)(void* self, const HostValue* v, int32_t* kind);           // 5
  // An unused slot still takes up one pointer. Without this member ReleaseValue and all after it
  // would move up by one, and a call meant for slot 7 would land on slot 8's function.
  UnusedSlot unused6;                                                                   // 6
  // Takes the handle through a non-const pointer, unlike the readers around it, so an
  // implementation is able to change the caller's copy.
  int32_t(QB_CALL* ReleaseValue)(void* self, HostValue* v);                             // 7
  int32_t(QB_CALL* ValueToInt)(void* self, const HostValue* v, int32_t* out);           // 8
  int32_t(QB_CALL* ValueToSymbolId)(void* self, const HostValue* v, int32_t* id);       // 9
  int32_t(QB_CALL* ValueToDouble)(void* self, const HostValue* v, double* out);         // 10
  int32_t(QB_CALL* StringLength)(void* self, const HostValue* v, int32_t* length);      // 11
  int32_t(QB_CALL* CopyString)(void* self, const HostValue* v, char* buffer, int32_t size);  // 12
  // Hands out a pointer to text where CopyString fills a buffer of the caller's. A borrow is meant
  // to be ended through ReturnString: the value table keeps a count of borrows per payload and a
  // total, and freeing a cell takes its borrows off that total.
  int32_t(QB_CALL* BorrowString)(void* self, const HostValue* v, const char** text);    // 13
  int32_t(QB_CALL* ReturnString)(void* self, const HostValue* v);                       // 14
  UnusedSlot unused15;                                                                  // 15
  UnusedSlot unused16;                                                                  // 16
  // From here on the slots make values: the new handle goes out through the last parameter, which
  // leaves the return value free for a status.
  int32_t(QB_CALL* IntToValue)(void* self, int32_t n, HostValue* out);                  // 17
  int32_t(QB_CALL* SymbolIdToValue)(void* self, int32_t id, HostValue* out);            // 18
  int32_t(QB_CALL* DoubleToValue)(void* self, double d, HostValue* out);                // 19
  int32_t(QB_CALL* MakeString)(void* self, const char* text, HostValue* out);           // 20
  UnusedSlot unused21;                                                                  // 21
  int32_t(QB_CALL* MakePoint)(void* self, int32_t x, int32_t y, HostValue* out);        // 22
  // The order is left, top, right, bottom, the same as in Host::rect, which stores the four as
  // elements 0 to 3.
  int32_t(QB_CALL* MakeRect)(void* self, int32_t l, int32_t t, int32_t r, int32_t b,
                             HostValue* out);                                           // 23
};

struct ListSlots {
  UnknownSlots unknown;                                                                  // 0-2
  int32_t(QB_CALL* NewList)(void* self, HostValue* out);                                 // 3
  int32_t(QB_CALL* ListAppend)(void* self, HostValue* list, const HostValue* v);         // 4
  // There is no out parameter, so the count can only travel in the return value, where the
  // neighbouring slots return their status.
  int32_t(QB_CALL* ListCount)(void* self, const HostValue* list);                        // 5
  int32_t(QB_CALL* ListGetAt)(void* self, const HostValue* list, int32_t i, HostValue* out);  // 6
  int32_t(QB_CALL* ListSetAt)(void* self, HostValue* list, int32_t i, const HostValue* v);    // 7
  int32_t(QB_CALL* NewPropList)(void* self, HostValue* out);                             // 8
  // Key and value arrive in one call, which suits the storage: a property list's payload keeps
  // them as two neighbouring elements, and Host::pairs reads them back two at a time.
  int32_t(QB_CALL* PropListAppend)(void* self, HostValue* list, const HostValue* key,
                                   const HostValue* v);                                  // 9
  UnusedSlot unused10;                                                                   // 10
  UnusedSlot unused11;                                                                   // 11
  int32_t(QB_CALL* PropListKeyAt)(void* self, const HostValue* list, int32_t i,
                                  HostValue* key);                                       // 12
};

// Neither call passes a length, so both sides must hold to the fixed size of 4 bytes. A shorter
// buffer would be overrun without notice.
struct Record4Slots {
  UnknownSlots unknown;                                                          // 0-2
  int32_t(QB_CALL* ValueToBytes4)(void* self, const HostValue* v, uint8_t* out);  // 3
  int32_t(QB_CALL* Bytes4ToValue)(void* self, const uint8_t* in, HostValue* out);  // 4
};

// Two record sizes share this table, with three unused slots between the pairs. As with the 4-byte
// records no length is passed, so the buffer has to match the slot that is called: 16 bytes for
// slots 3 and 4, 64 for slots 8 and 9.
struct WideRecordSlots {
  UnknownSlots unknown;                                                             // 0-2
  int32_t(QB_CALL* ValueToBytes16)(void* self, const HostValue* v, uint8_t* out);   // 3
  int32_t(QB_CALL* Bytes16ToValue)(void* self, const uint8_t* in, HostValue* out);  // 4
  UnusedSlot unused5;                                                               // 5
  UnusedSlot unused6;                                                               // 6
  UnusedSlot unused7;                                                               // 7
  int32_t(QB_CALL* ValueToBytes64)(void* self, const HostValue* v, uint8_t* out);   // 8
  int32_t(QB_CALL* Bytes64ToValue)(void* self, const uint8_t* in, HostValue* out);  // 9
};

struct AppInfoSlots {
  UnknownSlots unknown;                                                         // 0-2
  int32_t(QB_CALL* GetAppInfo)(void* self, int32_t item, char* buffer, int32_t size);  // 3
};

struct CacheSlots {
  UnknownSlots unknown;  // 0-2
  UnusedSlot unused3;    // 3
  UnusedSlot unused4;    // 4
  UnusedSlot unused5;    // 5
  UnusedSlot unused6;    // 6
  // The dictionaries are passed as plain void pointers, so the compiler cannot tell one from
  // another or from any other object. The caller must keep xtraDict, which goes in, apart from
  // entryDict, which comes out.
  int32_t(QB_CALL* AddRegistryEntry)(void* self, void* xtraDict, const Guid* classId,
                                     const Guid* interfaceId, void** entryDict);  // 7
};

struct DictSlots {
  UnknownSlots unknown;  // 0-2
  UnusedSlot unused3;    // 3
  UnusedSlot unused4;    // 4
  UnusedSlot unused5;    // 5
  // The data pointer has no type of its own, so the type number is what tells the receiver how to
  // read it. The key comes last, after the data and its size.
  int32_t(QB_CALL* Put)(void* self, int32_t type, const void* data, int32_t size,
                        const char* key);  // 6
};

// Slot k sits at k pointers from the start of its table.
constexpr size_t SlotOffset(int k) { return static_cast<size_t>(k) * sizeof(void (*)()); }
// Each check fails when a slot is added or removed ahead of the pinned one. For instance, dropping
// unused6 from ValueSlots would put ReleaseValue at slot 6 instead of 7 and stop the build.
static_assert(offsetof(UnknownSlots, Release) == SlotOffset(2));
static_assert(offsetof(MemorySlots, Alloc) == SlotOffset(3));
static_assert(offsetof(MemorySlots, Free) == SlotOffset(4));
static_assert(offsetof(ValueSlots, SymbolFromName) == SlotOffset(3));
static_assert(offsetof(ValueSlots, ReleaseValue) == SlotOffset(7));
static_assert(offsetof(ValueSlots, StringLength) == SlotOffset(11));
static_assert(offsetof(ValueSlots, ReturnString) == SlotOffset(14));
static_assert(offsetof(ValueSlots, IntToValue) == SlotOffset(17));
static_assert(offsetof(ValueSlots, MakeString) == SlotOffset(20));
// With 8-byte pointers slot 23 lies at byte 184, with 4-byte pointers at byte 92. Counting in
// pointers lets the same check hold for both.
static_assert(offsetof(ValueSlots, MakeRect) == SlotOffset(23));
static_assert(offsetof(ListSlots, NewList) == SlotOffset(3));
static_assert(offsetof(ListSlots, NewPropList) == SlotOffset(8));
static_assert(offsetof(ListSlots, PropListKeyAt) == SlotOffset(12));
static_assert(offsetof(Record4Slots, Bytes4ToValue) == SlotOffset(4));
static_assert(offsetof(WideRecordSlots, Bytes16ToValue) == SlotOffset(4));
static_assert(offsetof(WideRecordSlots, ValueToBytes64) == SlotOffset(8));
static_assert(offsetof(WideRecordSlots, Bytes64ToValue) == SlotOffset(9));
static_assert(offsetof(AppInfoSlots, GetAppInfo) == SlotOffset(3));
static_assert(offsetof(CacheSlots, AddRegistryEntry) == SlotOffset(7));
static_assert(offsetof(DictSlots, Put) == SlotOffset(6));
// The size checks also catch a slot appended after the last pinned one. ValueSlots has 3 + 21 = 24
// slots, numbered 0 to 23.
static_assert(sizeof(ValueSlots) == SlotOffset(24));
static_assert(sizeof(ListSlots) == SlotOffset(13));
static_assert(sizeof(WideRecordSlots) == SlotOffset(10));

}  // namespace hostsim
