// Why a call failed, as far as the command can see: the notes that
// `--why` prints on standard error when Quillbank_loadData gives VOID or
// Quillbank_saveData answers 0. Scripts never see these; the plug-in still
// tells them nothing. The reasons come from the command's own look at the
// file system, the data file and the value, in the order the plug-in checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hostsim/host.h"

namespace quillhost {

// The note for one call of `method` with `args` that gave `result`, in the
// host's code page, without a line feed; empty when there is nothing to say
// (another method, a load that gave a value, a save that answered 1).
std::string WhyNote(const hostsim::Host& host, std::string_view method,
                    const std::vector<hostsim::HostValue>& args, const hostsim::HostValue& result);

// Why the bytes of a whole data file load as VOID, in the plug-in's order of
// checks: the header, its sizes, the CRC, the flag, then the entries.
std::string WhyDataFileIsVoid(std::string_view file);

}  // namespace quillhost
