// The string methods through Invoke on a started plug-in, case by case:
// positions and hashes, trimming and URL decoding, replacing and cutting by
// tags, byte for byte. The fixture checks after every call that the host
// holds nothing new but the result.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

using qbtest::PluginTest;
using hostsim::HostValue;
using hostsim::Kind;

class StringMethods : public PluginTest {
 protected:
  // The integer a call answers; fails the test unless it is an integer.
  int32_t IntResult(std::string_view method, std::vector<HostValue> args, const std::string& trace) {
    const HostValue r = Call(method, std::move(args));
    EXPECT_EQ(host.kind(r), Kind::kInteger) << trace << ": " << P(r);
    return host.toInt(r);
  }
  // The string bytes a call answers; "<kind>" when it answers another kind.
  std::string TextResult(std::string_view method, std::vector<HostValue> args) {
    const HostValue r = Call(method, std::move(args));
    if (host.kind(r) != Kind::kString) {
      std::string other = "<";
      other += P(r);
      other += '>';
      return other;
    }
    return Text(r);
  }
};

constexpr int32_t kMinInt = INT32_MIN;

// ---- Offset ----

struct OffsetCase {
  const char* sub;
  const char* base;
  int32_t start;
  int32_t caseSensitive;
  int32_t expected;
};

TEST_F(StringMethods, OffsetFindsTheFirstOccurrenceFromStart) {
  const OffsetCase cases[] = {
      // Positions count from 1 and from the start of Base, never from Start.
      {"b", "abcabc", 1, 1, 2},
      {"b", "abcabc", 3, 1, 5},
      {"b", "abcabc", 6, 1, 0},
      {"abc", "abcabc", 2, 1, 4},
      // Start below 1 counts as 1; the smallest integer does not wrap.
      {"b", "abcabc", 0, 1, 2},
      {"b", "abcabc", -5, 1, 2},
      {"b", "abcabc", kMinInt, 1, 2},
      {"b", "abcabc", kMinInt, 0, 2},
      // Start at or past the end finds nothing.
      {"b", "abcabc", 7, 1, 0},
      {"b", "abcabc", INT32_MAX, 1, 0},
      {"c", "abc", INT32_MAX, 0, 0},
      // An empty Base finds nothing, an empty SubStr included.
      {"", "", 1, 1, 0},
      {"a", "", 1, 1, 0},
      {"", "", 0, 0, 0},
      // An empty SubStr is found at Start itself while Start is within Base.
      {"", "abc", 3, 1, 3},
      {"", "abc", 4, 1, 0},
      {"", "abc", -2, 1, 1},
      {"", "abc", 2, 0, 2},
      // A SubStr longer than the rest of Base from Start.
      {"bcd", "abcabc", 5, 1, 0},
      {"abcabcx", "abcabc", 1, 1, 0},
      // Case: 0 folds both texts, any other value is exact.
      {"B", "abc", 1, 0, 2},
      {"B", "abc", 1, 1, 0},
      {"B", "abc", 1, 2, 0},
      {"B", "abc", 1, -1, 0},
      {"ABC", "xxAbC", 1, 0, 3},
      // Touching and overlapping candidates.
      {"aab", "aaaab", 1, 1, 3},
      {"abab", "abababab", 2, 1, 3},
  };
  for (const OffsetCase& c : cases) {
    const std::string trace = std::string("Offset('") + c.sub + "', '" + c.base + "', " +
                              std::to_string(c.start) + ", " + std::to_string(c.caseSensitive) + ")";
    EXPECT_EQ(IntResult("Quillbank_Offset", {S(c.sub), S(c.base), I(c.start), I(c.caseSensitive)}, trace),
              c.expected)
        << trace;
  }
}

TEST_F(StringMethods, OffsetFoldsThePolishLettersOnlyWhenAskedTo) {
  // 0xA5 is the upper-case partner of 0xB9; 0xC8/0xE8 are not in the table.
  EXPECT_EQ(IntResult("Quillbank_Offset", {S("\xA5"), S("x\xB9y"), I(1), I(0)}, "A5 in B9, folded"), 2);
  EXPECT_EQ(IntResult("Quillbank_Offset", {S("\xA5"), S("x\xB9y"), I(1), I(1)}, "A5 in B9, exact"), 0);
  EXPECT_EQ(IntResult("Quillbank_Offset", {S("\xB9"), S("x\xA5y"), I(1), I(0)}, "B9 in A5, folded"), 2);
  EXPECT_EQ(IntResult("Quillbank_Offset", {S("\xC8"), S("x\xE8y"), I(1), I(0)}, "C8 in E8"), 0);
}

TEST_F(StringMethods, OffsetInLongTextsFindsMatchesAcrossBlockEdges) {
  // Long texts are measured and folded a block at a time; a match that
  // straddles a block edge, or lies far behind Start, is found all the same.
  std::string base(300000, 'a');
  const std::string sub = "aaaXyZaaa";
  for (size_t at : {size_t{32768 - 4}, size_t{65536 - 1}, size_t{131072 - 8}, size_t{299991}}) {
    std::string text = base;
    text.replace(at, sub.size(), sub);
    const int32_t want = static_cast<int32_t>(at + 1);
    EXPECT_EQ(IntResult("Quillbank_Offset", {S(sub), S(text), I(1), I(1)}, "exact"), want) << at;
    EXPECT_EQ(IntResult("Quillbank_Offset", {S("AAAxYzAAA"), S(text), I(1), I(0)}, "folded"), want) << at;
    EXPECT_EQ(IntResult("Quillbank_Offset", {S(sub), S(text), I(want + 1), I(1)}, "after"), 0) << at;
    EXPECT_EQ(IntResult("Quillbank_Hash", {S(text), I(0)}, "hash folded"),
              IntResult("Quillbank_Hash", {Call("Quillbank_toLower", {S(text)}), I(1)}, "hash of lower"));
  }
}

TEST_F(StringMethods, OffsetOfNonStringArgumentsSearchesEmptyTexts) {
  // No text from the host: an empty text, so only an empty Base is seen.
  EXPECT_EQ(IntResult("Quillbank_Offset", {I(5), S("abc"), I(1), I(1)}, "sub not a string"), 1);
  EXPECT_EQ(IntResult("Quillbank_Offset", {S("a"), I(5), I(1), I(1)}, "base not a string"), 0);
  EXPECT_EQ(IntResult("Quillbank_Offset", {S("a"), L({}), I(1), I(0)}, "base a list, folded"), 0);
  // Start and CaseSensitive that do not convert count as 0.
  EXPECT_EQ(IntResult("Quillbank_Offset", {S("B"), S("abc"), S("x"), S("y")}, "odd integers"), 2);
}

// ---- Hash ----

TEST_F(StringMethods, HashIsTheCrc32AsASignedInteger) {
  struct Case {
    std::string source;
    int32_t caseSensitive;
    int32_t expected;
  };
  const Case cases[] = {
      {"123456789", 1, -873187034},  // 0xCBF43926, the standard check value
      {"123456789", 0, -873187034},  // digits do not fold
      {"", 1, 0},
      {"", 0, 0},
      {"a", 1, static_cast<int32_t>(0xE8B7BE43u)},
      {"abc", 1, 0x352441C2},
      {"ABC", 0, 0x352441C2},  // folded: the hash of "abc"
      {"ABC", 1, static_cast<int32_t>(0xA3830348u)},
      {"\xFF", 1, static_cast<int32_t>(0xFF000000u)},  // bytes enter unsigned
  };
  for (const Case& c : cases) {
    const std::string trace = "Hash('" + c.source + "', " + std::to_string(c.caseSensitive) + ")";
    EXPECT_EQ(IntResult("Quillbank_Hash", {S(c.source), I(c.caseSensitive)}, trace), c.expected) << trace;
  }
}

TEST_F(StringMethods, FoldedHashEqualsTheExactHashOfTheFold) {
  // Every byte value once, and a text longer than the vector paths' blocks.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string texts[] = {all, all + all + all + "ZAŻÓŁĆ", std::string(1000, 'Q') + all};
  for (const std::string& text : texts) {
    const HostValue lower = Call("Quillbank_toLower", {S(text)});
    const int32_t folded = IntResult("Quillbank_Hash", {S(text), I(0)}, "folded");
    EXPECT_EQ(folded, IntResult("Quillbank_Hash", {lower, I(1)}, "exact of the fold"));
    EXPECT_NE(folded, IntResult("Quillbank_Hash", {S(text), I(1)}, "exact"));
  }
  // Upper and lower Polish letters hash alike when folded.
  EXPECT_EQ(IntResult("Quillbank_Hash", {S("\xA5"), I(0)}, "A5"), IntResult("Quillbank_Hash", {S("\xB9"), I(0)}, "B9"));
}

TEST_F(StringMethods, HashOfANonStringIsTheHashOfNothing) {
  EXPECT_EQ(IntResult("Quillbank_Hash", {I(42), I(1)}, "exact"), 0);
  EXPECT_EQ(IntResult("Quillbank_Hash", {L({S("a")}), I(0)}, "folded"), 0);
}

// ---- Trim ----

TEST_F(StringMethods, TrimRemovesTheSetFromBothEnds) {
  struct Case {
    std::string source, chars, expected;
  };
  const Case cases[] = {
      {"  ab c  ", " ", "ab c"},
      {"..a.b..", ".", "a.b"},    // set bytes inside stay
      {"abcba", "ab", "c"},
      {"xxx", "x", ""},           // all in the set
      {"ab ba", " ab", ""},
      {"abc", "", "abc"},         // empty set
      {"", "x", ""},
      {"", "", ""},
      {"xyx", "yx", ""},
      {"\xB9x\xB9", "\xB9", "x"},  // bytes above 0x7F as they are
      {"aXa", "aaaa", "X"},       // repeats do not matter
      {"  a", " ", "a"},
      {"a  ", " ", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextResult("Quillbank_Trim", {S(c.source), S(c.chars)}), c.expected)
        << "Trim('" << c.source << "', '" << c.chars << "')";
  }
}

// A host whose texts count every byte gives a length past a 0 byte; the
// text ends at the 0, and what is trimmed from its back is what lies before
// the 0, not before the length's end.
TEST_F(StringMethods, TrimEndsTheTextAtItsFirstZeroByte) {
  using namespace std::string_literals;
  host.faults().lengthCountsEveryByte = true;
  struct Case {
    std::string source, expected;
  };
  const Case cases[] = {
      {"  ab  \0  cd  "s, "ab"},
      {"ab\0"s, "ab"},
      {"  \0ab"s, ""},
      {"\0  ab  "s, ""},
      {" a b \0 "s + std::string(300, ' ') + "x", "a b"},  // long enough for every tier's blocks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextResult("Quillbank_Trim", {S(c.source), S(" ")}), c.expected) << "Trim of " << P(S(c.source));
  }
  host.faults().lengthCountsEveryByte = false;
}

TEST_F(StringMethods, TrimWithoutTextsWorksOnEmptyOnes) {
  EXPECT_EQ(TextResult("Quillbank_Trim", {S(" a "), I(32)}), " a ");  // no set
  EXPECT_EQ(TextResult("Quillbank_Trim", {I(7), S("7")}), "");         // no source
}

// ---- urlDecode ----

TEST_F(StringMethods, UrlDecodeTurnsEscapesAndPlusesIntoBytes) {
  struct Case {
    std::string source, expected;
  };
  const Case cases[] = {
      {"a%20b+c", "a b c"},
      {"%41%4a%4A", "AJJ"},           // digits in either case
      {"100%25", "100%"},
      {"%2B", "+"},                   // an encoded plus stays a plus
      {"+++", "   "},
      {"ab%3", "ab0"},                // the missing digit counts as 0
      {"x%2", "x "},
      {"100%", "100"},                // a "%" at the end gives 0: the text ends
      {"%", ""},
      {"ab%00cd", "ab"},              // a decoded 0 ends the result
      {"%zz1", ""},                   // invalid digits count as 0
      {"%g1", "\x01"},
      {std::string("\x25\xC1\xC6"), "\xAF"},  // the 0x5F mask takes 0xC1..0xC6 as A..F
      {std::string("%\xE1\xE6"), "\xAF"},
      {"", ""},
      {"plain text without escapes, longer than one block of thirty-two bytes",
       "plain text without escapes, longer than one block of thirty-two bytes"},
      {"a+b+c+d+e+f+g+h+i+j+k+l+m+n+o+p+q+r+s+t", "a b c d e f g h i j k l m n o p q r s t"},
      {"0123456789012345678901234567890%41%42%43+x", "0123456789012345678901234567890ABC x"},
      {"0123456789012345678901234567890123456789%4", "0123456789012345678901234567890123456789@"},
      {"0123456789012345678901234567890%", "0123456789012345678901234567890"},  // "%" ends a block and the text
      {"012345678901234567890123456789%4", "012345678901234567890123456789@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextResult("Quillbank_urlDecode", {S(c.source)}), c.expected) << "urlDecode('" << c.source << "')";
  }
  EXPECT_EQ(TextResult("Quillbank_urlDecode", {I(3)}), "");  // no text: an empty one
}

// ---- strReplace ----

TEST_F(StringMethods, StrReplaceReplacesEveryOccurrenceLeftToRight) {
  struct Case {
    std::string source, what, replacement, expected;
  };
  const Case cases[] = {
      {"hello world", "o", "0", "hell0 w0rld"},
      {"aaaa", "a", "xyz", "xyzxyzxyzxyz"},  // four replacements
      {"aa", "a", "aa", "aaaa"},            // the inserted text is not looked at again
      {"aaa", "aa", "b", "ba"},             // no overlap
      {"ababab", "ab", "X", "XXX"},          // touching occurrences
      {"abc", "b", "", "ac"},
      {"abcabc", "abc", "abc", "abcabc"},
      {"ABC", "b", "x", "ABC"},              // case matters
      {"abc", "abcd", "x", "abc"},           // What longer than Source
      {"abc", "abc", "", ""},                // the whole text replaced by nothing
      {"a\xB9" "b", "\xB9", "\xA5\xA5", "a\xA5\xA5" "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextResult("Quillbank_strReplace", {S(c.source), S(c.what), S(c.replacement)}), c.expected)
        << "strReplace('" << c.source << "', '" << c.what << "', '" << c.replacement << "')";
  }
}

TEST_F(StringMethods, StrReplaceOfAnEmptySourceOrWhatIsVoid) {
  EXPECT_EQ(TextResult("Quillbank_strReplace", {S(""), S("a"), S("b")}), "<VOID>");
  EXPECT_EQ(TextResult("Quillbank_strReplace", {S("abc"), S(""), S("x")}), "<VOID>");
  // Arguments without text are empty texts.
  EXPECT_EQ(TextResult("Quillbank_strReplace", {I(1), S("a"), S("b")}), "<VOID>");
  EXPECT_EQ(TextResult("Quillbank_strReplace", {S("abc"), I(1), S("x")}), "<VOID>");
  EXPECT_EQ(TextResult("Quillbank_strReplace", {S("abc"), S("b"), I(1)}), "ac");
}

TEST_F(StringMethods, StrReplaceWithManyMatchesStepsAsOneScan) {
  // More matches than the counting pass remembers: the writing pass goes on
  // searching and must step exactly as the counting pass did.
  std::string source, expected;
  for (int i = 0; i < 3000; ++i) {
    source += (i % 7 == 0) ? "abab" : "ab-";
    expected += (i % 7 == 0) ? "<><>" : "<>-";
  }
  EXPECT_EQ(TextResult("Quillbank_strReplace", {S(source), S("ab"), S("<>")}), expected);
}

TEST_F(StringMethods, StrReplaceAgreesWithAPlainReplaceOnRandomTexts) {
  // Dense and sparse matches, one-byte and longer What, New from empty to
  // longer than the block copies, texts around the block sizes.
  std::mt19937 rng(77);
  auto plain = [](const std::string& s, const std::string& what, const std::string& with) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s.compare(i, what.size(), what) == 0) {
        out += with;
        i += what.size();
      } else {
        out += s[i++];
      }
    }
    return out;
  };
  for (int i = 0; i < 400; ++i) {
    const char* alphabet = i % 3 == 0 ? "ab" : i % 3 == 1 ? "abc " : "abcdefghijklmnop";
    const size_t alphabetSize = std::strlen(alphabet);
    auto draw = [&](size_t n) {
      std::string t(n, 'a');
      for (char& c : t) c = alphabet[rng() % alphabetSize];
      return t;
    };
    const std::string source = draw(1 + rng() % (i % 10 == 0 ? 5000 : 200));
    const std::string what = draw(1 + rng() % (i % 2 ? 1 : 4));
    const std::string with = std::string(rng() % 45, 'X') + std::to_string(i);
    EXPECT_EQ(TextResult("Quillbank_strReplace", {S(source), S(what), S(with)}), plain(source, what, with))
        << "case " << i << ": what '" << what << "', new '" << with << "', source of " << source.size();
  }
}

TEST_F(StringMethods, StrReplaceWhoseResultCannotBeAHostStringIsVoid) {
  // 70000 replacements of 40000 bytes: 2.8e9 bytes, beyond a 32-bit length.
  // The size is computed in 64 bits; nothing is allocated for it.
  const std::string source(70000, 'a');
  const std::string replacement(40000, 'x');
  const int64_t allocsBefore = host.accounting().allocCalls;
  EXPECT_EQ(TextResult("Quillbank_strReplace", {S(source), S("a"), S(replacement)}), "<VOID>");
  EXPECT_EQ(host.accounting().allocCalls, allocsBefore);
}

// ---- explode ----

struct ExplodeCase {
  const char* source;
  const char* tags;  // in list notation
  int32_t allowUnclosed;
  const char* expected;
};

TEST_F(StringMethods, ExplodeCutsThePiecesOfEachPair) {
  const ExplodeCase cases[] = {
      {"[b]x[/b][b]y[/b]", R"([["[b]", "[/b]"]])", 0, R"([["x", "y"]])"},
      // Equal tags: a closing tag is not the next opening tag.
      {"a;b;c;d", R"([[";", ";"]])", 0, R"([["b", "d"]])"},
      {"a;b;c;d", R"([[";", ";"]])", 1, R"([["b"]])"},
      // No nesting: an opening tag inside a piece is part of it.
      {"[a]1[a]2[/a]3[/a]", R"([["[a]", "[/a]"]])", 0, R"([["1[a]2"]])"},
      // Elements that are not lists of two non-empty strings give [].
      {"x[b]bold[/b] [i]it[/i] [b]more", R"([["[b]", "[/b]"], ["[i]", "[/i]"], "bad", ["a"], ["", "x"]])", 0,
       R"([["bold", "more"], ["it"], [], [], []])"},
      {"x[b]bold[/b] [i]it[/i] [b]more", R"([["[b]", "[/b]"], ["[i]", "[/i]"], "bad", ["a"], ["", "x"]])", 1,
       R"([["bold"], ["it"], [], [], []])"},
      {"[a][/a]", R"([["[a]", "[/a]"]])", 0, R"([[""]])"},
      {"[a]x[a]y[a]", R"([["[a]", "[a]"]])", 0, R"([["x", ""]])"},
      {"[a]x[a]y[a]", R"([["[a]", "[a]"]])", 1, R"([["x"]])"},
      {"ab[", R"([["[", "]"]])", 0, R"([[""]])"},
      {"ab[", R"([["[", "]"]])", 1, R"([[]])"},
      // Pairs are searched independently; their pieces may overlap.
      {"aXbXc", R"([["X", "X"], ["a", "c"]])", 0, R"([["b"], ["XbX"]])"},
      {"[B]x[/B]", R"([["[b]", "[/b]"]])", 0, R"([[]])"},
      {"", R"([["a", "b"], ["c", "d"]])", 0, R"([[], []])"},
      {"abc", R"([])", 0, R"([])"},
      // An opening tag that never occurs, either way.
      {"abc", R"([["x", "c"]])", 0, R"([[]])"},
      {"abc", R"([["x", "c"]])", 1, R"([[]])"},
      // The same pair twice gives two equal lists.
      {"<1><2>", R"([["<", ">"], ["<", ">"]])", 0, R"([["1", "2"], ["1", "2"]])"},
      // More than two elements, non-string tags, other kinds.
      {"abc", R"([["a", "c", "x"], [1, 2], #sym, 5])", 0, R"([[], [], [], []])"},
      // A closing tag that ends the text closes the last piece.
      {"<x>", R"([["<", ">"]])", 0, R"([["x"]])"},
  };
  for (const ExplodeCase& c : cases) {
    HostValue tags{};
    std::string error;
    size_t column = 0;
    ASSERT_TRUE(hostsim::Parse(host, c.tags, &tags, &error, &column)) << c.tags << ": " << error;
    Keep(tags);
    const HostValue r = Call("Quillbank_explode", {S(c.source), tags, I(c.allowUnclosed)});
    EXPECT_EQ(P(r), c.expected) << "explode('" << c.source << "', " << c.tags << ", " << c.allowUnclosed << ")";
  }
}

TEST_F(StringMethods, ExplodeTagsOfAHundredAndTwentyEightBytesDoNotFit) {
  const std::string longTag(128, '<');
  host.faults().copyStringErrorWhenSmall = true;
  const HostValue r =
      Call("Quillbank_explode", {S(longTag + "z][q]"), L({L({S(longTag), S("]")}), L({S("["), S("]")})}), I(0)});
  EXPECT_EQ(P(r), "[[], [\"q\"]]");
  // 127 bytes fit.
  const std::string fits(127, '<');
  const HostValue r2 = Call("Quillbank_explode", {S(fits + "y>"), L({L({S(fits), S(">")})}), I(0)});
  EXPECT_EQ(P(r2), "[[\"y\"]]");
}

TEST_F(StringMethods, ExplodeReleasesEachTagValueOnceWhenLaterElementsFailEarly) {
  // A good pair followed by elements that stop before their tags are read:
  // the holders of the good pair must not be released again.
  const HostValue tags = L({L({S("("), S(")")}), S("no list"), L({S("one")}), I(3), L({S("("), S(")")})});
  const HostValue r = Call("Quillbank_explode", {S("(a)(b)"), tags, I(0)});
  EXPECT_EQ(P(r), R"([["a", "b"], [], [], [], ["a", "b"]])");
  // The result holds its sub-lists alone: releasing it frees everything.
  EXPECT_EQ(host.refCount(r), 1);
  for (const HostValue& sub : host.items(r)) EXPECT_EQ(host.refCount(sub), 1);
}

TEST_F(StringMethods, ExplodeOfALongTextGivesEveryPieceInOrder) {
  // Thousands of pieces of two pairs, with opening tags inside pieces and
  // an unclosed one at the end: each search goes on where the last ended.
  std::string source;
  std::vector<std::string> bold, italic;
  for (int i = 0; i < 4000; ++i) {
    std::string piece = "p";
    piece += std::to_string(i);
    if (i % 2 && i % 5 == 0) piece += "<b>";
    source += i % 2 ? "<b>" : "<i>";
    source += piece;
    source += i % 2 ? "</b> " : "</i>;";
    (i % 2 ? bold : italic).push_back(piece);
  }
  source += "<b>tail";
  bold.push_back("tail");
  const HostValue r =
      Call("Quillbank_explode", {S(source), L({L({S("<b>"), S("</b>")}), L({S("<i>"), S("</i>")})}), I(0)});
  const std::vector<HostValue> lists = host.items(r);
  ASSERT_EQ(lists.size(), 2u);
  std::vector<std::string> gotBold, gotItalic;
  for (const HostValue& v : host.items(lists[0])) gotBold.push_back(Text(v));
  for (const HostValue& v : host.items(lists[1])) gotItalic.push_back(Text(v));
  EXPECT_EQ(gotBold, bold);
  EXPECT_EQ(gotItalic, italic);
}

TEST_F(StringMethods, ExplodeOfNonStringSourceIsAnEmptyText) {
  const HostValue r = Call("Quillbank_explode", {I(12), L({L({S("1"), S("2")})}), I(0)});
  EXPECT_EQ(P(r), "[[]]");
  const HostValue r2 = Call("Quillbank_explode", {S("a(b)"), S("not a list"), I(0)});
  EXPECT_EQ(host.kind(r2), Kind::kList);
}

}  // namespace
