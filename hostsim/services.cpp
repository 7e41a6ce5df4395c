// The service objects the stand-in host hands to the plug-in, as slot
// tables filled one slot a line, and the operations behind them. Every
// operation answers a code, defines its outputs on every path where it has
// a place to write, and counts what it hands out.
//
// Choices where the plug-in's side leaves the host free:
// - ValueToInt converts integers, and floats rounded half away from zero
//   when they fit; ValueToDouble converts floats and integers. Other kinds
//   answer kErrWrongKind and write nothing.
// - StringLength, CopyString and BorrowString serve strings only: for other
//   kinds they answer kErrWrongKind with length 0, an empty text and no text.
//   A string's text ends at its first 0 byte.
// - CopyString into a buffer too small copies size - 1 bytes and the
//   terminator (kErrTooSmall without a byte when that fault is set).
// - Symbols are interned case-sensitively; SymbolName cuts to size - 1.
// - ListGetAt and ListSetAt serve lists, points and rects (coordinates are
//   integer or float values); ListGetAt, ListCount and PropListKeyAt serve
//   property lists. Indexes outside 1..count answer kErrBadIndex. An
//   element that is no longer live (released once more than obtained)
//   answers kErrBadValue and void, and is counted as a dead handle.
#include <algorithm>
#include <cmath>
#include <new>

#include "hostsim/host_impl.h"

namespace hostsim {

inline constexpr int32_t kErrTooSmall = static_cast<int32_t>(0x80040016u);

namespace {

using qb::kOk;

Host::Impl& HostOf(void* self) { return *static_cast<ServiceObject*>(self)->host; }
ServiceObject& ObjectOf(void* self) { return *static_cast<ServiceObject*>(self); }

// ---- IMoaUnknown of every service object ----

int32_t QB_CALL ServiceQueryInterface(void* self, const Guid* iid, void** out);

uint32_t QB_CALL ServiceAddRef(void* self) {
  ServiceObject& s = ObjectOf(self);
  ++s.refs;
  ++s.host->acc.serviceRefs;
  return static_cast<uint32_t>(s.refs + 1);
}

uint32_t QB_CALL ServiceRelease(void* self) {
  ServiceObject& s = ObjectOf(self);
  --s.refs;
  --s.host->acc.serviceRefs;
  return static_cast<uint32_t>(s.refs + 1);
}

// Every service answers QueryInterface as the callback does.
int32_t QB_CALL ServiceQueryInterface(void* self, const Guid* iid, void** out) {
  Host::Impl& h = HostOf(self);
  if (out == nullptr) return kErrBadArgument;
  *out = nullptr;
  if (iid == nullptr) return kErrBadArgument;
  for (const Guid& refused : h.faults.refused)
    if (refused == *iid) return qb::kErrNoInterface;
  ServiceObject* s = h.byIid(*iid);
  if (s == nullptr || (s == &h.wideRecords && h.faults.noWideRecords)) return qb::kErrNoInterface;
  ServiceAddRef(s);
  *out = s;
  return kOk;
}

int32_t QB_CALL Unused(void* self) { return kErrUnusedSlot; }

// Runs the body of a service that may run out of memory. A real host
// answers that with a code, so the stand-in host catches its own
// std::bad_alloc: the service answers kErrOutOfMemory with its value output
// (if any) void, and no exception crosses the boundary.
template <class Body>
int32_t OrOutOfMemory(HostValue* out, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    if (out != nullptr) StoreOut(out, qb::kVoidValue);
    return qb::kErrOutOfMemory;
  }
}

// ---- memory services ----

void* QB_CALL MemAlloc(void* self, uint32_t size) {
  Host::Impl& h = HostOf(self);
  try {
    return h.allocator.alloc(size, h.faults, h.acc);
  } catch (const std::bad_alloc&) {
    return nullptr;  // out of memory is no block
  }
}

void QB_CALL MemFree(void* self, void* block) {
  Host::Impl& h = HostOf(self);
  try {
    h.allocator.free(block, h.acc);
  } catch (const std::bad_alloc&) {
    // Only the allocator's own bookkeeping ran out; nothing to answer.
  }
}

const MemorySlots kMemorySlots = {
    {ServiceQueryInterface,  // 0 QueryInterface
     ServiceAddRef,          // 1 AddRef
     ServiceRelease},        // 2 Release
    MemAlloc,                // 3 Alloc
    MemFree,                 // 4 Free
};

// ---- value services ----

// Writes a fresh value, or void when `v` is void, into `out`.
int32_t Answer(HostValue* out, const HostValue& v, int32_t code = kOk) {
  StoreOut(out, v);
  return code;
}

int32_t QB_CALL ValSymbolFromName(void* self, const char* name, int32_t* id) {
  if (name == nullptr || id == nullptr) return kErrBadArgument;
  StoreOut(id, int32_t{0});
  return OrOutOfMemory(nullptr, [&] {
    StoreOut(id, HostOf(self).values.intern(name));
    return kOk;
  });
}

int32_t QB_CALL ValSymbolName(void* self, int32_t id, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return kErrBadArgument;
  const std::string* name = HostOf(self).values.symbolName(id);
  if (name == nullptr) {
    buffer[0] = '\0';
    return qb::kErrNotFound;
  }
  const size_t n = std::min(name->size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, name->data(), n);
  buffer[n] = '\0';
  return kOk;
}

int32_t QB_CALL ValValueKind(void* self, const HostValue* v, int32_t* kind) {
  if (v == nullptr || kind == nullptr) return kErrBadArgument;
  const HostValue value = LoadValue(v);
  if (qb::IsVoid(value)) {
    StoreOut(kind, int32_t{0});
    return kOk;
  }
  Cell* c = HostOf(self).cellOf(v);
  StoreOut(kind, c != nullptr ? static_cast<int32_t>(c->kind()) : int32_t{0});
  return c != nullptr ? kOk : kErrBadValue;
}

// The full release: void, a shared or the last reference, or a value not
// live (counted). Lean mode drops a shared reference before coming here.
[[gnu::noinline]] int32_t ReleaseOther(Host::Impl& h, const HostValue& value) {
  if (h.values.release(value)) return kOk;
  ++h.acc.badReleases;
  return kErrBadValue;
}

int32_t QB_CALL ValReleaseValue(void* self, HostValue* v) {
  Host::Impl& h = HostOf(self);
  if (v == nullptr) return kErrBadArgument;
  const HostValue value = LoadValue(v);
  if (h.values.releaseShared(value)) return kOk;
  return OrOutOfMemory(nullptr, [&] { return ReleaseOther(h, value); });
}

int32_t QB_CALL ValValueToInt(void* self, const HostValue* v, int32_t* out) {
  if (v == nullptr || out == nullptr) return kErrBadArgument;
  Cell* c = HostOf(self).cellOf(v);
  if (c == nullptr) return kErrWrongKind;
  if (c->kind() == Kind::kInteger) {
    StoreOut(out, c->integer);
    return kOk;
  }
  if (c->kind() == Kind::kFloat && std::isfinite(c->number)) {
    const double r = std::round(c->number);
    if (r >= -2147483648.0 && r <= 2147483647.0) {
      StoreOut(out, static_cast<int32_t>(r));
      return kOk;
    }
  }
  return kErrWrongKind;
}

int32_t QB_CALL ValValueToSymbolId(void* self, const HostValue* v, int32_t* id) {
  if (v == nullptr || id == nullptr) return kErrBadArgument;
  Cell* c = HostOf(self).cellOf(v);
  if (c == nullptr || c->kind() != Kind::kSymbol) return kErrWrongKind;
  StoreOut(id, c->symbol);
  return kOk;
}

int32_t QB_CALL ValValueToDouble(void* self, const HostValue* v, double* out) {
  if (v == nullptr || out == nullptr) return kErrBadArgument;
  Cell* c = HostOf(self).cellOf(v);
  if (c == nullptr) return kErrWrongKind;
  if (c->kind() == Kind::kFloat) return StoreOut(out, c->number), kOk;
  if (c->kind() == Kind::kInteger) return StoreOut(out, static_cast<double>(c->integer)), kOk;
  return kErrWrongKind;
}

// The string cell a handle names, or null (counted when not live).
Cell* StringCell(void* self, const HostValue* v) {
  Cell* c = HostOf(self).cellOf(v);
  return c != nullptr && c->kind() == Kind::kString ? c : nullptr;
}

int32_t QB_CALL ValStringLength(void* self, const HostValue* v, int32_t* length) {
  if (v == nullptr || length == nullptr) return kErrBadArgument;
  Cell* c = StringCell(self, v);
  int32_t n = c != nullptr ? c->payload->textLength : 0;
  if (c != nullptr && HostOf(self).faults.lengthCountsEveryByte)
    n = static_cast<int32_t>(c->payload->bytes.size());
  StoreOut(length, n);
  return c != nullptr ? kOk : kErrWrongKind;
}

int32_t QB_CALL ValCopyString(void* self, const HostValue* v, char* buffer, int32_t size) {
  if (v == nullptr || buffer == nullptr || size <= 0) return kErrBadArgument;
  Cell* c = StringCell(self, v);
  if (c == nullptr) {
    buffer[0] = '\0';
    return kErrWrongKind;
  }
  const int64_t length = c->payload->textLength;
  if (length + 1 > size && HostOf(self).faults.copyStringErrorWhenSmall) return kErrTooSmall;
  const size_t n = static_cast<size_t>(std::min<int64_t>(length, int64_t{size} - 1));
  std::memcpy(buffer, c->payload->bytes.data(), n);
  buffer[n] = '\0';
  return kOk;
}

int32_t QB_CALL ValBorrowString(void* self, const HostValue* v, const char** text) {
  if (v == nullptr || text == nullptr) return kErrBadArgument;
  const char* none = nullptr;
  StoreOut(text, none);
  Host::Impl& h = HostOf(self);
  if (h.faults.failBorrowString) return kErrInjected;
  Cell* c = StringCell(self, v);
  if (c == nullptr) return kErrWrongKind;
  ++c->payload->borrows;
  ++h.values.borrowed;
  const char* bytes = c->payload->bytes.c_str();
  StoreOut(text, bytes);
  return kOk;
}

int32_t QB_CALL ValReturnString(void* self, const HostValue* v) {
  if (v == nullptr) return kErrBadArgument;
  Host::Impl& h = HostOf(self);
  Cell* c = StringCell(self, v);
  if (c == nullptr || c->payload->borrows == 0) {
    ++h.acc.strayReturns;
    return qb::kErrNotFound;
  }
  --c->payload->borrows;
  --h.values.borrowed;
  return kOk;
}

// Makes a value of `kind`, lets `fill` write its number or payload into its
// cell, and answers it in `out`. Running out of memory on the way leaves
// no value behind and answers kErrOutOfMemory with `out` void. `fill` must
// make no value (that would move the cell).
template <class Fill>
int32_t MakeAndAnswer(Host::Impl& h, Kind kind, HostValue* out, Fill&& fill) {
  return OrOutOfMemory(out, [&] {
    Cell* c;
    const HostValue v = h.values.make(kind, &c);
    try {
      fill(*c);
    } catch (const std::bad_alloc&) {
      h.values.release(v);
      throw;
    }
    return Answer(out, v);
  });
}

int32_t QB_CALL ValIntToValue(void* self, int32_t n, HostValue* out) {
  if (out == nullptr) return kErrBadArgument;
  return MakeAndAnswer(HostOf(self), Kind::kInteger, out, [&](Cell& c) { c.integer = n; });
}

int32_t QB_CALL ValSymbolIdToValue(void* self, int32_t id, HostValue* out) {
  if (out == nullptr) return kErrBadArgument;
  Host::Impl& h = HostOf(self);
  if (h.values.symbolName(id) == nullptr) return Answer(out, qb::kVoidValue, qb::kErrNotFound);
  return MakeAndAnswer(h, Kind::kSymbol, out, [&](Cell& c) { c.symbol = id; });
}

int32_t QB_CALL ValDoubleToValue(void* self, double d, HostValue* out) {
  if (out == nullptr) return kErrBadArgument;
  return MakeAndAnswer(HostOf(self), Kind::kFloat, out, [&](Cell& c) { c.number = d; });
}

int32_t QB_CALL ValMakeString(void* self, const char* text, HostValue* out) {
  if (out == nullptr) return kErrBadArgument;
  if (text == nullptr) return Answer(out, qb::kVoidValue, kErrBadArgument);
  return MakeAndAnswer(HostOf(self), Kind::kString, out, [&](Cell& c) {
    c.payload->bytes.assign(text);
    c.payload->textLength = static_cast<int32_t>(c.payload->bytes.size());
  });
}

// A point or rect of integer coordinates.
HostValue MakeShape(Host::Impl& h, Kind kind, const int32_t* coords, int count) {
  HostValue items[4];
  for (int i = 0; i < count; ++i) {
    items[i] = h.values.make(Kind::kInteger);
    h.values.find(items[i])->integer = coords[i];
  }
  HostValue v = h.values.make(kind);
  h.values.find(v)->payload->items.assign(items, items + count);
  return v;
}

int32_t QB_CALL ValMakePoint(void* self, int32_t x, int32_t y, HostValue* out) {
  if (out == nullptr) return kErrBadArgument;
  const int32_t c[2] = {x, y};
  return OrOutOfMemory(out, [&] { return Answer(out, MakeShape(HostOf(self), Kind::kPoint, c, 2)); });
}

int32_t QB_CALL ValMakeRect(void* self, int32_t l, int32_t t, int32_t r, int32_t b,
                            HostValue* out) {
  if (out == nullptr) return kErrBadArgument;
  const int32_t c[4] = {l, t, r, b};
  return OrOutOfMemory(out, [&] { return Answer(out, MakeShape(HostOf(self), Kind::kRect, c, 4)); });
}

const ValueSlots kValueSlots = {
    {ServiceQueryInterface,  // 0 QueryInterface
     ServiceAddRef,          // 1 AddRef
     ServiceRelease},        // 2 Release
    ValSymbolFromName,       // 3 SymbolFromName
    ValSymbolName,           // 4 SymbolName
    ValValueKind,            // 5 ValueKind
    Unused,                  // 6
    ValReleaseValue,         // 7 ReleaseValue
    ValValueToInt,           // 8 ValueToInt
    ValValueToSymbolId,      // 9 ValueToSymbolId
    ValValueToDouble,        // 10 ValueToDouble
    ValStringLength,         // 11 StringLength
    ValCopyString,           // 12 CopyString
    ValBorrowString,         // 13 BorrowString
    ValReturnString,         // 14 ReturnString
    Unused,                  // 15
    Unused,                  // 16
    ValIntToValue,           // 17 IntToValue
    ValSymbolIdToValue,      // 18 SymbolIdToValue
    ValDoubleToValue,        // 19 DoubleToValue
    ValMakeString,           // 20 MakeString
    Unused,                  // 21
    ValMakePoint,            // 22 MakePoint
    ValMakeRect,             // 23 MakeRect
};

// ---- list services ----

bool IsSequence(Kind k) { return k == Kind::kList || k == Kind::kPoint || k == Kind::kRect; }

// A new empty list or property list.
int32_t NewContainer(void* self, Kind kind, HostValue* out) {
  if (out == nullptr) return kErrBadArgument;
  return MakeAndAnswer(HostOf(self), kind, out, [](Cell&) {});
}

int32_t QB_CALL ListNewList(void* self, HostValue* out) {
  return NewContainer(self, Kind::kList, out);
}

int32_t QB_CALL ListNewPropList(void* self, HostValue* out) {
  return NewContainer(self, Kind::kPropList, out);
}

// A value the plug-in hands in to be kept: void or live (a dead one counted).
bool Keepable(Host::Impl& h, const HostValue* v) {
  return v != nullptr && (qb::IsVoid(LoadValue(v)) || h.cellOf(v) != nullptr);
}

int32_t QB_CALL ListListAppend(void* self, HostValue* list, const HostValue* v) {
  Host::Impl& h = HostOf(self);
  if (list == nullptr || v == nullptr) return kErrBadArgument;
  Cell* c = h.cellOf(list);
  if (c == nullptr || c->kind() != Kind::kList) return kErrWrongKind;
  if (h.faults.failAppendAt > 0 && --h.faults.failAppendAt == 0) return qb::kErrOutOfMemory;
  const HostValue item = LoadValue(v);
  Cell* kept = nullptr;
  if (!qb::IsVoid(item)) {
    kept = h.cellOf(v);  // a dead handle is counted and refused
    if (kept == nullptr) return kErrBadValue;
  }
  // The reference is taken only once the list has room for it.
  const int32_t grown = OrOutOfMemory(nullptr, [&] {
    c->payload->items.push_back(item);
    return kOk;
  });
  if (grown != kOk) return grown;
  if (kept != nullptr) {
    ++kept->refs;
    ++h.values.refs;
  }
  return kOk;
}

int32_t QB_CALL ListListCount(void* self, const HostValue* list) {
  if (list == nullptr) return 0;
  Cell* c = HostOf(self).cellOf(list);
  if (c == nullptr) return 0;
  if (IsSequence(c->kind())) return static_cast<int32_t>(c->payload->items.size());
  if (c->kind() == Kind::kPropList) return static_cast<int32_t>(c->payload->items.size() / 2);
  return 0;
}

// Position in `items` of element `index` (from 1) of a sequence, or of the
// value (keys = false) or key of pair `index` of a property list; -1 outside.
int64_t Position(const Cell& c, int32_t index, bool key) {
  const int64_t n = static_cast<int64_t>(c.payload->items.size());
  if (c.kind() == Kind::kPropList) {
    if (index < 1 || index > n / 2) return -1;
    return 2 * (int64_t{index} - 1) + (key ? 0 : 1);
  }
  if (index < 1 || index > n) return -1;
  return int64_t{index} - 1;
}

// Answers a new reference on element `at` of a live container's `items`.
// An element that is no longer live (the plug-in released it once more
// than it obtained it) is counted as a dead handle and answers void.
int32_t AnswerElement(Host::Impl& h, const std::vector<HostValue>& items, size_t at,
                      HostValue* out) {
  if (!h.values.addRefElement(items, at)) {
    ++h.acc.badHandles;
    return Answer(out, qb::kVoidValue, kErrBadValue);
  }
  return Answer(out, items[at]);
}

int32_t QB_CALL ListListGetAt(void* self, const HostValue* list, int32_t index, HostValue* out) {
  Host::Impl& h = HostOf(self);
  if (out == nullptr) return kErrBadArgument;
  if (list == nullptr) return Answer(out, qb::kVoidValue, kErrBadArgument);
  if (h.faults.failListGetAt || (h.faults.failListGetAtIndex != 0 &&
                                 h.faults.failListGetAtIndex == index))
    return Answer(out, qb::kVoidValue, kErrInjected);
  Cell* c = h.cellOf(list);
  if (c == nullptr || !(IsSequence(c->kind()) || c->kind() == Kind::kPropList))
    return Answer(out, qb::kVoidValue, kErrWrongKind);
  const int64_t at = Position(*c, index, false);
  if (at < 0) return Answer(out, qb::kVoidValue, kErrBadIndex);
  return AnswerElement(h, c->payload->items, static_cast<size_t>(at), out);
}

int32_t QB_CALL ListListSetAt(void* self, HostValue* list, int32_t index, const HostValue* v) {
  Host::Impl& h = HostOf(self);
  if (list == nullptr || v == nullptr) return kErrBadArgument;
  Cell* c = h.cellOf(list);
  if (c == nullptr || !IsSequence(c->kind())) return kErrWrongKind;
  if (!Keepable(h, v)) return kErrBadValue;
  const HostValue item = LoadValue(v);
  if (c->kind() != Kind::kList) {
    const Cell* coordinate = h.values.find(item);
    if (coordinate == nullptr ||
        (coordinate->kind() != Kind::kInteger && coordinate->kind() != Kind::kFloat))
      return kErrWrongKind;
  }
  const int64_t at = Position(*c, index, false);
  if (at < 0) return kErrBadIndex;
  HostValue& slot = c->payload->items[static_cast<size_t>(at)];
  const HostValue old = slot;
  h.values.addRef(item);
  slot = item;
  h.values.release(old);  // last: it may free the list's own cell
  return kOk;
}

int32_t QB_CALL ListPropListAppend(void* self, HostValue* list, const HostValue* key,
                                   const HostValue* v) {
  Host::Impl& h = HostOf(self);
  if (list == nullptr || key == nullptr || v == nullptr) return kErrBadArgument;
  Cell* c = h.cellOf(list);
  if (c == nullptr || c->kind() != Kind::kPropList) return kErrWrongKind;
  if (!Keepable(h, key) || !Keepable(h, v)) return kErrBadValue;
  if (h.faults.failAppendAt > 0 && --h.faults.failAppendAt == 0) return qb::kErrOutOfMemory;
  const HostValue k = LoadValue(key), value = LoadValue(v);
  std::vector<HostValue>& items = c->payload->items;
  // Room for the pair first, so that running out of memory changes nothing.
  const int32_t grown = OrOutOfMemory(nullptr, [&] {
    if (items.size() + 2 > items.capacity())
      items.reserve(std::max<size_t>(2 * items.capacity(), items.size() + 2));
    return kOk;
  });
  if (grown != kOk) return grown;
  h.values.addRef(k);
  h.values.addRef(value);
  items.push_back(k);
  items.push_back(value);
  return kOk;
}

int32_t QB_CALL ListPropListKeyAt(void* self, const HostValue* list, int32_t index,
                                  HostValue* key) {
  Host::Impl& h = HostOf(self);
  if (key == nullptr) return kErrBadArgument;
  if (list == nullptr) return Answer(key, qb::kVoidValue, kErrBadArgument);
  if (h.faults.failPropListKeyAt || (h.faults.failPropListKeyAtIndex != 0 &&
                                     h.faults.failPropListKeyAtIndex == index))
    return Answer(key, qb::kVoidValue, kErrInjected);
  Cell* c = h.cellOf(list);
  if (c == nullptr || c->kind() != Kind::kPropList) return Answer(key, qb::kVoidValue, kErrWrongKind);
  const int64_t at = Position(*c, index, true);
  if (at < 0) return Answer(key, qb::kVoidValue, kErrBadIndex);
  return AnswerElement(h, c->payload->items, static_cast<size_t>(at), key);
}

const ListSlots kListSlots = {
    {ServiceQueryInterface,  // 0 QueryInterface
     ServiceAddRef,          // 1 AddRef
     ServiceRelease},        // 2 Release
    ListNewList,             // 3 NewList
    ListListAppend,          // 4 ListAppend
    ListListCount,           // 5 ListCount
    ListListGetAt,           // 6 ListGetAt
    ListListSetAt,           // 7 ListSetAt
    ListNewPropList,         // 8 NewPropList
    ListPropListAppend,      // 9 PropListAppend
    Unused,                  // 10
    Unused,                  // 11
    ListPropListKeyAt,       // 12 PropListKeyAt
};

// ---- record services ----

template <Kind kKind, size_t kSize>
int32_t QB_CALL RecordToBytes(void* self, const HostValue* v, uint8_t* out) {
  if (v == nullptr || out == nullptr) return kErrBadArgument;
  Cell* c = HostOf(self).cellOf(v);
  if (c == nullptr || c->kind() != kKind) return kErrWrongKind;
  std::memcpy(out, c->payload->bytes.data(), kSize);
  return kOk;
}

template <Kind kKind, size_t kSize>
int32_t QB_CALL BytesToRecord(void* self, const uint8_t* in, HostValue* out) {
  if (out == nullptr) return kErrBadArgument;
  if (in == nullptr) return Answer(out, qb::kVoidValue, kErrBadArgument);
  return MakeAndAnswer(HostOf(self), kKind, out, [&](Cell& c) {
    c.payload->bytes.assign(reinterpret_cast<const char*>(in), kSize);
  });
}

const Record4Slots kRecord4Slots = {
    {ServiceQueryInterface,              // 0 QueryInterface
     ServiceAddRef,                      // 1 AddRef
     ServiceRelease},                    // 2 Release
    RecordToBytes<Kind::kRecord4, 4>,    // 3 ValueToBytes4
    BytesToRecord<Kind::kRecord4, 4>,    // 4 Bytes4ToValue
};

const WideRecordSlots kWideRecordSlots = {
    {ServiceQueryInterface,               // 0 QueryInterface
     ServiceAddRef,                       // 1 AddRef
     ServiceRelease},                     // 2 Release
    RecordToBytes<Kind::kRecord16, 16>,   // 3 ValueToBytes16
    BytesToRecord<Kind::kRecord16, 16>,   // 4 Bytes16ToValue
    Unused,                               // 5
    Unused,                               // 6
    Unused,                               // 7
    RecordToBytes<Kind::kRecord64, 64>,   // 8 ValueToBytes64
    BytesToRecord<Kind::kRecord64, 64>,   // 9 Bytes64ToValue
};

// ---- application information ----

int32_t QB_CALL AppGetAppInfo(void* self, int32_t item, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return kErrBadArgument;
  buffer[0] = '\0';
  const Faults& f = HostOf(self).faults;
  if (f.failGetAppInfo || (f.failGetAppInfoItem != 0 && f.failGetAppInfoItem == item))
    return kErrInjected;
  const std::string* text = item == 5 ? &f.productName : item == 6 ? &f.versionText : nullptr;
  if (text == nullptr) return qb::kErrNotFound;
  const size_t n = std::min(text->size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text->data(), n);
  buffer[n] = '\0';
  return kOk;
}

const AppInfoSlots kAppInfoSlots = {
    {ServiceQueryInterface,  // 0 QueryInterface
     ServiceAddRef,          // 1 AddRef
     ServiceRelease},        // 2 Release
    AppGetAppInfo,           // 3 GetAppInfo
};

// ---- registration cache and dictionaries ----

// The registry entry dictionary is handed out without a reference: the
// plug-in does not release it.
int32_t QB_CALL CacheAddRegistryEntry(void* self, void* xtraDict, const Guid* classId,
                                      const Guid* interfaceId, void** entryDict) {
  Host::Impl& h = HostOf(self);
  if (entryDict == nullptr) return kErrBadArgument;
  *entryDict = nullptr;
  if (xtraDict != &h.xtraDict || classId == nullptr || interfaceId == nullptr)
    return kErrBadArgument;
  if (h.faults.failAddRegistryEntry) return kErrInjected;
  h.registeredClass = *classId;
  h.registeredInterface = *interfaceId;
  *entryDict = &h.entryDict;
  return kOk;
}

const CacheSlots kCacheSlots = {
    {ServiceQueryInterface,  // 0 QueryInterface
     ServiceAddRef,          // 1 AddRef
     ServiceRelease},        // 2 Release
    Unused,                  // 3
    Unused,                  // 4
    Unused,                  // 5
    Unused,                  // 6
    CacheAddRegistryEntry,   // 7 AddRegistryEntry
};

// Put copies the data: a text (type 9) up to its terminator, anything else
// `size` bytes. Only the registry entry dictionary keeps what it is given.
int32_t QB_CALL DictPut(void* self, int32_t type, const void* data, int32_t size,
                        const char* key) {
  Host::Impl& h = HostOf(self);
  if (data == nullptr || key == nullptr || size < 0) return kErrBadArgument;
  if (h.faults.failPut) return kErrInjected;
  return OrOutOfMemory(nullptr, [&] {
    DictEntry entry{type, type == 9 ? std::string(static_cast<const char*>(data))
                                    : std::string(static_cast<const char*>(data),
                                                  static_cast<size_t>(size))};
    if (self == &h.entryDict) {
      h.entries[key] = std::move(entry);
      if (std::strcmp(key, "msgTable") == 0) ++h.registrations;
    }
    return kOk;
  });
}

const DictSlots kDictSlots = {
    {ServiceQueryInterface,  // 0 QueryInterface
     ServiceAddRef,          // 1 AddRef
     ServiceRelease},        // 2 Release
    Unused,                  // 3
    Unused,                  // 4
    Unused,                  // 5
    DictPut,                 // 6 Put
};

// ---- the host callback and the instance's own table ----

const UnknownSlots kCallbackSlots = {
    ServiceQueryInterface,  // 0 QueryInterface
    ServiceAddRef,          // 1 AddRef
    ServiceRelease,         // 2 Release
};

OwnerTable& OwnerOf(void* instance) { return **static_cast<OwnerTable**>(instance); }

int32_t QB_CALL OwnerQueryInterface(void* self, const Guid* iid, void** out) {
  return ServiceQueryInterface(&OwnerOf(self).host->callback, iid, out);
}

uint32_t QB_CALL OwnerAddRef(void* self) {
  OwnerTable& t = OwnerOf(self);
  return static_cast<uint32_t>(++t.refs + 1);
}

uint32_t QB_CALL OwnerRelease(void* self) {
  OwnerTable& t = OwnerOf(self);
  return static_cast<uint32_t>(--t.refs + 1);
}

}  // namespace

// ---- Host::Impl ----

Host::Impl::Impl(Policy policy)
    : lean(policy == Policy::kLean ? std::make_unique<LeanMode>() : nullptr),
      values(lean.get()),
      allocator(lean.get()),
      callback{&kCallbackSlots, this, kIidUnknown},
      memory{&kMemorySlots, this, kIidMemory},
      valueServices{&kValueSlots, this, kIidValues},
      listServices{&kListSlots, this, kIidLists},
      record4{&kRecord4Slots, this, kIidRecord4},
      wideRecords{&kWideRecordSlots, this, kIidWideRecords},
      appInfo{&kAppInfoSlots, this, kIidAppInfo},
      cache{&kCacheSlots, this, Guid{}},
      xtraDict{&kDictSlots, this, Guid{}},
      entryDict{&kDictSlots, this, Guid{}} {}

ServiceObject* Host::Impl::byIid(const Guid& iid) {
  for (ServiceObject* s : {&callback, &memory, &valueServices, &listServices, &record4,
                           &wideRecords, &appInfo})
    if (s->iid == iid) return s;
  return nullptr;
}

void Host::Impl::initOwnerTable(OwnerTable* t) {
  t->slots = UnknownSlots{
      OwnerQueryInterface,  // 0 QueryInterface: the callback's answer
      OwnerAddRef,          // 1 AddRef
      OwnerRelease,         // 2 Release
  };
  t->host = this;
  t->refs = 0;
}

// ---- Host: services and accounting ----

Host::Host(Policy policy) : impl_(std::make_unique<Impl>(policy)) {}
Host::~Host() = default;

Faults& Host::faults() { return impl_->faults; }

int64_t Host::blockSize(const void* block) const { return impl_->allocator.sizeOf(block); }

void* Host::callback() { return &impl_->callback; }
void* Host::memory() { return &impl_->memory; }
void* Host::registrationCache() { return &impl_->cache; }
void* Host::xtraDictionary() { return &impl_->xtraDict; }
void* Host::service(const Guid& iid) { return impl_->byIid(iid); }

int64_t Host::serviceRefs(const Guid& iid) const {
  const ServiceObject* s = const_cast<Impl&>(*impl_).byIid(iid);
  return s != nullptr ? s->refs : 0;
}

const std::string& Host::registeredMethodTable() const {
  static const std::string kNone;
  auto it = impl_->entries.find("msgTable");
  return it != impl_->entries.end() ? it->second.data : kNone;
}

int32_t Host::registeredType() const {
  auto it = impl_->entries.find("msgTable");
  return it != impl_->entries.end() ? it->second.type : -1;
}

const Guid& Host::registeredClassId() const { return impl_->registeredClass; }
const Guid& Host::registeredInterfaceId() const { return impl_->registeredInterface; }
int64_t Host::registrations() const { return impl_->registrations; }

}  // namespace hostsim
