// quillhost dump: a data file ("myDF" header and data area) shown field by
// field and entry by entry, read with this tool's own reader, as any
// host-side tool would read it; the plug-in is not involved.
#pragma once

#include <string>
#include <string_view>

#include "hostsim/host.h"

namespace quillhost {

// Writes the report on `bytes` (a whole file) to *report, text in the host's
// code page (the caller converts it for the terminal): the header with its
// checks, the entry tree with data-area offsets, the slack, the value, and
// the first fault with its offset. Answers true for a sound file.
bool DumpDataFile(hostsim::Host& host, std::string_view bytes, bool raw, std::string* report);

}  // namespace quillhost
