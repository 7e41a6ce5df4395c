/*
 * Brackets one plug-in call between readings taken before it and expectations that compare against
 * them afterwards.
 */
#include "tests/support/checked_call.h"

#include <gtest/gtest.h>

#include "tests/support/host_checks.h"

namespace qbtest {

hostsim::HostValue CheckedCall(hostsim::Host& host, hostsim::Plugin& plugin, int32_t selector,
                               const std::vector<hostsim::HostValue>& args, int64_t idleBlocks,
                               std::string_view what) {
  hostsim::CallWatch watch(host, args);
  AllowSerializerBlocks(watch, plugin, selector, idleBlocks);
  const int64_t ownerBefore = plugin.ownerRefs();
  // Starts nonzero, so an invoke that never writes the code fails the check below.
  int32_t code = -1;
  const hostsim::HostValue result = plugin.invoke(selector, args, &code);
  // Expectations don't stop the function, so the caller still gets the result to release after a
  // failure.
  EXPECT_EQ(code, 0) << what << ": Invoke answered a code";
  ExpectCleanCall(watch, result, what);
  EXPECT_EQ(plugin.ownerRefs(), ownerBefore) << what << ": references on the instance left";
  return result;
}

}  // namespace qbtest
