// The value table behind the 8-byte handles, and the Host operations that
// make and read values for tests. Releases and footprints walk with their
// own stack, so deep nesting costs no call depth.
#include <cmath>
#include <unordered_set>

#include "hostsim/host_impl.h"

namespace hostsim {

namespace {

// A result of 0 means the kind is not a record, and Host::record and Host::bytes use it as that
// test. A new record kind must be added here or both will turn it away.
size_t RecordSize(Kind k) {
  return k == Kind::kRecord4 ? 4 : k == Kind::kRecord16 ? 16 : k == Kind::kRecord64 ? 64 : 0;
}

}  // namespace

// Elements are not released one by one. Every cell sits in cells_, so one pass reaches every
// payload whatever counts remain, even in values that hold each other. freeCell() nulls the
// payload pointer, so a freed cell has nothing left to delete.
ValueTable::~ValueTable() {
  for (Cell& c : cells_)
    if (c.heavy()) delete c.payload;
}

// Called by release() once it has seen that this is the last reference. Each entry on the stack
// stands for one reference to drop, not for one cell, so a cell held twice is pushed twice.
void ValueTable::releaseLast(uint32_t top) {
  // The walk's stack keeps its room from one release to the next.
  std::vector<uint32_t>& pending = walk_;
  pending.clear();
  pending.push_back(top);
  while (!pending.empty()) {
    const uint32_t i = pending.back();
    pending.pop_back();
    if (lean_ != nullptr) lean_->fetchAheadOfRelease(cells_, pending);
    Cell& c = cells_[i];
    // The table's total falls for each entry, even when the cell itself lives on.
    --refs;
    // Someone else still holds the cell, so its elements stay untouched. For a list [x, x] where x
    // has 2 references, the first visit to x stops here at 1 and the second frees it.
    if (--c.refs != 0) continue;
    // The elements must be pushed before freeCell(), which gives the payload away or deletes it.
    if (c.heavy())
      for (const HostValue& item : c.payload->items)
        if (!qb::IsVoid(item)) pending.push_back(CellIndex(item));
    freeCell(c, i);
  }
}

// Counts, per cell touched, the references the walk has taken away.
void ValueTable::releaseFootprint(const HostValue& v, int64_t* cells, int64_t* refsOut) const {
  *cells = 0;
  *refsOut = 0;
  if (qb::IsVoid(v) || find(v) == nullptr) return;
  // Stands in for the real counts, which a const walk must not change. A cell not met before
  // starts at 0.
  std::unordered_map<uint32_t, uint32_t> taken;
  std::vector<uint32_t> pending{CellIndex(v)};
  while (!pending.empty()) {
    const uint32_t i = pending.back();
    pending.pop_back();
    ++*refsOut;
    const Cell& c = cells_[i];
    // Equality is reached once per cell, so its elements are pushed once. Take a list [x, x] with
    // one reference: if x has 2, the result is 2 cells and 3 references. If x has 3, it survives,
    // and the result is 1 cell and 3 references.
    if (++taken[i] != c.refs) continue;
    ++*cells;
    if (c.heavy())
      for (const HostValue& item : c.payload->items)
        if (!qb::IsVoid(item)) pending.push_back(CellIndex(item));
  }
}

// The name is kept twice: in symbols_ to get from id to name, and in symbolIds_ to get from name
// to id. Names are not removed, so an id stays valid as long as the table.
int32_t ValueTable::intern(std::string_view name) {
  auto it = symbolIds_.find(name);
  if (it != symbolIds_.end()) return it->second;
  symbols_.emplace_back(name);
  // Taken after the append, so the first name gets id 1 and 0 is no symbol's id.
  const int32_t id = static_cast<int32_t>(symbols_.size());
  symbolIds_.emplace(std::string(name), id);
  return id;
}

// The pointer goes into symbols_, so interning a new name may move the strings and leave it
// dangling. Copy the name if it has to last.
const std::string* ValueTable::symbolName(int32_t id) const {
  if (id < 1 || static_cast<size_t>(id) > symbols_.size()) return nullptr;
  return &symbols_[static_cast<size_t>(id) - 1];
}

// ---- Host: making values ----

HostValue Host::integer(int32_t v) {
  HostValue h = impl_->values.make(Kind::kInteger);
  // The handle was made on the line before, so find() cannot return null here. The other makers
  // rely on this too.
  impl_->values.find(h)->integer = v;
  return h;
}

HostValue Host::floating(double v) {
  HostValue h = impl_->values.make(Kind::kFloat);
  impl_->values.find(h)->number = v;
  return h;
}

HostValue Host::string(std::string_view bytes) {
  HostValue h = impl_->values.make(Kind::kString);
  Payload& p = *impl_->values.find(h)->payload;
  p.bytes.assign(bytes.data(), bytes.size());
  // Stops at the first zero byte, while bytes keeps everything: for the five bytes a, b, zero, c,
  // d the payload holds 5 bytes and textLength is 2.
  p.textLength = static_cast<int32_t>(std::strlen(p.bytes.c_str()));
  return h;
}

// Each call makes a new cell, even for a known name. Two symbols of one name share the id, and
// equal() compares that.
HostValue Host::symbol(std::string_view name) {
  const int32_t id = impl_->values.intern(name);
  HostValue h = impl_->values.make(Kind::kSymbol);
  impl_->values.find(h)->symbol = id;
  return h;
}

int32_t Host::symbolId(std::string_view name) { return impl_->values.intern(name); }

// append() takes a reference of its own on each item, so the caller still has to release the ones
// it passed in. Items that are not live are skipped, which can make the list shorter than the
// vector, while void items are kept.
HostValue Host::list(const std::vector<HostValue>& items) {
  HostValue h = impl_->values.make(Kind::kList);
  for (const HostValue& item : items) append(h, item);
  return h;
}

HostValue Host::propList(const std::vector<std::pair<HostValue, HostValue>>& pairs) {
  HostValue h = impl_->values.make(Kind::kPropList);
  for (const auto& [key, value] : pairs) appendPair(h, key, value);
  return h;
}

HostValue Host::point(int32_t x, int32_t y) {
  // The coordinates are held as handles, since the make() below may move the cells. Each starts
  // with one reference, which passes to the point without an addRef(), so releasing the point
  // frees all three cells.
  HostValue cx = integer(x), cy = integer(y);
  HostValue h = impl_->values.make(Kind::kPoint);
  impl_->values.find(h)->payload->items = {cx, cy};  // the point takes these references
  return h;
}

HostValue Host::rect(int32_t l, int32_t t, int32_t r, int32_t b) {
  HostValue c[4] = {integer(l), integer(t), integer(r), integer(b)};
  HostValue h = impl_->values.make(Kind::kRect);
  impl_->values.find(h)->payload->items.assign(c, c + 4);
  return h;
}

// Two coordinates give a point and four a rect. Unlike point() and rect(), this shares the
// caller's values: it adds a reference to each, and the caller keeps its own.
HostValue Host::pointOf(const std::vector<HostValue>& coordinates) {
  if (coordinates.size() != 2 && coordinates.size() != 4) return qb::kVoidValue;
  for (const HostValue& c : coordinates) {
    const Kind k = kind(c);
    // kind() reports a dead handle as void, so this turns those away as well, and the addRef()
    // calls below cannot fail. Nothing has been made yet, so returning here leaks nothing.
    if (k != Kind::kInteger && k != Kind::kFloat) return qb::kVoidValue;
  }
  HostValue h = impl_->values.make(coordinates.size() == 2 ? Kind::kPoint : Kind::kRect);
  for (const HostValue& c : coordinates) impl_->values.addRef(c);
  impl_->values.find(h)->payload->items = coordinates;
  return h;
}

HostValue Host::record(Kind k, std::string_view bytes) {
  // The test for 0 is needed on its own: with a kind that is no record and empty bytes, the sizes
  // would match as 0 and 0.
  if (RecordSize(k) == 0 || bytes.size() != RecordSize(k)) return qb::kVoidValue;
  HostValue h = impl_->values.make(k);
  impl_->values.find(h)->payload->bytes.assign(bytes.data(), bytes.size());
  return h;
}

HostValue Host::opaque() { return impl_->values.make(Kind::kOpaque); }

// Returns the same handle, not a copy of the value. Both holders must release it, once each.
HostValue Host::share(const HostValue& v) {
  return impl_->values.addRef(v) ? v : qb::kVoidValue;
}

void Host::append(HostValue list, HostValue item) {
  Cell* c = impl_->values.find(list);
  // addRef() comes last so that a reference is taken only once the list is known to be good. It
  // makes no cell, so c stays valid.
  if (c == nullptr || c->kind() != Kind::kList || !impl_->values.addRef(item)) return;
  c->payload->items.push_back(item);
}

void Host::appendPair(HostValue propList, HostValue key, HostValue value) {
  Cell* c = impl_->values.find(propList);
  // Both are checked before either is referenced. Otherwise a dead value would leave the key with
  // a reference nobody holds.
  if (c == nullptr || c->kind() != Kind::kPropList || !live(key) || !live(value)) return;
  impl_->values.addRef(key);
  impl_->values.addRef(value);
  c->payload->items.push_back(key);
  c->payload->items.push_back(value);
}

void Host::clear(HostValue list) {
  Cell* c = impl_->values.find(list);
  if (c == nullptr || (c->kind() != Kind::kList && c->kind() != Kind::kPropList)) return;
  // Emptying the list first matters when it holds itself: a release below may then drop its last
  // reference, and it must not release the same items a second time.
  std::vector<HostValue> items;
  items.swap(c->payload->items);  // c may be freed by the releases below
  for (const HostValue& item : items) impl_->values.release(item);
}

void Host::release(HostValue& v) {
  // A handle that is not live is counted instead of stopping the test. Setting v to void makes a
  // second release through the same variable do nothing, but other copies of the handle are
  // unchanged.
  if (!impl_->values.release(v)) ++impl_->acc.badReleases;
  v = qb::kVoidValue;
}

// ---- Host: reading values ----

Kind Host::kind(const HostValue& v) const {
  const Cell* c = impl_->values.find(v);
  // Void and dead handles look the same here; live() tells them apart.
  return c != nullptr ? c->kind() : Kind::kVoid;
}

bool Host::live(const HostValue& v) const {
  return qb::IsVoid(v) || impl_->values.find(v) != nullptr;
}

int32_t Host::toInt(const HostValue& v) const {
  const Cell* c = impl_->values.find(v);
  if (c == nullptr) return 0;
  if (c->kind() == Kind::kInteger) return c->integer;
  // The cast is undefined for values outside int32_t, hence the strict bound, which also turns
  // -2147483648.0 into 0. Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (c->kind() == Kind::kFloat && std::isfinite(c->number) && std::fabs(c->number) < 2147483648.0)
    return static_cast<int32_t>(c->number);
  return 0;
}

double Host::toDouble(const HostValue& v) const {
  const Cell* c = impl_->values.find(v);
  if (c == nullptr) return 0;
  if (c->kind() == Kind::kFloat) return c->number;
  if (c->kind() == Kind::kInteger) return c->integer;
  return 0;
}

std::string Host::text(const HostValue& v) const {
  const Cell* c = impl_->values.find(v);
  if (c == nullptr) return {};
  // Gives all the bytes, including any after a zero byte.
  if (c->kind() == Kind::kString) return c->payload->bytes;
  if (c->kind() == Kind::kSymbol) {
    const std::string* name = impl_->values.symbolName(c->symbol);
    return name != nullptr ? *name : std::string();
  }
  return {};
}

// The handles come without references of their own, so they are good only while the container, or
// someone else, holds the elements. A property list gives an empty result here; pairs() reads
// those.
std::vector<HostValue> Host::items(const HostValue& v) const {
  const Cell* c = impl_->values.find(v);
  if (c == nullptr || !(c->kind() == Kind::kList || c->kind() == Kind::kPoint || c->kind() == Kind::kRect))
    return {};
  return c->payload->items;
}

std::vector<std::pair<HostValue, HostValue>> Host::pairs(const HostValue& v) const {
  std::vector<std::pair<HostValue, HostValue>> out;
  const Cell* c = impl_->values.find(v);
  if (c == nullptr || c->kind() != Kind::kPropList) return out;
  const auto& items = c->payload->items;
  out.reserve(items.size() / 2);
  // Keys sit at even positions with their values right after, as appendPair() stored them.
  for (size_t i = 0; i + 1 < items.size(); i += 2) out.emplace_back(items[i], items[i + 1]);
  return out;
}

std::string Host::bytes(const HostValue& v) const {
  const Cell* c = impl_->values.find(v);
  if (c == nullptr || RecordSize(c->kind()) == 0) return {};
  return c->payload->bytes;
}

int64_t Host::refCount(const HostValue& v) const {
  const Cell* c = impl_->values.find(v);
  return c != nullptr ? c->refs : 0;
}

// Deep equality by value. Containers compared once per pair of cells: a pair
// met again is taken as equal, which makes cyclic values terminate.
bool Host::equal(const HostValue& a, const HostValue& b) const {
  std::unordered_set<uint64_t> assumed;
  std::vector<std::pair<HostValue, HostValue>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // Identical live handles need no further look. This is also what makes an opaque value equal
    // to itself, since the switch below rejects opaque cells. Void passes too, as live() accepts
    // it.
    if (std::memcmp(&x, &y, sizeof x) == 0 && live(x)) continue;
    const Cell* cx = impl_->values.find(x);
    const Cell* cy = impl_->values.find(y);
    if (cx == nullptr || cy == nullptr) {
      if ((cx == nullptr) != (cy == nullptr)) return false;
      continue;  // both void (or both dead)
    }
    // No conversion between kinds: integer 1 and float 1.0 are unequal.
    if (cx->kind() != cy->kind()) return false;
    switch (cx->kind()) {
      case Kind::kInteger:
        if (cx->integer != cy->integer) return false;
        break;
      case Kind::kFloat:
        // The comparison by value makes 0.0 equal to -0.0, and the one by bytes makes two NaNs
        // with the same bits equal.
        if (!(cx->number == cy->number) &&
            std::memcmp(&cx->number, &cy->number, sizeof(double)) != 0)
          return false;
        break;
      case Kind::kSymbol:
        if (cx->symbol != cy->symbol) return false;
        break;
      case Kind::kString: case Kind::kRecord4: case Kind::kRecord16: case Kind::kRecord64:
        if (cx->payload->bytes != cy->payload->bytes) return false;
        break;
      case Kind::kList: case Kind::kPoint: case Kind::kRect: case Kind::kPropList: {
        // Puts the first word of x in the high half and that of y in the low half, so the pair (3,
        // 5) differs from (5, 3). The generations can be left out because nothing is freed during
        // the walk.
        const uint64_t key = (uint64_t{x.word[0]} << 32) | y.word[0];
        // Assuming equality is sound because any difference found elsewhere makes the whole answer
        // false.
        if (!assumed.insert(key).second) break;
        const auto& ix = cx->payload->items;
        const auto& iy = cy->payload->items;
        if (ix.size() != iy.size()) return false;
        // Pushed from the back so that the first elements are compared first. Positions count, so
        // property lists with the same pairs in another order are unequal.
        for (size_t i = ix.size(); i-- > 0;) pending.emplace_back(ix[i], iy[i]);
        break;
      }
      case Kind::kOpaque:
        return false;  // opaque values are equal only to themselves
      default:
        break;
    }
  }
  return true;
}

}  // namespace hostsim
