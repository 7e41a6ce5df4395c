// The parts of the walk off its common path: refilling a streamed window,
// and recording the fault that stops a walk.
#include "persist/entry_reader.h"

#include <algorithm>
#include <cstring>

#include "methods/search.h"

namespace qb {

// Texts in data files are mostly short: those are scanned here, longer ones
// by the library's vector scan (the C runtime's memchr is a byte loop on
// some platforms).
size_t EntryTextLength(const char* text, size_t limit) {
  if (limit > kShortText) return TextLength(text, limit);
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

bool EntryReader::Fill(size_t n) {
  return refill_ != nullptr && refill_(context_, &pos_, &end_, n) && n <= static_cast<size_t>(end_ - pos_);
}

// Texts and containers, whose size their head tells.
bool EntryReader::NextVariable(Entry* e) {
  const uint8_t kind = e->kind;
  uint64_t size;
  if (kind == kKindSymbol || kind == kKindString) {
    if (!Have(kCountedHead)) return e->size = kCountedHead, Stop(ReadStop::kCut, e);
    e->length = LoadLE32(pos_ + 1);
    // A symbol's length counts its 0 byte, a string's does not.
    const uint64_t textBytes = kind == kKindString ? uint64_t{e->length} + 1 : e->length;
    size = kCountedHead + textBytes;
    if (cutBuffer_ != nullptr && textBytes > cutMost_ && size <= size_ - offset_) return NextCutText(e, textBytes);
    if (!Have(size)) return e->size = size, Stop(ReadStop::kCut, e);
    e->textLength = EntryTextLength(reinterpret_cast<const char*>(pos_ + kCountedHead),
                                    static_cast<size_t>(textBytes));
    e->terminated = e->textLength < textBytes;
  } else {
    if (depth_ >= kMaxNesting) return e->size = 1, Stop(ReadStop::kTooDeep, e);
    const bool counted = kind == kKindList || kind == kKindPropList;
    size = counted ? kCountedHead : 1;
    if (!Have(size)) return e->size = size, Stop(ReadStop::kCut, e);
    e->count = counted ? LoadLE32(pos_ + 1) : kind == kKindPoint ? 2 : 4;
    // Every entry takes at least one byte: a count the rest cannot hold is
    // refused before anything is read after it.
    const uint64_t entries = kind == kKindPropList ? 2 * uint64_t{e->count} : e->count;
    if (counted && entries > size_ - offset_ - size) return e->size = size, Stop(ReadStop::kCountTooLarge, e);
  }
  e->size = size;
  e->bytes = pos_;
  pos_ += size;
  offset_ += size;
  if (depth_ > 0) --open_[depth_ - 1].left;
  if (kind != kKindSymbol && kind != kKindString) {
    const uint32_t entries = kind == kKindPropList ? 2 * e->count : e->count;
    open_[depth_++] = Open{static_cast<uint32_t>(e->offset), e->count, entries, kind};
  }
  if (depth_ == 0 || open_[depth_ - 1].left == 0) Closed(e);
  return true;
}

// A text longer than CutTexts allows: its first bytes copied out, the rest
// scanned for its 0 byte piece by piece, as far as the window goes each time.
bool EntryReader::NextCutText(Entry* e, uint64_t textBytes) {
  const size_t held = kCountedHead + cutMost_;
  e->size = kCountedHead + textBytes;
  if (!Have(held)) return Stop(ReadStop::kCut, e);
  std::memcpy(cutBuffer_, pos_, held);
  e->bytes = cutBuffer_;
  e->textLength = EntryTextLength(reinterpret_cast<const char*>(pos_ + kCountedHead), cutMost_);
  bool found = e->textLength < cutMost_;
  pos_ += held;
  offset_ += held;
  for (uint64_t rest = textBytes - cutMost_; rest > 0;) {
    if (pos_ == end_ && !Have(1)) return offset_ = e->offset, Stop(ReadStop::kCut, e);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(rest, static_cast<size_t>(end_ - pos_)));
    if (!found) {
      const size_t k = EntryTextLength(reinterpret_cast<const char*>(pos_), n);
      e->textLength += k;
      found = k < n;
    }
    pos_ += n;
    offset_ += n;
    rest -= n;
  }
  e->terminated = found;
  if (depth_ > 0) --open_[depth_ - 1].left;
  if (depth_ == 0 || open_[depth_ - 1].left == 0) Closed(e);
  return true;
}

// Closes the containers whose last entry `e` was, innermost first; once the
// top entry is whole, the walk ends.
void EntryReader::Closed(Entry* e) {
  while (depth_ > 0 && open_[depth_ - 1].left == 0) {
    --depth_;
    ++e->closes;
  }
  if (depth_ == 0) halted_ = true;
}

bool EntryReader::Stop(ReadStop stop, Entry* e) {
  halted_ = true;
  fault_.stop = stop;
  fault_.offset = e->offset;
  fault_.kind = e->kind;
  fault_.need = e->size;
  fault_.left = size_ - offset_;
  if (stop == ReadStop::kCountTooLarge) {
    fault_.count = e->count;
    fault_.left -= e->size;
  }
  if (stop == ReadStop::kEndInContainer && depth_ > 0) {
    // Containers are closed once their last entry is read, so the innermost
    // open one is the one that needed this entry.
    const Open& open = open_[depth_ - 1];
    const uint64_t entries = open.kind == kKindPropList ? 2 * uint64_t{open.count} : open.count;
    fault_.kind = open.kind;
    fault_.container = open.start;
    fault_.count = open.count;
    fault_.read = entries - open.left;
  }
  return false;
}

}  // namespace qb
