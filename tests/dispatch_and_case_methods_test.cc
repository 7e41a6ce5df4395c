// Invoke's dispatch and the methods that need nothing but the host: the
// version text, GetError, toLower and toUpper, through a real instance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostsim/identifiers.h"
#include "tests/support/fixture.h"

namespace {

using qbtest::PluginTest;
using Kind = hostsim::Kind;

class DispatchTest : public PluginTest {};

TEST_F(DispatchTest, VersionTextIgnoresArguments) {
  for (auto args : {std::vector<hostsim::HostValue>{}, {S("x"), I(3)}}) {
    const auto v = Call("Quillbank_GetVersion", args);
    EXPECT_EQ(host.kind(v), Kind::kString);
    EXPECT_EQ(Text(v), "xtra Quillbank -- version 1.0.0.1d");
    EXPECT_EQ(Text(v).size(), 34u);
  }
}

TEST_F(DispatchTest, GetErrorIsANewEmptyPropertyListEveryTime) {
  const auto a = Call("Quillbank_GetError", {});
  const auto b = Call("Quillbank_GetError", {});
  EXPECT_EQ(host.kind(a), Kind::kPropList);
  EXPECT_EQ(P(a), "[:]");
  EXPECT_EQ(P(b), "[:]");
  // Both are held, so distinct handles mean distinct lists.
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0) << "two calls give two distinct lists";
}

TEST_F(DispatchTest, SelectorsOutsideTheTableRunNothing) {
  for (int32_t selector : {12, 1000, -1, INT32_MIN}) {
    int32_t code = 1;
    auto v = plugin->invoke(selector, {S("abc"), S("b"), I(1), I(1)}, &code);
    EXPECT_EQ(code, 0) << selector;
    EXPECT_TRUE(qb::IsVoid(v)) << selector;
    EXPECT_EQ(CallSelector(selector, {S("abc")}).word[0], 0u);
  }
}

// Bytes as they stand in Windows-1250.
TEST_F(DispatchTest, FoldsAsciiAndThePolishPairsOnly) {
  const struct {
    const char* source;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"", "", ""},
      // ŁÓDŹ / łódź
      {"\xA3\xD3\x44\x8F", "\xB3\xF3\x64\x9F", "\xA3\xD3\x44\x8F"},
      // zażółć gęślą jaźń: all nine pairs
      {"za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1", "za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1",
       "ZA\xAF\xD3\xA3\xC6 G\xCA\x8CL\xA5 JA\x8F\xD1"},
      // Letters outside the table stay: Č č Š š Ä ä ß
      {"\xC8\xE8\x8A\x9A\xC4\xE4\xDF", "\xC8\xE8\x8A\x9A\xC4\xE4\xDF", "\xC8\xE8\x8A\x9A\xC4\xE4\xDF"},
      // Digits, punctuation, control bytes, the bytes around the letters.
      {"@[`{09\x01\x7F", "@[`{09\x01\x7F", "@[`{09\x01\x7F"},
  };
  for (const auto& c : cases) {
    const auto lower = Call("Quillbank_toLower", {S(c.source)});
    const auto upper = Call("Quillbank_toUpper", {S(c.source)});
    EXPECT_EQ(Text(lower), c.lower) << P(lower);
    EXPECT_EQ(Text(upper), c.upper) << P(upper);
    EXPECT_EQ(Text(upper), Text(Call("Quillbank_toUpper", {lower})));
    EXPECT_EQ(Text(lower), Text(Call("Quillbank_toLower", {upper})));
  }
}

TEST_F(DispatchTest, NoMemoryForTheCopyGivesVoid) {
  for (const char* method : {"Quillbank_toLower", "Quillbank_toUpper"}) {
    host.faults().failAllocAt = 1;
    EXPECT_TRUE(qb::IsVoid(Call(method, {S("Abc")}))) << method;
  }
}

TEST_F(DispatchTest, AnArgumentWithoutTextFoldsAsEmpty) {
  host.faults().copyStringErrorWhenSmall = true;
  for (auto arg : {I(42), Void(), L({S("x")})}) {
    const auto v = Call("Quillbank_toUpper", {arg});
    EXPECT_EQ(host.kind(v), Kind::kString) << P(arg);
  }
}

// An instance whose host refused the value or list services runs no method:
// the script receives void and nothing is called on a missing service.
struct RefusedService {
  const char* what;
  qb::Guid iid;
};
class WithoutServiceTest : public PluginTest,
                           public ::testing::WithParamInterface<RefusedService> {
  void BeforeStart(hostsim::Host& h) override { h.faults().refused.push_back(GetParam().iid); }
};

TEST_P(WithoutServiceTest, EveryMethodAnswersVoid) {
  for (const auto& m : plugin->methods()) {
    std::vector<hostsim::HostValue> args(m.argCount, S("a"));
    EXPECT_TRUE(qb::IsVoid(Call(m.name, args))) << m.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, WithoutServiceTest,
    ::testing::Values(
        RefusedService{"value", hostsim::kIidValues},
        RefusedService{"list", hostsim::kIidLists}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
