// Inside the stand-in host: the value table, the guarded allocator and the
// service objects. Only hostsim/ sources include this; tests use host.h.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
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
// (key, value, key, value, ...). A string's fields come first, side by
// side, so that its length, its borrows and a short text share as few cache
// lines as they can.
struct Payload {
  int32_t textLength = 0;  // string bytes before the first 0 byte
  int32_t borrows = 0;     // BorrowString without ReturnString
  std::string bytes;
  std::vector<HostValue> items;
};

// Kinds whose cells own a payload (text, record bytes or elements), as a
// bit per kind code.
inline constexpr uint32_t kHeavyKinds =
    1u << static_cast<int>(Kind::kString) | 1u << static_cast<int>(Kind::kList) |
    1u << static_cast<int>(Kind::kPoint) | 1u << static_cast<int>(Kind::kRect) |
    1u << static_cast<int>(Kind::kPropList) | 1u << static_cast<int>(Kind::kRecord4) |
    1u << static_cast<int>(Kind::kRecord16) | 1u << static_cast<int>(Kind::kRecord64);
inline bool IsHeavyCode(uint32_t code) { return code < 32 && ((kHeavyKinds >> code) & 1u) != 0; }

// Lean mode, for benchmarks: what the host does only to be fast, all in one
// place. A host built with Policy::kLean owns one; the checked host (tests,
// fuzzing, the command) has none, and its allocator and value table then
// fill, track and free everything at once. Lean mode keeps the memory of
// freed small blocks, by size class, and the payloads of freed values, for
// the next Alloc or value that fits them, as a heap's caches do, so that
// making and releasing many small values costs no allocation and reuses
// memory still in the cache; and the value table fetches ahead of its walks.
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

  static constexpr uint32_t kSmallBlock = 256;  // largest size a stash keeps
  static constexpr uint32_t kSizeStep = 16;     // class k holds sizes below 16 * k
  static constexpr uint32_t kSizeClasses = kSmallBlock / kSizeStep + 2;
  static constexpr size_t kStashedPerClass = 64;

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

 private:
  std::vector<uint8_t*> stash_[kSizeClasses];  // freed small blocks by class
  // Last freed first, so the memory handed out again is still in the cache.
  std::vector<Payload*> sparePayloads_;
};

// One cell of the value table, 16 bytes, so that a walk over many values
// reads as few cache lines as it can. A handle names it as word[0] =
// index + 1, word[1] = generation; the generation moves on when the cell is
// freed (24 bits, wrapping past 0 to 1), so a stale handle does not reach the
// cell's next value.
struct Cell {
  static constexpr uint32_t kFreeCode = 0xFF;  // code of a free cell
  static constexpr uint32_t kGenerationMask = 0xFFFFFF;
  // Live: the references (at least 1). Free: index + 1 of the next free
  // cell, 0 = none.
  uint32_t refs;
  // The generation in the low 24 bits, the value's Kind (or kFreeCode) in
  // the high 8, read and written as one word.
  uint32_t tag;
  union {
    int32_t integer;
    double number;
    int32_t symbol;
    Payload* payload;  // heavy kinds: the payload the cell owns; null in a free cell
  };
  Cell() : refs(0), tag(kFreeCode << 24 | 1), payload(nullptr) {}
  uint32_t code() const { return tag >> 24; }
  uint32_t generation() const { return tag & kGenerationMask; }
  Kind kind() const { return static_cast<Kind>(code()); }
  bool free() const { return code() == kFreeCode; }
  bool heavy() const { return IsHeavyCode(code()); }
  void setCode(uint32_t code) { tag = code << 24 | generation(); }
};
static_assert(sizeof(Cell) == 16, "a cell is two words");

class ValueTable {
 public:
  explicit ValueTable(LeanMode* lean) : lean_(lean) {}
  ~ValueTable();
  ValueTable(const ValueTable&) = delete;
  ValueTable& operator=(const ValueTable&) = delete;

  // A new value of `kind` with one reference, its number 0; heavy kinds get
  // an empty payload. Leaves its cell in *made when asked. Invalidates Cell
  // pointers obtained before.
  HostValue make(Kind kind, Cell** made = nullptr) {
    uint32_t i;
    if (freeHead_ != 0) {
      i = freeHead_ - 1;
      freeHead_ = cells_[i].refs;
      // The free list is a chain through the cells: the next link is
      // fetched now.
      if (freeHead_ != 0) fetchAhead(&cells_[freeHead_ - 1]);
    } else {
      i = static_cast<uint32_t>(cells_.size());
      cells_.emplace_back();
    }
    Cell& c = cells_[i];
    c.setCode(static_cast<uint32_t>(kind));
    c.refs = 1;
    if (c.heavy())
      c.payload = takePayload();
    else
      c.number = 0;
    ++live;
    ++refs;
    if (made != nullptr) *made = &c;
    return HostValue{{i + 1, c.generation()}};
  }
  // The live cell a non-void handle names, or null.
  Cell* find(const HostValue& v) {
    const uint32_t i = IndexOf(v);
    if (v.word[0] == 0 || i >= cells_.size()) return nullptr;
    Cell& c = cells_[i];
    // One compare: the tag of a live cell of that generation.
    const uint32_t t = c.tag;
    return (t >> 24) != Cell::kFreeCode && (t & Cell::kGenerationMask) == v.word[1] ? &c : nullptr;
  }
  const Cell* find(const HostValue& v) const { return const_cast<ValueTable*>(this)->find(v); }
  // Lean mode fetches ahead of a walk (any handles; nothing is checked or
  // changed): the payload of `next`, whose cell the call before fetched,
  // and the cell of `after`.
  void fetchAhead(const HostValue& next, const HostValue& after) const {
    if (lean_ == nullptr) return;
    const uint32_t n = IndexOf(next), a = IndexOf(after);
    const size_t size = cells_.size();
    if (n < size && cells_[n].heavy()) __builtin_prefetch(cells_[n].payload);
    if (a < size) __builtin_prefetch(&cells_[a]);
  }
  // Lean mode fetches what a walk will read next.
  void fetchAhead(const void* p) const {
    if (lean_ != nullptr) __builtin_prefetch(p);
  }
  // One more reference on an element of a live container (void: nothing).
  // Such a handle is live by the table's own invariant, so it is not looked
  // up again.
  void addRefElement(const HostValue& v) {
    if (qb::IsVoid(v)) return;
    ++cells_[IndexOf(v)].refs;
    ++refs;
  }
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
    // A reference others share, or a value that holds no others: no walk.
    if (top->refs > 1 || !top->heavy() || top->payload->items.empty()) {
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

  int64_t live = 0;
  int64_t refs = 0;
  int64_t borrowed = 0;

 private:
  static uint32_t IndexOf(const HostValue& v) { return v.word[0] - 1; }
  // Puts a cell whose last reference went on the free list; its payload
  // goes to lean mode, or is deleted.
  void freeCell(Cell& c, uint32_t i) {
    if (c.heavy()) {
      borrowed -= c.payload->borrows;
      recycle(c.payload);
    }
    c.payload = nullptr;
    uint32_t generation = (c.tag + 1) & Cell::kGenerationMask;
    if (generation == 0) generation = 1;
    c.tag = Cell::kFreeCode << 24 | generation;
    c.refs = freeHead_;
    freeHead_ = i + 1;
    --live;
  }
  // Drops the last reference on cell i, whose payload holds elements, and
  // releases what it holds, walking with its own stack.
  void releaseLast(uint32_t i);
  // An empty payload for a new heavy value: one lean mode kept, or a new one.
  Payload* takePayload() {
    Payload* p = lean_ != nullptr ? lean_->takePayload() : nullptr;
    return p != nullptr ? p : new Payload;
  }
  // Takes a payload whose value is gone: kept by lean mode, or deleted.
  void recycle(Payload* p) {
    if (lean_ == nullptr || !lean_->keepPayload(p)) delete p;
  }
  LeanMode* const lean_;  // null: the checked host
  std::vector<Cell> cells_;
  std::vector<uint32_t> walk_;  // releaseLast's stack of cells to visit
  uint32_t freeHead_ = 0;  // index + 1 of the first free cell, 0 = none
  std::vector<std::string> symbols_;  // id = position + 1
  // Looked up by string_view, so interning a known name makes no string.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, int32_t, NameHash, std::equal_to<>> symbolIds_;
};

// The allocator: every block sits between guard bytes, and the n-th Alloc
// fails on request. The checked allocator also fills new memory with a
// garbage pattern and freed memory with another, and knows every live block
// by address. In lean mode it knows a block by its head alone (so
// damagedBlocks sees no block and sizeOf reads the head), fills nothing,
// and hands freed small blocks to LeanMode.
class Allocator {
 public:
  explicit Allocator(LeanMode* lean) : lean_(lean) {}
  ~Allocator();
  void* alloc(uint32_t size, Faults& faults, Accounting& acc);
  void free(void* block, Accounting& acc);
  int64_t damagedBlocks() const;
  int64_t sizeOf(const void* block) const;

  static constexpr uint8_t kGuardByte = 0xFD;
  static constexpr uint8_t kFreshByte = 0xA5;
  static constexpr uint8_t kFreedByte = 0xDD;
  static constexpr size_t kGuardSize = 16;

 private:
  LeanMode* const lean_;  // null: the checked allocator
  std::unordered_map<const void*, uint64_t> live_;  // checked: every live block and its size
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
