// One script call through Invoke, watched by the stand-in host: the checked
// call of the shared fixture and of the data file sessions. The block rule
// is apart from the test framework, so that the fuzz targets keep the same
// one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "hostsim/host.h"

namespace qbtest {

// The blocks a call may leave live, given `idleBlocks`, those of the started
// plug-in whose serializer holds none: a save gives its block back before
// it answers (and the block of an earlier load with it), so exactly the
// idle ones; a load keeps the block it read until the next save or load,
// so one more at most; any other call leaves as many as it found.
inline void AllowSerializerBlocks(hostsim::CallWatch& watch, const hostsim::Plugin& plugin,
                                  int32_t selector, int64_t idleBlocks) {
  if (selector == plugin.selectorOf("Quillbank_saveData"))
    watch.allowBlocks(idleBlocks, idleBlocks);
  else if (selector == plugin.selectorOf("Quillbank_loadData"))
    watch.allowBlocks(idleBlocks, idleBlocks + 1);
}

// Calls `selector` with `args` and checks, naming `what` in each failure:
// Invoke answered 0; afterwards nothing is live but the result (what
// releasing it would free), the arguments and what they hold keep their
// reference counts, no block is left beyond what AllowSerializerBlocks
// allows, no text is borrowed, there was no misuse of any kind, and the
// plug-in holds the same references on the instance as before. Answers the
// result, a new reference that is the caller's.
hostsim::HostValue CheckedCall(hostsim::Host& host, hostsim::Plugin& plugin, int32_t selector,
                               const std::vector<hostsim::HostValue>& args, int64_t idleBlocks,
                               std::string_view what);

}  // namespace qbtest
