// quillhost dump: a data file ("myDF" header and data area) shown field by
// field and entry by entry, read with this tool's own reader, as any
// host-side tool would read it; the plug-in is not involved.
#pragma once

#include <string>
#include <string_view>

#include "hostsim/host.h"

namespace quillhost {

struct DumpOptions {
  bool raw = false;   // bytes outside 0x20-0x7E as \xHH, no code-page text
  bool hex = false;   // each entry's bytes beside it, 16 a row with their file offsets
  bool full = false;  // texts whole; else one over 80 characters is cut, its length shown
};

// Texts longer than this are cut unless DumpOptions::full.
inline constexpr size_t kDumpTextLimit = 80;

// Writes the report on `bytes` (a whole file) to *report, text in the host's
// code page (the caller converts it for the terminal): the header with its
// checks, the entry tree with file and data-area offsets, the slack, the
// value, and a last line "first fault: file offset N: reason" (or "sound: no
// faults"). Answers true for a sound file. Descent stops at the plug-in's
// nesting limit, so memory and output stay linear in the file's size.
bool DumpDataFile(hostsim::Host& host, std::string_view bytes, const DumpOptions& options,
                  std::string* report);

}  // namespace quillhost
