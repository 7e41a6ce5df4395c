// The shared fixture's start, checked call and end.
#include "tests/support/fixture.h"

#include <cstring>

#include "tests/support/checked_call.h"

namespace qbtest {

void PluginTest::SetUp() {
  scratch_ = std::make_unique<ScratchFolder>();
  TempDir = scratch_->path();
  BeforeStart(host);
  plugin = std::make_unique<hostsim::Plugin>(host, PluginPath());
  ASSERT_TRUE(plugin->started()) << plugin->error();
  // Read only after the start has succeeded, so blocks the start itself leaves live are part of
  // the baseline and not blamed on the first call.
  startBlocks_ = host.accounting().liveBlocks;
}

// gtest runs this even after the ASSERT in SetUp has failed. Held values are released first,
// before the plug-in stops; the leftover check waits until after the stop and reset, or whatever
// the plug-in still held would count as left behind.
void PluginTest::TearDown() {
  for (HostValue& v : held_) host.release(v);
  held_.clear();
  if (plugin) {
    const bool stopped = plugin->stop();
    if (checkHostAtEnd) {
      EXPECT_TRUE(stopped) << plugin->error();
    }
    plugin.reset();
  }
  if (checkHostAtEnd) ExpectNothingLeft(host, "at the end");
  scratch_.reset();
}

HostValue PluginTest::Keep(HostValue v) {
  if (!qb::IsVoid(v)) held_.push_back(v);
  return v;
}

void PluginTest::Drop(HostValue& v) {
  // Searches newest first: with three values held, i runs 2, 1, 0. The match is on raw bytes and
  // removes one entry, so a value kept twice needs two Drops.
  for (size_t i = held_.size(); i-- > 0;) {
    if (std::memcmp(&held_[i], &v, sizeof v) == 0) {
      held_.erase(held_.begin() + static_cast<ptrdiff_t>(i));
      host.release(v);
      return;
    }
  }
  ADD_FAILURE() << "Drop of a value the fixture does not hold";
}

HostValue PluginTest::Call(std::string_view method, std::vector<HostValue> args) {
  const int selector = plugin->selectorOf(method);
  if (selector < 0) {
    ADD_FAILURE() << "no method " << method << " is registered";
    return HostValue{};
  }
  return CallSelector(selector, std::move(args), method);
}

HostValue PluginTest::CallSelector(int32_t selector, std::vector<HostValue> args,
                                   std::string_view label) {
  const std::string what = label.empty() ? "selector " + std::to_string(selector)
                                         : std::string(label);
  return Keep(CheckedCall(host, *plugin, selector, args, startBlocks_, what));
}

}  // namespace qbtest
