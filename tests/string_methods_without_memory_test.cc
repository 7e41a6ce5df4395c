// The string methods when the host's allocator fails: each Alloc a method
// makes fails in turn, and every time the script receives void and the host
// is left holding nothing new (the fixture checks that after each call).
// The number of Allocs is pinned too: no method obtains memory beyond the
// copies and buffers it is meant to have.
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

using hostsim::HostValue;
using hostsim::Kind;
using qbtest::PluginTest;

// The value shorthands, open to the argument makers of the table.
class StringMethodsWithoutMemory : public PluginTest {
 public:
  using PluginTest::I;
  using PluginTest::L;
  using PluginTest::S;
};

struct SweepCase {
  const char* label;
  const char* method;
  int64_t allocs;  // what a call makes when memory is there
  std::function<std::vector<HostValue>(StringMethodsWithoutMemory&)> args;
};

TEST_F(StringMethodsWithoutMemory, EveryAllocFailingInTurnGivesVoidAndLeavesNothing) {
  using T = StringMethodsWithoutMemory;
  const std::string big(100000, 'x');
  const std::vector<SweepCase> cases = {
      {"urlDecode", "Quillbank_urlDecode", 1, [](T& t) { return std::vector<HostValue>{t.S("a%20b+c")}; }},
      {"Offset exact", "Quillbank_Offset", 0,
       [](T& t) { return std::vector<HostValue>{t.S("b"), t.S("abc"), t.I(1), t.I(1)}; }},
      {"Offset folded", "Quillbank_Offset", 2,
       [](T& t) { return std::vector<HostValue>{t.S("B"), t.S("abc"), t.I(1), t.I(0)}; }},
      {"Hash exact", "Quillbank_Hash", 0, [](T& t) { return std::vector<HostValue>{t.S("abc"), t.I(1)}; }},
      {"Hash folded", "Quillbank_Hash", 1, [](T& t) { return std::vector<HostValue>{t.S("ABC"), t.I(0)}; }},
      {"Trim", "Quillbank_Trim", 1, [](T& t) { return std::vector<HostValue>{t.S(" a "), t.S(" ")}; }},
      {"strReplace", "Quillbank_strReplace", 1,
       [](T& t) { return std::vector<HostValue>{t.S("aaaa"), t.S("a"), t.S("xyz")}; }},
      {"strReplace, many matches", "Quillbank_strReplace", 1,
       [&big](T& t) { return std::vector<HostValue>{t.S(big), t.S("x"), t.S("yy")}; }},
      {"explode", "Quillbank_explode", 1,
       [](T& t) {
         return std::vector<HostValue>{t.S("x[b]bold[/b] [i]it[/i] [b]more"),
                                       t.L({t.L({t.S("[b]"), t.S("[/b]")}), t.L({t.S("[i]"), t.S("[/i]")})}),
                                       t.I(0)};
       }},
  };
  for (const SweepCase& c : cases) {
    // With memory: a result, and exactly the Allocs expected.
    std::vector<HostValue> args = c.args(*this);
    const int64_t before = host.accounting().allocCalls;
    const HostValue ok = Call(c.method, args);
    EXPECT_EQ(host.accounting().allocCalls - before, c.allocs) << c.label << ": Allocs of one call";
    EXPECT_NE(host.kind(ok), Kind::kVoid) << c.label;
    // Each of them failing in turn.
    for (int64_t k = 1; k <= c.allocs; ++k) {
      host.faults().failAllocAt = k;
      const HostValue r = Call(c.method, c.args(*this));
      host.faults().failAllocAt = 0;
      EXPECT_EQ(host.kind(r), Kind::kVoid) << c.label << ": Alloc " << k << " failing";
    }
  }
}

}  // namespace
