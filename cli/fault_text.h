// The words of dump and the --why notes for a data file: hex, counts, and
// each fault that the plug-in's rules find (persist/serial.h's header rule,
// persist/entry_reader.h's walk) told in one sentence, "file offset N (data offset M):
// REASON" (a header field's without the data offset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "persist/entry_reader.h"
#include "persist/serial.h"

namespace quillhost {

// "0x5DCDEBDB".
std::string Hex32(uint32_t v);

// The n bytes at p in upper-case hex, `gap` between two: "6D 79 44 46".
std::string HexBytes(const uint8_t* p, size_t n, const char* gap);

// "a list", "an integer": the noun with its article.
std::string WithArticle(const std::string& noun);

// "1 byte", "2 bytes".
std::string Plural(uint64_t n, const char* one, const char* many);

// A fault's sentence: "file offset 16: REASON" for a header field,
// "file offset 31 (data offset 7): REASON" inside the data area.
std::string HeaderFault(uint64_t fileOffset, const std::string& reason);
std::string DataFault(uint64_t dataOffset, const std::string& reason);

// The sentence for what the header rule found: `header` holds the file's
// first min(length, 24) bytes; `crc` is the data area's, for kCrc.
std::string HeaderSentence(const qb::HeaderCheck& check, const uint8_t* header, uint64_t length, uint32_t crc);

// The sentence for the entry that stopped a walk of the data area.
std::string StopSentence(const qb::ReadFault& fault);

}  // namespace quillhost
