// Every Alloc of the host's start and of each method failing in turn: the
// 1st, then the 2nd, and so on until a call completes without a failure.
// Each time: no crash, nothing left in the stand-in host once the plug-in is
// stopped, and the answer the method gives without memory (void; a save
// answers 0 and leaves the folder as it was).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <iterator>
#include <string>
#include <vector>

#include "host/instance.h"
#include "hostsim/host.h"
#include "tests/support/data_files.h"
#include "tests/support/host_checks.h"

#if !defined(_WIN32)
// The serializer is the one object the plug-in takes from its own heap,
// with new (std::nothrow). This program's replacement of that operator,
// which the native plug-in file binds to, fails it on request.
namespace {
bool failNothrowNew = false;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failNothrowNew) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
#endif

namespace {

using hostsim::Host;
using hostsim::HostValue;
using hostsim::Plugin;

// More Allocs than any call here makes: a sweep that gets this far is stuck.
constexpr int64_t kSweepLimit = 64;

using qbtest::ReadFile;
using qbtest::WriteFile;

// The 59-byte data file of [1, "ab", #cd, 2.5], written out byte by byte.
const std::string& kListFile = qbtest::kSavedListFile;

HostValue ListValue(Host& h) {
  HostValue items[] = {h.integer(1), h.string("ab"), h.symbol("cd"), h.floating(2.5)};
  HostValue list = h.list({items[0], items[1], items[2], items[3]});
  for (HostValue& v : items) h.release(v);
  return list;
}

HostValue StringList(Host& h, const std::vector<std::string>& texts) {
  std::vector<HostValue> items;
  for (const std::string& t : texts) items.push_back(h.string(t));
  HostValue list = h.list(items);
  for (HostValue& v : items) h.release(v);
  return list;
}

struct Folder {
  std::string dir;
  std::string file(const char* name) const { return dir + "/" + name; }
};

using MakeArgs = std::function<std::vector<HostValue>(Host&, const Folder&)>;
using MakeValue = std::function<HostValue(Host&)>;
using CheckFolder = std::function<void(const qbtest::ScratchFolder&, bool failed)>;

struct SweepCase {
  const char* name;
  const char* method;
  MakeArgs args;
  MakeValue expected;   // the answer when no Alloc failed
  MakeValue onFailure;  // the answer when one did
  CheckFolder folder;   // what the folder holds afterwards, or nothing to check
};

HostValue Void(Host&) { return HostValue{}; }
MakeValue Text(std::string s) { return [s](Host& h) { return h.string(s); }; }
MakeValue Int(int32_t v) { return [v](Host& h) { return h.integer(v); }; }
MakeArgs Args(std::function<std::vector<HostValue>(Host&)> f) {
  return [f](Host& h, const Folder&) { return f(h); };
}

const std::string kOldContent = "old content, not a data file";

const SweepCase kCases[] = {
    // Methods that obtain no memory: the sweep ends at once.
    {"GetError", "Quillbank_GetError", Args([](Host&) { return std::vector<HostValue>{}; }),
     [](Host& h) { return h.propList({}); }, Void, nullptr},
    {"GetVersion", "Quillbank_GetVersion", Args([](Host&) { return std::vector<HostValue>{}; }),
     Text("xtra Quillbank -- version 1.0.0.1d"), Void, nullptr},
    // One buffer each.
    {"urlDecode", "Quillbank_urlDecode",
     Args([](Host& h) { return std::vector<HostValue>{h.string("a%20b+c")}; }), Text("a b c"), Void,
     nullptr},
    {"toLower", "Quillbank_toLower",
     Args([](Host& h) { return std::vector<HostValue>{h.string("\xA3\xD3\x44\x8F")}; }),
     Text("\xB3\xF3\x64\x9F"), Void, nullptr},
    {"toUpper", "Quillbank_toUpper",
     Args([](Host& h) { return std::vector<HostValue>{h.string("za\xBF\xF3\xB3\xE6")}; }),
     Text("ZA\xAF\xD3\xA3\xC6"), Void, nullptr},
    {"Trim", "Quillbank_Trim",
     Args([](Host& h) { return std::vector<HostValue>{h.string("..a.b.."), h.string(".")}; }),
     Text("a.b"), Void, nullptr},
    {"strReplace", "Quillbank_strReplace",
     Args([](Host& h) {
       return std::vector<HostValue>{h.string("aaaa"), h.string("a"), h.string("xyz")};
     }),
     Text("xyzxyzxyzxyz"), Void, nullptr},
    {"explode", "Quillbank_explode",
     Args([](Host& h) {
       HostValue b = StringList(h, {"[b]", "[/b]"}), i = StringList(h, {"[i]", "[/i]"});
       HostValue bad = h.string("bad"), a = StringList(h, {"a"}), empty = StringList(h, {"", "x"});
       HostValue tags = h.list({b, i, bad, a, empty});
       for (HostValue* v : {&b, &i, &bad, &a, &empty}) h.release(*v);
       return std::vector<HostValue>{h.string("x[b]bold[/b] [i]it[/i] [b]more"), tags,
                                     h.integer(0)};
     }),
     [](Host& h) {
       HostValue parts[] = {StringList(h, {"bold", "more"}), StringList(h, {"it"}),
                            StringList(h, {}), StringList(h, {}), StringList(h, {})};
       HostValue r = h.list({parts[0], parts[1], parts[2], parts[3], parts[4]});
       for (HostValue& v : parts) h.release(v);
       return r;
     },
     Void, nullptr},
    // Exact mode borrows; the case-insensitive mode makes two copies.
    {"Offset exact", "Quillbank_Offset",
     Args([](Host& h) {
       return std::vector<HostValue>{h.string("b"), h.string("abcabc"), h.integer(3), h.integer(1)};
     }),
     Int(5), Void, nullptr},
    {"Offset folded", "Quillbank_Offset",
     Args([](Host& h) {
       return std::vector<HostValue>{h.string("B\xA5"), h.string("xab\xB9"), h.integer(1),
                                     h.integer(0)};
     }),
     Int(3), Void, nullptr},
    {"Hash exact", "Quillbank_Hash",
     Args([](Host& h) { return std::vector<HostValue>{h.string("123456789"), h.integer(1)}; }),
     Int(-873187034), Void, nullptr},
    {"Hash folded", "Quillbank_Hash",
     Args([](Host& h) { return std::vector<HostValue>{h.string("ABC"), h.integer(0)}; }),
     Int(0x352441C2), Void, nullptr},  // the CRC-32 of "abc"
    // A save over an old file: either the new file whole, or the old one.
    {"saveData", "Quillbank_saveData",
     [](Host& h, const Folder& f) {
       WriteFile(f.file("t.qbd"), kOldContent);
       return std::vector<HostValue>{h.string(f.file("t.qbd")), ListValue(h)};
     },
     Int(1), Int(0),
     [](const qbtest::ScratchFolder& folder, bool failed) {
       EXPECT_EQ(folder.names(), std::vector<std::string>{"t.qbd"}) << "a temporary file was left";
       EXPECT_EQ(ReadFile(folder.file("t.qbd")), failed ? kOldContent : kListFile);
     }},
    {"loadData", "Quillbank_loadData",
     [](Host& h, const Folder& f) {
       WriteFile(f.file("t.qbd"), kListFile);
       return std::vector<HostValue>{h.string(f.file("t.qbd"))};
     },
     ListValue, Void,
     [](const qbtest::ScratchFolder& folder, bool) {
       EXPECT_EQ(ReadFile(folder.file("t.qbd")), kListFile) << "a load changed its file";
     }},
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class MethodAllocSweep : public ::testing::TestWithParam<SweepCase> {};

// The sweep of one case: the n-th Alloc of the call fails (with
// `everyFrom`, every Alloc from the n-th on), for n = 1, 2, ... until the
// call makes fewer than n Allocs.
void Sweep(const SweepCase& c, bool everyFrom) {
  bool completed = false;
  int64_t allocsOfCall = 0;
  for (int64_t n = 1; n <= kSweepLimit && !completed; ++n) {
    SCOPED_TRACE(::testing::Message() << c.name << ": Alloc " << n << (everyFrom ? " and on" : "")
                                      << " of the call fails");
    qbtest::ScratchFolder folder(std::to_string(n));
    Host host;
    {
      Plugin plugin(host, qbtest::PluginPath());
      ASSERT_TRUE(plugin.started()) << plugin.error();
      const hostsim::Accounting started = host.accounting();
      std::vector<HostValue> args = c.args(host, Folder{folder.path().string()});

      const int64_t failuresBefore = host.accounting().allocFailures;
      host.faults().failAllocAt = n;
      host.faults().failEveryAllocFrom = everyFrom;
      HostValue result = plugin.call(c.method, args);
      host.faults().failAllocAt = 0;
      host.faults().failEveryAllocFrom = false;
      const bool failed = host.accounting().allocFailures > failuresBefore;
      completed = !failed;
      if (completed) allocsOfCall = n - 1;

      HostValue expected = failed ? c.onFailure(host) : c.expected(host);
      EXPECT_TRUE(host.equal(result, expected))
          << (failed ? "with the failure: " : "without a failure: ") << hostsim::Print(host, result)
          << ", wanted " << hostsim::Print(host, expected);
      host.release(expected);
      host.release(result);
      for (HostValue& v : args) host.release(v);
      qbtest::ExpectNoMisuse(host);
      const hostsim::Accounting after = host.accounting();
      EXPECT_EQ(after.liveValues, started.liveValues) << "the call left values";
      EXPECT_EQ(after.serviceRefs, started.serviceRefs);
      // Only a load that succeeded leaves its block with the serializer.
      const int64_t kept = std::string(c.method) == "Quillbank_loadData" && !failed ? 1 : 0;
      EXPECT_EQ(after.liveBlocks, started.liveBlocks + kept) << "the call left blocks";
      if (c.folder) c.folder(folder, failed);
    }
    qbtest::ExpectNothingLeft(host);
  }
  EXPECT_TRUE(completed) << c.name << ": still failing after " << kSweepLimit << " Allocs";
  ::testing::Test::RecordProperty("allocs_of_the_call", static_cast<int>(allocsOfCall));
}

TEST_P(MethodAllocSweep, EveryAllocFailingInTurn) { Sweep(GetParam(), false); }

TEST_P(MethodAllocSweep, EveryAllocFromTheNthOnFailing) { Sweep(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Methods, MethodAllocSweep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

// The host's whole start (class info, class form, the instance and its
// serializer, registration, the scripting interface) with its n-th Alloc
// failing (with `everyFrom`, every Alloc from the n-th on): the start fails
// cleanly and leaves nothing; past the last Alloc it succeeds and the
// methods answer.
void SweepStart(bool everyFrom) {
  int64_t allocsOfStart = -1;
  for (int64_t n = 1; n <= kSweepLimit && allocsOfStart < 0; ++n) {
    SCOPED_TRACE(::testing::Message() << "Alloc " << n << (everyFrom ? " and on" : "")
                                      << " of the start fails");
    Host host;
    host.faults().failAllocAt = n;
    host.faults().failEveryAllocFrom = everyFrom;
    {
      Plugin plugin(host, qbtest::PluginPath());
      const bool failed = host.accounting().allocFailures > 0;
      host.faults().failAllocAt = 0;
      host.faults().failEveryAllocFrom = false;
      if (failed) {
        EXPECT_FALSE(plugin.started()) << "the start ignored a failed Alloc";
        // Out of memory from the export or interface operation whose Alloc
        // failed, or the host's own record that it could not allocate.
        const std::string& why = plugin.error();
        EXPECT_TRUE(why.find("80040002") != std::string::npos ||
                    why.find("no memory for the instance record") != std::string::npos)
            << why;
      } else {
        allocsOfStart = n - 1;
        ASSERT_TRUE(plugin.started()) << plugin.error();
        HostValue version = plugin.call("Quillbank_GetVersion", {});
        EXPECT_EQ(host.text(version), "xtra Quillbank -- version 1.0.0.1d");
        host.release(version);
      }
      // The end, after a failed start too: DllCanUnloadNow answers 0.
      EXPECT_TRUE(plugin.stop()) << plugin.error();
    }
    qbtest::ExpectNothingLeft(host);
  }
  // The class info array, the two interface objects and the method table
  // text at least.
  EXPECT_GE(allocsOfStart, 4);
  ::testing::Test::RecordProperty("allocs_of_the_start", static_cast<int>(allocsOfStart));
}

TEST(StartAllocSweep, EveryAllocOfTheStartFailingInTurn) { SweepStart(false); }

TEST(StartAllocSweep, EveryAllocOfTheStartFromTheNthOnFailing) { SweepStart(true); }

// The instance created without its serializer (no memory on the plug-in's
// own heap): saves answer 0 and make no file, loads give void, every other
// method works, and the end leaves nothing.
TEST(StartAllocSweep, InstanceWithoutSerializer) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows plug-in file has its own heap, which this program cannot fail";
#else
  qbtest::ScratchFolder folder("noserial");
  Host host;
  {
    failNothrowNew = true;
    Plugin plugin(host, qbtest::PluginPath());
    failNothrowNew = false;
    ASSERT_TRUE(plugin.started()) << plugin.error();
    const auto* x = static_cast<const qb::XtraInstance*>(plugin.instance());
    if (x->serializer != nullptr) {
      GTEST_SKIP() << "the plug-in file does not take its objects from this program's heap";
    }
    HostValue name = host.string(folder.file("t.qbd"));
    HostValue data = ListValue(host);
    HostValue saved = plugin.call("Quillbank_saveData", {name, data});
    EXPECT_EQ(host.kind(saved), hostsim::Kind::kInteger);
    EXPECT_EQ(host.toInt(saved), 0);
    EXPECT_TRUE(folder.names().empty()) << "a save without a serializer made a file";
    WriteFile(folder.file("t.qbd"), kListFile);
    HostValue loaded = plugin.call("Quillbank_loadData", {name});
    EXPECT_EQ(host.kind(loaded), hostsim::Kind::kVoid);
    HostValue version = plugin.call("Quillbank_GetVersion", {});
    EXPECT_EQ(host.text(version), "xtra Quillbank -- version 1.0.0.1d");
    for (HostValue* v : {&name, &data, &saved, &loaded, &version}) host.release(*v);
    qbtest::ExpectNoMisuse(host);
    EXPECT_TRUE(plugin.stop()) << plugin.error();
  }
  qbtest::ExpectNothingLeft(host);
#endif
}

}  // namespace
