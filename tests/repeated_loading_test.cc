// The plug-in file loaded, started, stopped and unloaded many times in one
// process, as a host that unloads idle libraries does over a long session:
// each cycle must give back everything, the last as well as the first.
// (The Windows library once took a thread-local storage index per load and
// died once the process had none left, after about 1,085 loads.)
#include <gtest/gtest.h>

#include "hostsim/host.h"
#include "tests/support/host_checks.h"

namespace {

// More cycles than a process has thread-local storage indexes on Windows.
constexpr int kCycles = 1200;

TEST(RepeatedLoading, EveryCycleStartsAndGivesBackEverything) {
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    hostsim::Host host;
    {
      hostsim::Plugin plugin(host, qbtest::PluginPath());
      ASSERT_TRUE(plugin.started()) << "cycle " << cycle << ": " << plugin.error();
      hostsim::HostValue version = plugin.call("Quillbank_GetVersion", {});
      ASSERT_EQ(host.text(version), "xtra Quillbank -- version 1.0.0.1d") << "cycle " << cycle;
      host.release(version);
      ASSERT_TRUE(plugin.stop()) << "cycle " << cycle << ": " << plugin.error();
    }
    const hostsim::Accounting a = host.accounting();
    ASSERT_TRUE(a.liveValues == 0 && a.liveBlocks == 0 && a.serviceRefs == 0)
        << "cycle " << cycle << " left something";
  }
}

}  // namespace
