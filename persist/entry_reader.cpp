// The parts of the walk off its common path: refilling a streamed window,
// and recording the fault that stops a walk.
#include "persist/entry_reader.h"

#include "methods/search.h"

namespace qb {

// Texts in data files are mostly short: those are scanned here, longer ones
// by the library's vector scan (the C runtime's memchr is a byte loop on
// some platforms).
size_t EntryTextLength(const char* text, size_t limit) {
  constexpr size_t kShortText = 32;
  if (limit > kShortText) return TextLength(text, limit);
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

bool EntryReader::Fill(size_t n) {
  return refill_ != nullptr && refill_(context_, &pos_, &end_, n) && n <= static_cast<size_t>(end_ - pos_);
}

bool EntryReader::Stop(ReadStop stop, Entry* e) {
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
