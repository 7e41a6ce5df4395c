// One value of the stand-in host: the cell a handle names and the payload a
// string, record or container owns. The value table (value_table.h) keeps
// the cells; nothing here decides how they are found or checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/host.h"

namespace hostsim {

// A value's payload beyond a number: string bytes, record bytes, or the
// elements of a list, point, rect (coordinate values) or property list
// (key, value, key, value, ...).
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

// One cell of the value table. A handle names it as word[0] = index + 1,
// word[1] = generation; the generation moves on when the cell is freed (24
// bits, wrapping past 0 to 1), so a stale handle does not reach the cell's
// next value. The kind and the generation share one word, so that a lookup
// checks both with one compare.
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
static_assert(sizeof(Cell) == 16, "a cell is two words and a number or a pointer");

// The index in the table of the cell a non-void handle names (unchecked).
inline uint32_t CellIndex(const HostValue& v) { return v.word[0] - 1; }

}  // namespace hostsim
