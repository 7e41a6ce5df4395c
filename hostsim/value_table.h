// The value table behind the 8-byte handles: reference-counted cells, a
// free list through them, and the interned symbols. Under the default
// policy every handle is looked up and checked on every use; a table built
// with a LeanMode lets it take its shortcuts at the marked places.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hostsim/cell.h"
#include "hostsim/lean_mode.h"

namespace hostsim {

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
      if (lean_ != nullptr) lean_->fetchFreeLink(cells_, freeHead_);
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
    const uint32_t i = CellIndex(v);
    if (v.word[0] == 0 || i >= cells_.size()) return nullptr;
    Cell& c = cells_[i];
    // One compare: the tag of a live cell of that generation.
    const uint32_t t = c.tag;
    return (t >> 24) != Cell::kFreeCode && (t & Cell::kGenerationMask) == v.word[1] ? &c : nullptr;
  }
  const Cell* find(const HostValue& v) const { return const_cast<ValueTable*>(this)->find(v); }
  // One more reference on element `at` of `items`, which a live container
  // holds (void: nothing). False when the element is not live: the plug-in
  // released it once more than it obtained it. Lean mode takes the
  // container's word for it and fetches ahead of the walk.
  bool addRefElement(const std::vector<HostValue>& items, size_t at) {
    const HostValue& v = items[at];
    if (lean_ != nullptr) lean_->fetchAheadOfGetAt(cells_, items, at);
    if (qb::IsVoid(v)) return true;
    return addRefTo(lean_ != nullptr ? lean_->trustedElement(cells_, v) : find(v));
  }
  // One more reference (void: nothing). False when not live.
  bool addRef(const HostValue& v) { return qb::IsVoid(v) || addRefTo(find(v)); }
  // Lean mode only: drops one of several references on a live value at
  // once; false, with nothing done, for every other release and always
  // under the default policy (release() then does it all).
  bool releaseShared(const HostValue& v) {
    return lean_ != nullptr && lean_->dropShared(find(v), &refs);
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
      if (--top->refs == 0) freeCell(*top, CellIndex(v));
      return true;
    }
    releaseLast(CellIndex(v));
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
  // One more reference on the live cell `c`; false when there is none.
  bool addRefTo(Cell* c) {
    if (c == nullptr) return false;
    ++c->refs;
    ++refs;
    return true;
  }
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

}  // namespace hostsim
