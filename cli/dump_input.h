// dump's standard input. A regular file is read as it is; anything else (a
// pipe, a terminal) is copied to a temporary file that dump can read again
// from its start, as far as the data file it holds reaches: the 24 header
// bytes first, and the data area only when the header gives one. The bytes
// after it, which loading ignores, are counted and dropped. The copy takes
// no name that outlives the command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "persist/data_format.h"

namespace quillhost {

// The most standard input may give: 24 + the largest dataSize, all that a
// data file's header can describe. Past it dump stops with a fault.
inline constexpr uint64_t kMostDumpInput = uint64_t{qb::kDataFileHeaderSize} + qb::kMaxDataSize;

struct DumpInput {
  std::FILE* file = nullptr;  // at its start; stdin itself when that is a regular file
  uint64_t length = 0;        // the bytes standard input gave (the file's length)
};

// Standard input ready for dump, or a null file with *why saying what went
// wrong: the copy passing the file size limit, a full disk, a read error,
// more than kMostDumpInput bytes.
DumpInput OpenStandardInput(std::string* why);

}  // namespace quillhost
