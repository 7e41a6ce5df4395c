/*
 * Words the offsets, counts, hex and fault sentences shown for a data file. StopSentence turns the
 * ReadFault of a stopped walk into one sentence, choosing the wording by the stop reason and
 * passing it through DataFault. Offsets inside the data area become file offsets by adding the
 * header size. Nothing here keeps state between calls.
 */
#include "cli/data_format.h"

#include <cstdio>

namespace quillhost {

std::string Hex32(uint32_t v) {
  // "0x", eight digits and the final 0 byte take 11 of the 16.
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

std::string HexBytes(const uint8_t* p, size_t n, const char* gap) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The gap goes before each byte but the first, so none trails and n = 0 gives an empty string.
    if (i > 0) s += gap;
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HeaderFault(uint64_t fileOffset, const std::string& reason) {
  return "file offset " + std::to_string(fileOffset) + ": " + reason;
}

std::string DataFault(uint64_t dataOffset, const std::string& reason) {
  return "file offset " + std::to_string(dataOffset + qb::kDataFileHeaderSize) + " (data offset " +
         std::to_string(dataOffset) + "): " + reason;
}

// "a list", "an integer".
std::string WithArticle(const std::string& noun) {
  // Goes by spelling, and by lower-case letters alone; an empty noun gets "a ".
  const bool vowel = !noun.empty() && (noun[0] == 'a' || noun[0] == 'e' || noun[0] == 'i' || noun[0] == 'o' || noun[0] == 'u');
  return (vowel ? "an " : "a ") + noun;
}

std::string StopSentence(const qb::ReadFault& fault) {
  const char* name = qb::KindName(fault.kind);
  // KindName gives null for a kind it has no name for; "entry" then stands in, and the kCut case
  // avoids saying "entry entry".
  const std::string what = name != nullptr ? name : "entry";
  switch (fault.stop) {
    case qb::ReadStop::kCut:
      return DataFault(fault.offset, WithArticle(name != nullptr ? what + " entry" : what) + " needs " + std::to_string(fault.need) +
                                         " bytes, the data area has " + std::to_string(fault.left) + " left");
    case qb::ReadStop::kEndInContainer:
      return DataFault(fault.offset,
                       "the data area ends inside the " + what + " at file offset " +
                           std::to_string(fault.container + qb::kDataFileHeaderSize) + ", " +
                           std::to_string(fault.read) + " of its " +
                           Plural(fault.kind == qb::kKindPropList ? 2 * uint64_t{fault.count} : fault.count,
                                  "entry", "entries") +
                           " read");
    case qb::ReadStop::kTooDeep:
      // The refused container would be one level past the limit, hence the + 1.
      return DataFault(fault.offset, WithArticle(what) + " nested " + std::to_string(qb::kMaxNesting + 1) +
                                         " deep: the plug-in loads at most " +
                                         std::to_string(qb::kMaxNesting) + " levels");
    case qb::ReadStop::kCountTooLarge:
      return DataFault(fault.offset,
                       "the " + what + " claims " +
                           Plural(fault.count, fault.kind == qb::kKindPropList ? "pair" : "element",
                                  fault.kind == qb::kKindPropList ? "pairs" : "elements") +
                           ", more than the " + Plural(fault.left, "byte", "bytes") + " after its head can hold");
    case qb::ReadStop::kNone:
      break;
  }
  return DataFault(fault.offset, "no fault");
}

}  // namespace quillhost
