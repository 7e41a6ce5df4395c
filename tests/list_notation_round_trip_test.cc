// The stand-in host's list notation: what it prints reads back to an equal
// value that prints the same, refused texts say what and where, and every
// value made on the way is given back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/notation.h"
#include "tests/support/host_checks.h"

namespace {

using hostsim::Host;
using hostsim::HostValue;

// Checks the host's text notation in both directions: text parsed into values, values printed as
// text, and the messages for text that is refused. Most accepted texts go through RoundTrip, which
// parses, prints, parses the printed text and compares; refused texts are checked for message,
// column and an untouched void result. The later tests build lists directly to reach cycles and
// sharing, and parse expressions through a resolver that supplies names and calls. All tests share
// one host per test, and TearDown expects it to hold nothing, so each test must release every
// value it makes or receives.
class ListNotation : public testing::Test {
 protected:
  void TearDown() override { qbtest::ExpectNothingLeft(host); }
  // Parses `text`, prints the value, parses that again: both equal.
  std::string RoundTrip(const std::string& text) {
    HostValue v{};
    std::string error;
    size_t column = 0;
    EXPECT_TRUE(hostsim::Parse(host, text, &v, &error, &column)) << text << ": " << error;
    const std::string printed = hostsim::Print(host, v);
    HostValue again{};
    EXPECT_TRUE(hostsim::Parse(host, printed, &again, &error, &column)) << printed << ": " << error;
    EXPECT_TRUE(host.equal(v, again)) << text << " printed as " << printed;
    // Equal values alone would not show that the printed form is canonical; printing the second
    // value must reproduce the same text exactly.
    EXPECT_EQ(hostsim::Print(host, again), printed);
    host.release(again);
    host.release(v);
    return printed;
  }
  Host host;
};

TEST_F(ListNotation, PrintsCanonicalFormsThatReadBack) {
  // Rows in raw literals hand the parser a backslash escape as typed, while ordinary literals such
  // as "\xA3" hold the byte itself. The symbol with 0xF3 is split into two literals because C++
  // would otherwise read the following d as another hex digit of the escape. "1" and "1.0" must
  // stay apart: the first is an integer, the second a float that keeps its point.
  const struct {
    const char* text;
    const char* printed;
  } rows[] = {
      // Scalars.
      {"VOID", "VOID"},
      {"42", "42"},
      {"-2147483648", "-2147483648"},
      {"2147483647", "2147483647"},
      // Floats: the shortest text that reads back, always with '.' or an exponent.
      {"2.5", "2.5"},
      {"1.0", "1.0"},
      {"1", "1"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"1e300", "1e+300"},
      {"2.5e-8", "2.5e-08"},
      {"123456789.125", "123456789.125"},
      {"INF", "INF"},
      {"-INF", "-INF"},
      // Strings: \" and \\ escape; tab, line feed and carriage return as \t,
      // \n and \r; the other control bytes and the five bytes without a
      // Windows-1250 character as \xHH upper-case; other high bytes as they are.
      {R"("text")", R"("text")"},
      {R"("")", R"("")"},
      {R"("a\"b\\c")", R"("a\"b\\c")"},
      {R"("\x0a\x7F\x81\x83\x88\x90\x98")", R"("\n\x7F\x81\x83\x88\x90\x98")"},
      {R"("\t\n\r\x09\x0D\x0B\x1F")", R"("\t\n\r\t\r\x0B\x1F")"},
      {"\"a\tb\"", R"("a\tb")"},
      {R"("\xA3\xB3\x8C")", "\"\xA3\xB3\x8C\""},
      {R"("\x00x")", R"("\x00x")"},
      // Symbols: plain when a word, else in quotes.
      {"#sym", "#sym"},
      {"#_a1", "#_a1"},
      {"#\xA3\xF3" "d\xBC", "#\xA3\xF3" "d\xBC"},
      {R"(#"two words")", R"(#"two words")"},
      {R"(#"")", R"(#"")"},
      {R"(#"\xA0")", "#\"\xA0\""},
      // Containers, with and without blanks.
      {"[1,2]", "[1, 2]"},
      {"[]", "[]"},
      {"[ : ]", "[:]"},
      {"[#a:1]", "[#a: 1]"},
      {R"(["k": [1, [2, [3]]], 5: VOID, #a: [:]])", R"(["k": [1, [2, [3]]], 5: VOID, #a: [:]])"},
      {"[#a: 1, #a: 2]", "[#a: 1, #a: 2]"},
      {"point(1, 2)", "point(1, 2)"},
      {"point(1.5,-2)", "point(1.5, -2)"},
      {"rect(1, 2, 3, 4)", "rect(1, 2, 3, 4)"},
      {"record4(\"0a0b0c0d\")", "record4(\"0A0B0C0D\")"},
      {"record16(\"000102030405060708090A0B0C0D0E0F\")", "record16(\"000102030405060708090A0B0C0D0E0F\")"},
  };
  for (const auto& row : rows) EXPECT_EQ(RoundTrip(row.text), row.printed) << row.text;
}

TEST_F(ListNotation, RawPrintingEscapesEveryByteOutsidePrintableAscii) {
  // 0x7E is the last printable ASCII byte and comes out as ~, while 0x7F, its neighbour, is
  // already escaped. Without the third argument of Print, 0xA3 would stay as it is.
  HostValue v = host.string("a\xA3\x7E\x7F\xFF");
  EXPECT_EQ(hostsim::Print(host, v, true), R"("a\xA3~\x7F\xFF")");
  host.release(v);
  HostValue s = host.symbol("\xA3");
  EXPECT_EQ(hostsim::Print(host, s, true), R"(#"\xA3")");
  host.release(s);
}

TEST_F(ListNotation, EveryByteValueSurvivesInAStringAndASymbol) {
  std::string all;
  // Starts at 1, so zero is not among these 255 bytes; the "\x00x" row of the canonical table
  // covers it for strings.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (const bool raw : {false, true}) {
    // Both values exist before the first pass begins, and each pass releases its own along with
    // the copy read back.
    for (HostValue v : {host.string(all), host.symbol(all)}) {
      const std::string printed = hostsim::Print(host, v, raw);
      HostValue back{};
      std::string error;
      size_t column = 0;
      ASSERT_TRUE(hostsim::Parse(host, printed, &back, &error, &column)) << error;
      EXPECT_TRUE(host.equal(v, back)) << printed;
      host.release(back);
      host.release(v);
    }
  }
}

TEST_F(ListNotation, RefusedTextsSayWhatAndWhere) {
  // The column handed back counts from 0, but a column inside a message counts from 1. In
  // "[point(1, 2" the text ends at offset 11, which is the column reported, while the bracket at
  // offset 6 is named as column 7. An open list is reported where the text ends, an open string
  // where it starts: offset 4 in the third row, whose last quote is escaped and closes nothing.
  const struct {
    const char* text;
    size_t column;       // 0-based
    const char* reason;  // part of the message
  } bad[] = {
      {"", 0, "expected a value"},
      {"\"abc", 0, "unterminated string"},
      {"[1, \"a\\\"", 4, "unterminated string"},
      {"[1, 2", 5, "unterminated list"},
      {"[1, [2, 3]", 10, "opened at column 1"},
      {"[point(1, 2", 11, "opened at column 7"},  // the bracket, not the word
      {"[1,", 3, "unterminated list"},
      {"point(1", 7, "unterminated"},
      {"2147483648", 0, "32-bit range"},
      {"-2147483649", 0, "32-bit range"},
      {"99999999999999999999999", 0, "32-bit range"},
      {"1e999", 0, "range of a float"},
      {"1.", 2, "digit after '.'"},
      {"-", 0, "digit after '-'"},
      {"12ab", 2, "in a number"},
      {"\"\\q\"", 1, "unknown escape"},
      {"\"\\x4\"", 1, "two hex digits"},
      {"[1: 2, 3]", 8, "expected ':'"},
      {"[1, 2: 3]", 5, "a list holds values"},
      {"[#a: 1: 2]", 6, "after a property's value"},
      {"[:", 1, "empty property list"},
      {"1 2", 2, "after the value"},
      {"foo", 0, "unknown word 'foo'"},
      {"Quillbank_GetVersion()", 0, "unknown word"},
      {"point(1)", 0, "point takes 2 numbers"},
      {"point(1, \"a\")", 0, "point takes 2 numbers"},
      {"rect(1, 2, 3)", 0, "rect takes 4 numbers"},
      {"record4(\"0A0B\")", 0, "8 hex digits"},
      {"record4(\"0A0B0C0G\")", 0, "8 hex digits"},
      {"opaque()", 0, "unknown word 'opaque'"},
      {"#", 0, "symbol name"},
      {"]", 0, "unexpected ']'"},
      {"\x01", 0, "\\x01"},
      // A byte with a Windows-1250 character is quoted as itself.
      {"\xBF", 0, "unexpected '\xBF'"},
  };
  for (const auto& row : bad) {
    HostValue v{};
    std::string error;
    // No row expects 99, so a refusal that leaves the column unset fails the comparison below.
    size_t column = 99;
    EXPECT_FALSE(hostsim::Parse(host, row.text, &v, &error, &column)) << row.text;
    EXPECT_EQ(column, row.column) << row.text << ": " << error;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.text << ": " << error;
    EXPECT_TRUE(qb::IsVoid(v));
  }
}

// Depth costs no call stack in either direction.
TEST_F(ListNotation, DeepNestingReadsAndPrints) {
  constexpr size_t kDepth = 200000;
  // Lists of one element print without a comma or blank, so this text is already canonical and can
  // be compared with the output directly.
  const std::string text = std::string(kDepth, '[') + "1" + std::string(kDepth, ']');
  HostValue v{};
  std::string error;
  size_t column = 0;
  ASSERT_TRUE(hostsim::Parse(host, text, &v, &error, &column)) << error;
  EXPECT_EQ(hostsim::Print(host, v), text);
  // One release must give back all 200000 nested lists, or TearDown finds values left.
  host.release(v);
  // An unterminated one gives everything back too.
  EXPECT_FALSE(hostsim::Parse(host, std::string(kDepth, '['), &v, &error, &column));
}

TEST_F(ListNotation, AListThatHoldsItselfPrintsWithoutEnd) {
  HostValue list = host.list({});
  HostValue one = host.integer(1);
  host.append(list, one);
  host.append(list, list);
  EXPECT_EQ(hostsim::Print(host, list), "[1, [...]]");
  // The list holds a reference to itself, so releasing it alone would leave it alive. Emptying it
  // first breaks the cycle, and the last release can then free it.
  host.clear(list);
  host.release(one);
  host.release(list);
}

TEST_F(ListNotation, SharedInnerListsPrintEachTime) {
  HostValue inner = host.list({});
  HostValue two = host.integer(2);
  host.append(inner, two);
  // The same inner list appears twice but never inside itself, so it prints in full both times;
  // "[...]" is only for a list met again within its own contents.
  HostValue outer = host.list({inner, inner});
  EXPECT_EQ(hostsim::Print(host, outer), "[[2], [2]]");
  // The outer list has holds of its own on its elements, so the test still releases inner and two,
  // which it created.
  host.release(outer);
  host.release(inner);
  host.release(two);
}

// Names and calls through a resolver: borrowed values stay the resolver's,
// call arguments are handed over as values, errors point at the name.
TEST_F(ListNotation, ExpressionsResolveNamesAndCalls) {
  struct Names : hostsim::NameResolver {
    Host* host;
    HostValue kept{};
    std::vector<std::string> calls;
    bool value(std::string_view name, HostValue* out, std::string* error) override {
      if (name != "x") {
        *error = "unknown name '" + std::string(name) + "'";
        return false;
      }
      *out = kept;
      return true;
    }
    bool call(std::string_view name, const std::vector<HostValue>& args, HostValue* out,
              std::string* error) override {
      if (name == "fail") {
        *error = "no such method";
        return false;
      }
      // Arguments are recorded as printed text, so the test keeps no hold on them once the call
      // returns.
      std::string seen = std::string(name) + ":";
      for (const HostValue& a : args) seen += " " + hostsim::Print(*host, a);
      calls.push_back(seen);
      *out = host->integer(static_cast<int32_t>(args.size()));
      return true;
    }
  } names;
  names.host = &host;
  names.kept = host.string("kept");

  HostValue v{};
  std::string error;
  size_t column = 0;
  ASSERT_TRUE(hostsim::ParseExpression(host, "[x, f(x, g(), [x]), #x]", &names, &v, &error, &column))
      << error;
  // f was given three arguments, so its result is 3. #x stays a symbol and is not looked up,
  // unlike the plain x before it.
  EXPECT_EQ(hostsim::Print(host, v), R"(["kept", 3, #x])");
  ASSERT_EQ(names.calls.size(), 2u);
  // g is an argument of f and must run first; its result, 0 for no arguments, then shows up as f's
  // second argument.
  EXPECT_EQ(names.calls[0], "g:");
  EXPECT_EQ(names.calls[1], R"(f: "kept" 0 ["kept"])");
  host.release(v);

  // The name fail starts at offset 4, after "[1, ", and that is the column expected, not the start
  // of the list. The 1 and 2 already read must be given back, as no value comes out to release.
  EXPECT_FALSE(hostsim::ParseExpression(host, "[1, fail(2)]", &names, &v, &error, &column));
  EXPECT_EQ(column, 4u);
  EXPECT_EQ(error, "no such method");
  EXPECT_FALSE(hostsim::ParseExpression(host, "f(1, y)", &names, &v, &error, &column));
  EXPECT_EQ(column, 5u);
  EXPECT_EQ(error, "unknown name 'y'");
  // The resolver lent this value to several expressions without giving up its own hold, so it is
  // released once, here, after the last of them.
  host.release(names.kept);
}

}  // namespace
