// The one walk of a data area, entry by entry, in file order: the plug-in's
// decoder builds values on it, and the command's dump and --why notes show
// and judge files with it, so both say the same of every file. It knows no
// host: it hands out each entry's kind, offset, size and bytes, keeps the
// containers open around it, and stops at the first entry that cannot be
// read, with what stopped it.
//
// Every read first asks for its bytes against what is left of the data area
// (written so that it cannot overflow); a count or length is checked against
// those bytes before anything is read past it. Memory is a fixed stack of
// kMaxNesting open containers, whatever the counts claim.
#pragma once

#include <cstddef>
#include <cstdint>

#include "persist/data_format.h"

namespace qb {

// Texts up to this many bytes are scanned and copied byte by byte; longer
// ones by the library's vector scan and memcpy.
inline constexpr size_t kShortText = 32;

// Bytes before the first 0 byte among the `limit` bytes at `text`; `limit`
// when there is none.
size_t EntryTextLength(const char* text, size_t limit);

// What stopped a walk before the top entry was whole.
enum class ReadStop : uint8_t {
  kNone,
  kCut,             // the entry runs past the end of the data area
  kEndInContainer,  // the data area ends where a container needs another entry
  kTooDeep,         // a container would open inside kMaxNesting others
  kCountTooLarge,   // a count that the rest of the data area cannot hold
};

// One entry, as Next hands it out. The fields after `closes` are set only
// for the kinds they name.
struct Entry {
  uint64_t offset = 0;    // data offset of its kind byte
  uint64_t size = 0;      // its bytes: a container's head only (5, or 1 for a point or rect)
  const uint8_t* bytes = nullptr;  // its `size` bytes; valid until the next call
  uint8_t kind = 0;       // its kind byte
  int depth = 0;          // containers around it
  int closes = 0;         // containers that end with it (itself included, for an empty one)
  uint32_t count = 0;     // containers: a list's elements, a property list's pairs; 2 or 4 coordinates
  uint32_t length = 0;    // texts: a symbol's or a string's length field
  size_t textLength = 0;  // texts: the bytes before the first 0 byte (all, without one)
  bool terminated = false;  // texts: a 0 byte ends the text inside the entry

  const char* text() const { return reinterpret_cast<const char*>(bytes + kCountedHead); }
};

// The walk's end when it stopped at a fault: where and why.
struct ReadFault {
  ReadStop stop = ReadStop::kNone;
  uint64_t offset = 0;   // data offset of the entry that stopped it (or of the data's end)
  uint8_t kind = 0;      // that entry's kind byte (kEndInContainer: the container's)
  uint64_t need = 0;     // kCut: the bytes the entry needs
  uint64_t left = 0;     // kCut, kCountTooLarge: the bytes left from the entry's start (after its head)
  uint32_t count = 0;    // kCountTooLarge: the count claimed; kEndInContainer: the container's
  uint64_t container = 0;  // kEndInContainer: the container's data offset
  uint64_t read = 0;       // kEndInContainer: its entries read whole
};

class EntryReader {
 public:
  // Makes at least `need` bytes readable from *pos on, moving the window
  // [*pos, *end) as it must (bytes before *pos may go); false when it cannot.
  // Only called with `need` no more than the data area has left.
  using Refill = bool (*)(void* context, const uint8_t** pos, const uint8_t** end, size_t need);

  // The whole data area of `size` bytes at `data`.
  EntryReader(const uint8_t* data, uint64_t size) : pos_(data), end_(data + size), size_(size) {}
  // A data area of `size` bytes that `refill` hands over piece by piece.
  EntryReader(uint64_t size, Refill refill, void* context)
      : size_(size), refill_(refill), context_(context) {}
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // The next entry in file order into *entry; false at the first fault (see
  // Fault()) or once the top entry is whole (Done()).
  bool Next(Entry* entry);

  bool Done() const { return halted_ && fault_.stop == ReadStop::kNone; }
  const ReadFault& Fault() const { return fault_; }
  // Data offset of the next byte to read: after the top entry once Done().
  uint64_t Offset() const { return offset_; }
  // The unread bytes of the window, from Offset() on.
  const uint8_t* WindowStart() const { return pos_; }
  const uint8_t* WindowEnd() const { return end_; }
  // The open containers, outermost first: their kind byte, data offset,
  // count and entries begun so far.
  int Depth() const { return depth_; }
  struct Open {
    uint32_t start;      // a data area is shorter than 4 GiB
    uint32_t count;      // as the head says (pairs for a property list)
    uint32_t left;       // entries still to begin
    uint8_t kind;
  };
  // A container that the entry handed out last closed stays readable at its
  // depth (Depth() and up) until the next call.
  const Open& Container(int depth) const { return open_[depth]; }

  // From now on a text entry of more than kCountedHead + `most` bytes is
  // handed out cut, so that no window holds it whole: its head and first
  // `most` text bytes are copied to `buffer` (kCountedHead + `most` bytes,
  // the caller's), `bytes` points there, and the rest is read through in
  // pieces; `size`, `textLength` and `terminated` are the whole text's. For
  // the command, which shows texts; the decoder builds them whole.
  void CutTexts(uint8_t* buffer, size_t most) {
    cutBuffer_ = buffer;
    cutMost_ = most;
  }

 private:
  bool Have(uint64_t n) {
    if (n > size_ - offset_) return false;
    return n <= static_cast<size_t>(end_ - pos_) || Fill(static_cast<size_t>(n));
  }
  bool Fill(size_t n);
  bool Stop(ReadStop stop, Entry* entry);
  bool NextVariable(Entry* entry);
  bool NextCutText(Entry* entry, uint64_t textBytes);
  void Closed(Entry* entry);

  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t size_;
  uint64_t offset_ = 0;
  Refill refill_ = nullptr;
  void* context_ = nullptr;
  bool halted_ = false;  // the top entry is whole, or a fault stopped the walk
  int depth_ = 0;
  ReadFault fault_;
  uint8_t* cutBuffer_ = nullptr;
  size_t cutMost_ = 0;
  Open open_[kMaxNesting];
};

inline uint32_t LoadLE32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Bytes of the entry of each kind byte whose entry has a fixed size (a kind
// outside the table takes one); 0 for texts and containers.
inline constexpr struct FixedSizes {
  uint8_t size[256];
  constexpr FixedSizes() : size() {
    for (int kind = 0; kind < 256; ++kind) {
      const bool variable = kind == kKindSymbol || kind == kKindString || IsContainer(kind);
      size[kind] = variable ? 0 : FixedEntry(kind) != 0 ? static_cast<uint8_t>(FixedEntry(kind)) : 1;
    }
  }
} kFixedSizes;

inline bool EntryReader::Next(Entry* e) {
  if (halted_) return false;
  e->offset = offset_;
  e->depth = depth_;
  e->closes = 0;
  if (!Have(1)) return Stop(ReadStop::kEndInContainer, e);
  const uint8_t kind = pos_[0];
  e->kind = kind;
  uint64_t size = kFixedSizes.size[kind];
  if (size == 0) return NextVariable(e);
  if (!Have(size)) return e->size = size, Stop(ReadStop::kCut, e);
  e->size = size;
  e->bytes = pos_;
  pos_ += size;
  offset_ += size;
  // A container whose last entry this was ends here.
  if (depth_ == 0 || --open_[depth_ - 1].left == 0) Closed(e);
  return true;
}

}  // namespace qb
