// Inside the stand-in host: the service objects and the host that owns
// them with its value table and allocator. Only hostsim/ sources include
// this; tests use host.h.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "hostsim/allocator.h"
#include "hostsim/host.h"
#include "hostsim/identifiers.h"
#include "hostsim/lean_mode.h"
#include "hostsim/slots.h"
#include "hostsim/value_table.h"

namespace hostsim {

// Host values cross the boundary through pointers of any alignment (a
// converter may write into a file block at any offset), so they are read and
// written bytewise.
inline HostValue LoadValue(const HostValue* p) {
  HostValue v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void StoreOut(T* out, const T& v) {
  std::memcpy(out, &v, sizeof v);
}

// A service object: its first word points to its slot table.
struct ServiceObject {
  const void* table;
  Host::Impl* host;
  Guid iid;
  int64_t refs = 0;  // beyond the host's own
};

// The table at offset 0 of an instance record: the slots first, so that the
// record's first word points at them, then what they need to know.
struct OwnerTable {
  UnknownSlots slots;
  Host::Impl* host;
  int64_t refs = 0;  // references the plug-in holds on the instance
};

struct DictEntry {
  int32_t type;
  std::string data;
};

struct Host::Impl {
  explicit Impl(Policy policy);

  Faults faults;
  Accounting acc;
  std::unique_ptr<LeanMode> lean;  // Policy::kLean only; made first, gone last
  ValueTable values;
  Allocator allocator;

  ServiceObject callback, memory, valueServices, listServices, record4, wideRecords, appInfo,
      cache, xtraDict, entryDict;
  std::map<std::string, DictEntry> entries;  // what Put filed in the registry entry dictionary

  Guid registeredClass{};
  Guid registeredInterface{};
  int64_t registrations = 0;

  ServiceObject* byIid(const Guid& iid);
  void initOwnerTable(OwnerTable* t);

  // Reads a handle the plug-in passed: null for void or a dead one (counted).
  Cell* cellOf(const HostValue* p) {
    const HostValue v = LoadValue(p);
    if (qb::IsVoid(v)) return nullptr;
    Cell* c = values.find(v);
    if (c == nullptr) ++acc.badHandles;
    return c;
  }
};

}  // namespace hostsim
