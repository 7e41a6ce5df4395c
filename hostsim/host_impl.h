// Inside the stand-in host: the value table, the guarded allocator and the
// service objects. Only hostsim/ sources include this; tests use host.h.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/identifiers.h"
#include "hostsim/slots.h"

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

// A value's payload beyond a number: string bytes, record bytes, or the
// elements of a list, point, rect (coordinate values) or property list
// (key, value, key, value, ...).
struct Payload {
  std::string bytes;
  std::vector<HostValue> items;
  int32_t textLength = 0;  // string bytes before the first 0 byte
  int32_t borrows = 0;     // BorrowString without ReturnString
};

// One cell of the value table. A handle names it as word[0] = index + 1,
// word[1] = generation; the generation moves on when the cell is freed, so a
// stale handle never reaches the cell's next value.
struct Cell {
  Kind kind = Kind::kVoid;
  uint32_t refs = 0;       // 0: the cell is free
  uint32_t generation = 1;
  uint32_t nextFree = 0;
  union {
    int32_t integer;
    double number;
    int32_t symbol;
  };
  std::unique_ptr<Payload> payload;
  Cell() : number(0) {}
};

class ValueTable {
 public:
  // A new value of `kind` with one reference; heavy kinds get a payload.
  // Invalidates Cell pointers obtained before.
  HostValue make(Kind kind, uint32_t* index = nullptr);
  // The live cell a non-void handle names, or null.
  Cell* find(const HostValue& v) {
    const uint32_t i = IndexOf(v);
    if (v.word[0] == 0 || i >= cells_.size()) return nullptr;
    Cell& c = cells_[i];
    return c.refs != 0 && c.generation == v.word[1] ? &c : nullptr;
  }
  const Cell* find(const HostValue& v) const { return const_cast<ValueTable*>(this)->find(v); }
  // One more reference (void: nothing). False when not live.
  bool addRef(const HostValue& v) {
    if (qb::IsVoid(v)) return true;
    Cell* c = find(v);
    if (c == nullptr) return false;
    ++c->refs;
    ++refs;
    return true;
  }
  // One reference less; the last one frees the cell and releases what it
  // holds. Void: nothing. False when not live.
  bool release(const HostValue& v) {
    if (qb::IsVoid(v)) return true;
    Cell* top = find(v);
    if (top == nullptr) return false;
    // A reference others share, or a value that holds nothing: no walk.
    if (top->refs > 1 || !top->payload) {
      --refs;
      if (--top->refs == 0) freeCell(*top, IndexOf(v));
      return true;
    }
    releaseLast(IndexOf(v));
    return true;
  }
  // Cells and references that releasing v would free, without doing it.
  void releaseFootprint(const HostValue& v, int64_t* cells, int64_t* refs) const;

  int32_t intern(std::string_view name);
  const std::string* symbolName(int32_t id) const;

  bool keepPayloads = false;  // lean mode: see Host::setLean
  int64_t live = 0;
  int64_t refs = 0;
  int64_t borrowed = 0;

 private:
  static uint32_t IndexOf(const HostValue& v) { return v.word[0] - 1; }
  // Puts a cell whose last reference went on the free list.
  void freeCell(Cell& c, uint32_t i) {
    c.kind = Kind::kVoid;
    if (++c.generation == 0) c.generation = 1;
    c.nextFree = freeHead_;
    freeHead_ = i + 1;
    --live;
  }
  // Drops the last reference on cell i, which holds a payload, and releases
  // what it holds, walking with its own stack.
  void releaseLast(uint32_t i);
  std::unique_ptr<Payload> takePayload();
  void givePayload(std::unique_ptr<Payload> p);
  std::vector<Cell> cells_;
  // Payloads of freed values kept empty for the next heavy value, so that
  // making and releasing many small strings and lists costs no allocation.
  std::vector<std::unique_ptr<Payload>> sparePayloads_;
  uint32_t freeHead_ = 0;  // index + 1 of the first free cell, 0 = none
  std::vector<std::string> symbols_;  // id = position + 1
  std::unordered_map<std::string, int32_t> symbolIds_;
};

// The allocator: every block sits between guard bytes, new memory is filled
// with a garbage pattern and freed memory with another, and the n-th Alloc
// fails on request.
class Allocator {
 public:
  ~Allocator();
  void* alloc(uint32_t size, Faults& faults, Accounting& acc);
  void free(void* block, Accounting& acc);
  int64_t damagedBlocks() const;
  int64_t sizeOf(const void* block) const;

  static constexpr uint8_t kGuardByte = 0xFD;
  static constexpr uint8_t kFreshByte = 0xA5;
  static constexpr uint8_t kFreedByte = 0xDD;
  static constexpr size_t kGuardSize = 16;

  bool fillPatterns = true;
  // Lean mode: blocks are not kept in the table of live blocks (so
  // damagedBlocks, sizeOf and the destructor do not see them); Free knows a
  // block by its head.
  bool tracked = true;

 private:
  std::unordered_map<const void*, uint64_t> live_;
};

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
  Impl();

  Faults faults;
  Accounting acc;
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
