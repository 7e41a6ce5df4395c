// The shared test fixture: a stand-in host with the plug-in file loaded and
// started through its exports, value-making shorthands, a checked Call, and
// a fresh temporary folder per test. Not for tests that drive the start step
// by step: those make their own Host and Plugin.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostsim/host.h"
#include "tests/support/host_checks.h"

namespace qbtest {

using hostsim::HostValue;
using hostsim::Kind;

// Ownership: every value the shorthands (S, I, F, Sym, L, PL, Pt, R, Rec,
// Opaque) make and every result Call answers belongs to the fixture, which
// releases it in TearDown (or at Drop). Values a test makes through `host`
// directly are the test's to release. TearDown stops the plug-in and then
// expects the host to hold nothing at all: no value, block, service
// reference or borrowed text, and no misuse on the way.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs before the plug-in starts: a place to set faults for the start.
  virtual void BeforeStart(hostsim::Host& h) {}

  // One script call through Invoke, checked as CheckedCall
  // (tests/support/checked_call.h) checks it: nothing left but the result,
  // no block beyond the one a load may keep, no misuse. A method name that
  // is not registered fails the test and answers void.
  HostValue Call(std::string_view method, std::vector<HostValue> args);
  // The same by selector, for selectors outside the method table too.
  HostValue CallSelector(int32_t selector, std::vector<HostValue> args,
                         std::string_view label = "");

  // Shorthands for values owned by the fixture.
  HostValue S(std::string_view bytes) { return Keep(host.string(bytes)); }
  HostValue I(int32_t v) { return Keep(host.integer(v)); }
  HostValue F(double v) { return Keep(host.floating(v)); }
  HostValue Sym(std::string_view name) { return Keep(host.symbol(name)); }
  HostValue L(std::initializer_list<HostValue> items) { return Keep(host.list(items)); }
  HostValue PL(std::initializer_list<std::pair<HostValue, HostValue>> pairs) {
    return Keep(host.propList(pairs));
  }
  HostValue Pt(int32_t x, int32_t y) { return Keep(host.point(x, y)); }
  HostValue R(int32_t l, int32_t t, int32_t r, int32_t b) { return Keep(host.rect(l, t, r, b)); }
  HostValue Rec(Kind kind, std::string_view bytes) { return Keep(host.record(kind, bytes)); }
  HostValue Opaque() { return Keep(host.opaque()); }
  HostValue Void() { return HostValue{}; }

  // Hands `v` (a new reference) to the fixture; answers it.
  HostValue Keep(HostValue v);
  // Releases a value the fixture holds, now.
  void Drop(HostValue& v);

  // The value in list notation.
  std::string P(const HostValue& v) const { return hostsim::Print(host, v); }
  // A string's bytes (or a symbol's name); "" for other kinds.
  std::string Text(const HostValue& v) const { return host.text(v); }

  // A path inside this test's temporary folder.
  std::string TempFile(std::string_view name) const { return (TempDir / name).string(); }

  hostsim::Host host;
  std::unique_ptr<hostsim::Plugin> plugin;
  std::filesystem::path TempDir;  // fresh and empty for each test, removed after it
  bool checkHostAtEnd = true;     // TearDown's "nothing left" checks

 private:
  std::unique_ptr<ScratchFolder> scratch_;
  std::vector<HostValue> held_;
  int64_t startBlocks_ = 0;  // blocks live right after the start
};

}  // namespace qbtest
