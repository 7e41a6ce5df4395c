// Why a call failed, as far as the command can see: the notes that
// `--why` prints on standard error when Quillbank_loadData gives VOID or
// Quillbank_saveData answers 0. Scripts never see these; the plug-in still
// tells them nothing. The reasons come from repeating what the plug-in does,
// with its own functions, in the order it does it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hostsim/host.h"

namespace quillhost {

// The note for one call of `method` with `args` that gave `result`, in the
// host's code page, without a line feed; empty when there is nothing to say
// (another method, a load that gave a value, a save that answered 1).
std::string WhyNote(hostsim::Host& host, std::string_view method,
                    const std::vector<hostsim::HostValue>& args, const hostsim::HostValue& result);

}  // namespace quillhost
