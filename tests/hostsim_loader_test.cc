// The stand-in host's loader on the real plug-in file: the whole start and
// end through the five exports, the method table read from the registered
// text, and every way the start can fail ending in one clear message with
// nothing left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hostsim/host.h"
#include "tests/support/host_checks.h"

namespace {

using hostsim::CallSlot;
using hostsim::Host;
using hostsim::HostValue;
using hostsim::Plugin;

const qb::Guid kScript = qb::ParseGuid("{AC401FB6-0001-F9B0-0000-0800072C6326}");

using qbtest::ExpectNothingLeft;
using qbtest::PluginPath;

TEST(Loader, StartsCallsAndEndsCleanly) {
  Host host;
  {
    Plugin plugin(host, PluginPath());
    ASSERT_TRUE(plugin.started()) << plugin.error();
    // Selectors and argument counts as the registered text gives them.
    const struct {
      const char* name;
      int args;
    } expected[] = {{"Quillbank_GetError", 0}, {"Quillbank_GetVersion", 0},
                    {"Quillbank_urlDecode", 1}, {"Quillbank_Offset", 4},
                    {"Quillbank_Hash", 2},      {"Quillbank_Trim", 2},
                    {"Quillbank_toLower", 1},   {"Quillbank_toUpper", 1},
                    {"Quillbank_explode", 3},   {"Quillbank_strReplace", 3},
                    {"Quillbank_saveData", 2},  {"Quillbank_loadData", 1}};
    ASSERT_EQ(plugin.methods().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
      EXPECT_EQ(plugin.methods()[i].name, expected[i].name);
      EXPECT_EQ(plugin.methods()[i].argCount, expected[i].args) << expected[i].name;
      EXPECT_EQ(plugin.selectorOf(expected[i].name), static_cast<int>(i));
    }
    EXPECT_EQ(plugin.selectorOf("Quillbank_nothing"), -1);
    EXPECT_EQ(host.registeredClassId(), plugin.classId());
    EXPECT_EQ(host.registeredInterfaceId(), kScript);
    EXPECT_EQ(host.registeredType(), 9);
    EXPECT_EQ(plugin.ownerRefs(), 2) << "the scripting interface holds its count plus one";
    EXPECT_FALSE(plugin.canUnloadNow());

    int32_t code = -1;
    HostValue version = plugin.invoke(1, {}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(host.text(version), "xtra Quillbank -- version 1.0.0.1d");
    host.release(version);
    HostValue nothing = plugin.invoke(12, {}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(host.kind(nothing), hostsim::Kind::kVoid);

    EXPECT_TRUE(plugin.stop()) << plugin.error();
    EXPECT_FALSE(plugin.started());
    EXPECT_TRUE(plugin.stop()) << "a second stop does nothing";
  }
  ExpectNothingLeft(host);
}

// Each failure of the start: a one-line message naming it, no start, and
// nothing left once the plug-in object is gone.
TEST(Loader, FailedStartsSayWhyAndLeaveNothing) {
#ifdef _WIN32
  const std::string noExports = "kernel32.dll";
#else
  const std::string noExports = "libm.so.6";
#endif
  struct Row {
    const char* what;
    std::string path;
    void (*faults)(hostsim::Faults&);
    const char* message;
  } rows[] = {
      {"missing file", "/no/such/Quillbank.so", [](hostsim::Faults&) {}, "cannot load"},
      {"no exports", noExports, [](hostsim::Faults&) {}, "has no export DllGetClassInfo"},
      {"not the product", PluginPath(), [](hostsim::Faults& f) { f.productName = "director"; },
       "Register failed with 0x80040004"},
      {"host too old", PluginPath(), [](hostsim::Faults& f) { f.versionText = "6.5"; },
       "Register failed with 0x80040014"},
      {"entry refused", PluginPath(), [](hostsim::Faults& f) { f.failAddRegistryEntry = true; },
       "Register failed with 0x80040F00"},
      {"no memory at all", PluginPath(),
       [](hostsim::Faults& f) { f.failAllocAt = 1, f.failEveryAllocFrom = true; },
       "DllGetClassInfo failed with 0x80040002"},
  };
  for (const Row& row : rows) {
    Host host;
    row.faults(host.faults());
    {
      Plugin plugin(host, row.path);
      EXPECT_FALSE(plugin.started()) << row.what;
      EXPECT_NE(plugin.error().find(row.message), std::string::npos)
          << row.what << ": " << plugin.error();
      EXPECT_EQ(plugin.error().find('\n'), std::string::npos) << "one line";
      HostValue none = plugin.call("Quillbank_GetVersion", {});
      EXPECT_EQ(host.kind(none), hostsim::Kind::kVoid);
    }
    ExpectNothingLeft(host);
  }
}

// An interface object still alive at the end is reported: the instance
// still has references and the library says it is in use, so it stays
// loaded.
TEST(Loader, InterfaceLeftAtTheEndIsReported) {
  Host host;
  Plugin plugin(host, PluginPath());
  ASSERT_TRUE(plugin.started()) << plugin.error();
  CallSlot<uint32_t>(plugin.scriptInterface(), 1);  // an AddRef never given back
  EXPECT_FALSE(plugin.stop());
  EXPECT_NE(plugin.error().find("still holds 2 references on its instance"), std::string::npos)
      << plugin.error();
}

// Missing arguments reach the plug-in as void values, as the host fills
// them in: a one-argument method called with none reads a void.
TEST(Loader, MissingArgumentsArriveVoid) {
  Host host;
  {
    Plugin plugin(host, PluginPath());
    ASSERT_TRUE(plugin.started()) << plugin.error();
    HostValue r = plugin.call("Quillbank_toUpper", {});
    host.release(r);
  }
  ExpectNothingLeft(host);
}

}  // namespace
