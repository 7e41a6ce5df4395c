// quillhost dump: what Quillbank_loadData gives for a data file, then the
// file field by field and entry by entry. The entries come from the walk the
// plug-in's decoder reads with (persist/entry_reader.h), so what dump says a
// file loads as is what loading gives. The file is read in pieces and each
// line printed as it is read: memory follows the nesting depth and the entry
// shown, never the file's size, a text's length or the counts it claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillhost {

struct DumpOptions {
  bool raw = false;   // bytes outside 0x20-0x7E as \xHH, no code-page text
  bool hex = false;   // each entry's bytes beside it, 16 a row; the slack's bytes too
  bool full = false;  // texts and containers whole
  uint64_t entries = 1000;  // a container's entries shown (pairs of a property list), unless full
};

// Texts longer than this are cut unless DumpOptions::full.
inline constexpr size_t kDumpTextLimit = 80;

// Runs `quillhost dump PATH` (PATH - for standard input) with `options`.
// Writes the report to standard output, a refusal to standard error; answers
// the exit status: 0 when the file loads as a value (a saved VOID included),
// 1 when loading gives VOID for a fault or the file cannot be read.
int DumpFile(const std::string& path, const DumpOptions& options);

}  // namespace quillhost
