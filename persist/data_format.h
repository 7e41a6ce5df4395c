// The data file's format, stated once for every reader and writer of it: the
// plug-in's encoder and decoder, and the command's dump and --why notes. A
// file is a 24-byte little-endian header followed by the data area, which
// holds one entry (a kind byte and its payload) for the top value, entries
// of nested values back to back after their container's head.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "host/boundary.h"

namespace qb {

// Files and the in-memory block are little-endian; so is every target.
static_assert(std::endian::native == std::endian::little, "data files are read in place");

// ---------------------------------------------------------------------------
// The header

// The 24-byte header at the front of a data file. Fields sit back to back,
// little-endian; the block is read and written through memcpy only.
struct DataFileHeader {
  uint8_t magic[4];     // "myDF"
  uint32_t headerSize;  // 24 when written; not examined when read
  uint32_t version;     // 256
  uint32_t dataSize;    // bytes in the data area, at least 1
  uint32_t dataCrc;     // CRC-32 of the data area
  uint32_t dataFlag;    // 0 when written; any other value refuses decoding
};
static_assert(sizeof(DataFileHeader) == 24, "data file header is 24 bytes");

// The header's fields in file order, with their file offsets and names.
struct HeaderField {
  uint32_t offset;
  const char* name;
};
inline constexpr HeaderField kHeaderFields[] = {
    {offsetof(DataFileHeader, magic), "magic"},       {offsetof(DataFileHeader, headerSize), "headerSize"},
    {offsetof(DataFileHeader, version), "version"},   {offsetof(DataFileHeader, dataSize), "dataSize"},
    {offsetof(DataFileHeader, dataCrc), "dataCrc"},   {offsetof(DataFileHeader, dataFlag), "dataFlag"},
};
static_assert(offsetof(DataFileHeader, headerSize) == 4);
static_assert(offsetof(DataFileHeader, version) == 8);
static_assert(offsetof(DataFileHeader, dataSize) == 12);
static_assert(offsetof(DataFileHeader, dataCrc) == 16);
static_assert(offsetof(DataFileHeader, dataFlag) == 20);

inline constexpr uint8_t kDataFileMagic[4] = {0x6D, 0x79, 0x44, 0x46};  // "myDF"
inline constexpr uint32_t kDataFileHeaderSize = 24;
inline constexpr uint32_t kDataFileVersion = 256;

// The largest data area a file can describe: 24 + dataSize fits 32 bits.
inline constexpr uint32_t kMaxDataSize = UINT32_MAX - kDataFileHeaderSize;

// ---------------------------------------------------------------------------
// Limits

// Containers (lists, property lists, points, rects) nested in one another
// that a save or a load accepts. Each level is one frame of the size and
// write passes and a few of the read pass (the entry's and its
// container's), and one slot of the read's walk (EntryReader), and those
// frames are kept small (scalars are handled outside them), so this bounds
// the stack a value can take, whatever the value, to kNestingStackBudget.
// A list that holds itself reaches the limit and is refused like any value
// nested too deeply.
inline constexpr int kMaxNesting = 1000;

// The stack a save or a load may take for a value nested kMaxNesting deep:
// half of the smallest thread stack the host runs on, the 32-bit Windows
// one of 1 MiB. The 32-bit build measures its frames (-fstack-usage) and
// the stack_budget test checks the deepest walk against this.
inline constexpr uint32_t kNestingStackBudget = 512 * 1024;

// The longest symbol name a save writes (its length field is then 32). A
// load takes longer ones.
inline constexpr uint32_t kLongestSymbol = 31;
// Whether a save writes a symbol whose name is `length` bytes long.
constexpr bool SavesSymbolName(uint64_t length) { return length <= kLongestSymbol; }

// ---------------------------------------------------------------------------
// Entries

inline constexpr uint32_t kCountedHead = 5;   // kind byte and 32-bit count or length
inline constexpr uint32_t kTextOverhead = 6;  // kind byte, 32-bit length, 0 byte

// Bytes of the entry of a kind whose entry has a fixed size, kind byte
// included; 0 for every other kind.
constexpr uint32_t FixedEntry(int32_t kind) {
  switch (kind) {
    case kKindVoid: return 1;
    case kKindInteger: return 5;
    case kKindRecord4: return 5;
    case kKindFloat: return 9;
    case kKindRecord16: return 17;
    case kKindRecord64: return 65;
    default: return 0;
  }
}

// A point or rect is counted at a float entry per coordinate, the most a
// coordinate is ever written as.
inline constexpr uint32_t kPointEntry = 1 + 2 * FixedEntry(kKindFloat);
inline constexpr uint32_t kRectEntry = 1 + 4 * FixedEntry(kKindFloat);

constexpr bool IsContainer(int32_t kind) {
  return kind == kKindList || kind == kKindPropList || kind == kKindPoint || kind == kKindRect;
}

// The name of an entry's kind as people read it; null for a kind byte
// outside the table (read as one byte, a void value).
constexpr const char* KindName(int32_t kind) {
  switch (kind) {
    case kKindVoid: return "void";
    case kKindInteger: return "integer";
    case kKindSymbol: return "symbol";
    case kKindString: return "string";
    case kKindFloat: return "float";
    case kKindList: return "list";
    case kKindPoint: return "point";
    case kKindRect: return "rect";
    case kKindPropList: return "property list";
    case kKindRecord4: return "record4";
    case kKindRecord16: return "record16";
    case kKindRecord64: return "record64";
    default: return nullptr;
  }
}

}  // namespace qb
