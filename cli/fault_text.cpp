/*
 * Turns what the header rule and the entry walk found into one-line sentences giving a place and a
 * reason. HeaderSentence and StopSentence pick the reason by fault code, then HeaderFault or
 * DataFault puts the position in front. Header faults carry file offsets already, while walk
 * faults count from the start of the data area, so the header size is added to those. No state is
 * kept between calls.
 */
#include "cli/fault_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quillhost {

std::string Hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// The gap goes before each byte but the first, so none trails; n of 0 gives an empty string.
std::string HexBytes(const uint8_t* p, size_t n, const char* gap) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += gap;
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// Only 1 takes the singular: 0 gives "0 bytes".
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

std::string HeaderSentence(const qb::HeaderCheck& check, const uint8_t* header, uint64_t length, uint32_t crc) {
  qb::DataFileHeader h{};
  // Copies no more than the file holds; in a short file the fields not reached stay 0 from the
  // initializer.
  std::memcpy(&h, header, static_cast<size_t>(std::min<uint64_t>(length, sizeof h)));
  const std::string dataSize = "dataSize " + std::to_string(h.dataSize);
  std::string reason;
  switch (check.fault) {
    case qb::HeaderFault::kMagic:
      // The expected magic is built with an explicit length of 4, so it needs no terminating zero.
      reason = "magic is " + HexBytes(header, static_cast<size_t>(std::min<uint64_t>(length, 4)), " ") + ", not \"" +
               std::string(reinterpret_cast<const char*>(qb::kDataFileMagic), 4) + "\": not a data file";
      break;
    case qb::HeaderFault::kShort:
      reason = "the file ends inside the " + std::to_string(qb::kDataFileHeaderSize) + "-byte header, after " +
               Plural(length, "byte", "bytes");
      break;
    case qb::HeaderFault::kVersion:
      reason = "version is " + std::to_string(h.version) + ", not " + std::to_string(qb::kDataFileVersion) +
               ": written by another version of the format";
      break;
    case qb::HeaderFault::kNoData: reason = "dataSize is 0"; break;
    case qb::HeaderFault::kTooLarge:
      reason = dataSize + " is more than a data file can hold (the header and it pass 4 GiB)";
      break;
    case qb::HeaderFault::kPastEnd:
      // Spells out the sum: a 30-byte file with dataSize 10 reads "(30 bytes, 24 + 10 needed)".
      reason = dataSize + " runs past the end of the file (" + Plural(length, "byte", "bytes") + ", " +
               std::to_string(qb::kDataFileHeaderSize) + " + " + std::to_string(h.dataSize) + " needed)";
      break;
    case qb::HeaderFault::kCrc:
      reason = "dataCrc mismatch: stored " + Hex32(h.dataCrc) + ", computed " + Hex32(crc) + " over the data area";
      break;
    case qb::HeaderFault::kFlagged: reason = "dataFlag is " + std::to_string(h.dataFlag) + ", not 0"; break;
    case qb::HeaderFault::kNone: reason = "no fault"; break;
  }
  return HeaderFault(check.offset, reason);
}

// "a list", "an integer".
std::string WithArticle(const std::string& noun) {
  // Goes by the first letter, not the sound, and only lower-case vowels count; an empty noun gets
  // "a ".
  const bool vowel = !noun.empty() && (noun[0] == 'a' || noun[0] == 'e' || noun[0] == 'i' || noun[0] == 'o' || noun[0] == 'u');
  return (vowel ? "an " : "a ") + noun;
}

std::string StopSentence(const qb::ReadFault& fault) {
  const char* name = qb::KindName(fault.kind);
  const std::string what = name != nullptr ? name : "entry";
  switch (fault.stop) {
    case qb::ReadStop::kCut:
      // A kind without a name is already called "entry", so the word is added only after a real
      // name: "a list entry", but "an entry".
      return DataFault(fault.offset, WithArticle(name != nullptr ? what + " entry" : what) + " needs " + std::to_string(fault.need) +
                                         " bytes, the data area has " + std::to_string(fault.left) + " left");
    case qb::ReadStop::kEndInContainer:
      // The kind and count here are the container's. A property list counts pairs while its read
      // total is set against single entries, so 3 pairs show as 6 entries; widening to 64 bits
      // comes before the doubling so that a large count cannot wrap in a narrower type.
      return DataFault(fault.offset,
                       "the data area ends inside the " + what + " at file offset " +
                           std::to_string(fault.container + qb::kDataFileHeaderSize) + ", " +
                           std::to_string(fault.read) + " of its " +
                           Plural(fault.kind == qb::kKindPropList ? 2 * uint64_t{fault.count} : fault.count,
                                  "entry", "entries") +
                           " read");
    case qb::ReadStop::kTooDeep:
      // The depth shown is the first one past the limit, not a measured one.
      return DataFault(fault.offset, WithArticle(what) + " nested " + std::to_string(qb::kMaxNesting + 1) +
                                         " deep: the plug-in loads at most " +
                                         std::to_string(qb::kMaxNesting) + " levels");
    case qb::ReadStop::kCountTooLarge:
      // The claimed count stays in the container's own unit, so pairs are not doubled here.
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
