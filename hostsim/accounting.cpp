// The host's accounting as its harnesses read it: the counts, the misuse
// they record, what is still held, and the check around one call into the
// plug-in. Every test harness and fuzz target asks these, so a kind of
// misuse added here is checked everywhere at once.
#include <unordered_set>

#include "hostsim/host_impl.h"

namespace hostsim {

namespace {

// A count and what it says, as a line.
std::string Line(const char* what, int64_t count) {
  return std::string(what) + " (" + std::to_string(count) + ")";
}

// Pairs a counter with its text through a pointer to member, so one loop can read the same field
// from two snapshots. Lines come out in table order, and a counter without a row here is never
// reported as misuse.
struct MisuseKind {
  int64_t Accounting::*count;
  const char* what;
};
constexpr MisuseKind kMisuseKinds[] = {
    {&Accounting::strayReturns, "ReturnString of a value with no borrow outstanding"},
    {&Accounting::badReleases, "ReleaseValue of a value that is not live"},
    {&Accounting::badFrees, "Free of something that is not a live block"},
    {&Accounting::badHandles, "an operation given a value that is not live"},
    {&Accounting::guardFaults, "a block freed with its guard bytes overwritten"},
    {&Accounting::borrowedTexts, "texts borrowed and not given back"},
};

}  // namespace

// Comparing with a default Accounting, whose counts are all 0, turns the difference into the
// totals so far.
std::vector<std::string> Accounting::Misuse() const { return Misuse(Accounting{}); }

std::vector<std::string> Accounting::Misuse(const Accounting& earlier) const {
  std::vector<std::string> lines;
  for (const MisuseKind& kind : kMisuseKinds) {
    // borrowedTexts can fall as well as rise: a text borrowed before the earlier snapshot and
    // returned since gives 0 - 1 = -1, which is still reported because the test is for nonzero.
    const int64_t n = this->*kind.count - earlier.*kind.count;
    if (n != 0) lines.push_back(Line(kind.what, n));
  }
  return lines;
}

Accounting Host::accounting() const {
  Accounting a = impl_->acc;
  // The value table keeps these three counts itself, so they replace whatever the copied counters
  // hold.
  a.liveValues = impl_->values.live;
  a.liveRefs = impl_->values.refs;
  a.borrowedTexts = impl_->values.borrowed;
  return a;
}

Accounting Host::accountingWithout(const HostValue& v) const {
  Accounting a = accounting();
  int64_t cells = 0, refs = 0;
  impl_->values.releaseFootprint(v, &cells, &refs);
  a.liveValues -= cells;
  a.liveRefs -= refs;
  return a;
}

int64_t Host::checkGuards() const { return impl_->allocator.damagedBlocks(); }

namespace {

// The line for live blocks whose guard bytes are overwritten now, if any.
void AddGuardLine(const Host& host, std::vector<std::string>* lines) {
  // This is the number damaged now, not a difference, so CallWatch also reports a block that was
  // already damaged before its call.
  if (const int64_t damaged = host.checkGuards(); damaged != 0)
    lines->push_back(Line("live blocks with their guard bytes overwritten", damaged));
}

}  // namespace

std::vector<std::string> Host::misuse() const {
  std::vector<std::string> lines = accounting().Misuse();
  AddGuardLine(*this, &lines);
  return lines;
}

std::vector<std::string> Host::leftovers() const {
  const Accounting a = accounting();
  std::vector<std::string> lines;
  // References need no line of their own: they are counted on live cells, so no live cells means
  // none.
  if (a.liveValues != 0) lines.push_back(Line("values left live", a.liveValues));
  if (a.liveBlocks != 0) lines.push_back(Line("blocks left", a.liveBlocks));
  if (a.liveBytes != 0) lines.push_back(Line("bytes left", a.liveBytes));
  if (a.serviceRefs != 0) lines.push_back(Line("service references left", a.serviceRefs));
  return lines;
}

// ---- CallWatch ----

CallWatch::CallWatch(const Host& host, const std::vector<HostValue>& args)
    : host_(host), before_(host.accounting()) {
  lowBlocks_ = highBlocks_ = before_.liveBlocks;
  // Every value reachable from the arguments, once, with its count now.
  const ValueTable& values = host.impl().values;
  std::unordered_set<uint64_t> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack.
    std::vector<HostValue> pending{args[i]};
    while (!pending.empty()) {
      const HostValue v = pending.back();
      pending.pop_back();
      const Cell* c = values.find(v);
      // The key packs both words of the handle: words 2 and 5 give 0x200000005. Skipping seen keys
      // ends the walk on a list that holds itself, and files a value shared by two arguments under
      // the first.
      if (c == nullptr || !seen.insert(uint64_t{v.word[0]} << 32 | v.word[1]).second) continue;
      watched_.push_back({v, c->refs, i + 1});
      // The payload pointer shares its storage with the numbers, so it may be read only after
      // heavy() says the cell owns one.
      if (c->heavy()) pending.insert(pending.end(), c->payload->items.begin(), c->payload->items.end());
    }
  }
}

// The bounds are absolute counts, not increments: with 3 blocks live before the call, allowing one
// more is (3, 4).
void CallWatch::allowBlocks(int64_t low, int64_t high) {
  lowBlocks_ = low;
  highBlocks_ = high;
}

std::vector<std::string> CallWatch::problems(const HostValue& result) const {
  // Taking the result's footprint out keeps it from counting as a leak; the result itself stays
  // live.
  const Accounting after = host_.accountingWithout(result);
  std::vector<std::string> lines = after.Misuse(before_);
  AddGuardLine(host_, &lines);
  if (after.liveValues != before_.liveValues)
    lines.push_back(Line("values left live beside the result, or freed",
                         after.liveValues - before_.liveValues));
  if (after.liveRefs != before_.liveRefs)
    lines.push_back(Line("references on values gained or lost", after.liveRefs - before_.liveRefs));
  // The totals can balance while one argument gains a reference and another loses one, so each
  // value is compared by itself.
  for (const Watched& w : watched_) {
    const int64_t now = host_.refCount(w.value);
    if (now != w.refs)
      lines.push_back("argument " + std::to_string(w.argument) + " or a value inside it: " +
                      std::to_string(w.refs) + " references before the call, " +
                      std::to_string(now) + " after");
  }
  // Bytes are compared only when the block count must stay the same. That catches a 16-byte block
  // swapped for a 32-byte one, 16 bytes more in as many blocks.
  const bool asBefore = lowBlocks_ == before_.liveBlocks && highBlocks_ == before_.liveBlocks;
  // The printed number is the change since before the call, not the distance from the bound: 3
  // before, 4 allowed and 6 after prints 3.
  if (after.liveBlocks < lowBlocks_ || after.liveBlocks > highBlocks_)
    lines.push_back(Line("blocks left, or freed, beyond what the call may keep",
                         after.liveBlocks - before_.liveBlocks));
  else if (asBefore && after.liveBytes != before_.liveBytes)
    lines.push_back(Line("bytes left", after.liveBytes - before_.liveBytes));
  if (after.serviceRefs != before_.serviceRefs)
    lines.push_back(Line("service references left", after.serviceRefs - before_.serviceRefs));
  return lines;
}

}  // namespace hostsim
