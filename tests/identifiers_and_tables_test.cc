// Pins the fixed bytes and tables the methods rely on, each against a
// statement of its own written out here, never against the library's own
// tables or reference loops: an identifier's Windows layout, the fold
// tables and what is built from them over all 256 byte values, and the
// value of every "%XY" pair urlDecode reads. (The method table text is
// pinned in registration_test.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/class_table.h"
#include "methods/case_fold.h"
#include "methods/url_decode.h"

namespace {

TEST(Identifiers, ParsedIntoWindowsLayout) {
  const uint8_t expected[16] = {0x80, 0x57, 0x1A, 0x15, 0xBD, 0x32, 0xD0, 0x11,
                                0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08};
  EXPECT_EQ(std::memcmp(&qb::kIID_ValueServices, expected, 16), 0);
  const uint8_t unknown[16] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  EXPECT_EQ(std::memcmp(&qb::kIID_IMoaUnknown, unknown, 16), 0);
}

// The nine Polish letter pairs of Windows-1250, capital then small:
// Ą ą, Ć ć, Ę ę, Ł ł, Ń ń, Ó ó, Ś ś, Ż ż, Ź ź.
const uint8_t kCapitals[9] = {0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0xAF, 0x8F};
const uint8_t kSmalls[9] = {0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C, 0xBF, 0x9F};

// Byte b folded down and up: A-Z and a-z by 32, the pairs above, nothing else.
int Lower(int b) {
  for (int i = 0; i < 9; ++i)
    if (b == kCapitals[i]) return kSmalls[i];
  return b >= 'A' && b <= 'Z' ? b + 32 : b;
}
int Upper(int b) {
  for (int i = 0; i < 9; ++i)
    if (b == kSmalls[i]) return kCapitals[i];
  return b >= 'a' && b <= 'z' ? b - 32 : b;
}

// Folding over all 256 byte values, in both directions, from first principles.
TEST(CaseFold, All256BytesBothDirections) {
  char all[256];
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  char down[256], up[256];
  std::memcpy(down, all, 256);
  std::memcpy(up, all, 256);
  qb::FoldLower(down, 256);
  qb::FoldUpper(up, 256);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(static_cast<uint8_t>(down[b]), Lower(b)) << "byte " << b;
    EXPECT_EQ(static_cast<uint8_t>(up[b]), Upper(b)) << "byte " << b;
  }
}

// The 256-entry tables, the partners the folded search looks for, the
// comparison and the fold of a 0-terminated text, all against the pairs
// written out above.
TEST(CaseFold, TablesAndWhatIsBuiltFromThem) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    EXPECT_EQ(qb::kLowerTable[b], Lower(b));
    EXPECT_EQ(qb::kUpperTable[b], Upper(b));

    // The bytes that fold down to b: none for a capital, b and its capital
    // for a small letter, b alone for every other byte.
    const qb::FoldPartners partners = qb::PartnersOf(static_cast<uint8_t>(b));
    if (Lower(b) != b) {
      EXPECT_EQ(partners.count, 0);
    } else if (Upper(b) != b) {
      ASSERT_EQ(partners.count, 2);
      EXPECT_EQ(partners.bytes[0], b);
      EXPECT_EQ(partners.bytes[1], Upper(b));
    } else {
      ASSERT_EQ(partners.count, 1);
      EXPECT_EQ(partners.bytes[0], b);
    }

    for (int other = 0; other < 256; ++other) {
      const char text = static_cast<char>(b), folded = static_cast<char>(other);
      ASSERT_EQ(qb::FoldsTo(&text, &folded, 1), Lower(b) == other) << "against " << other;
    }
  }
  char text[257];
  for (int b = 0; b < 256; ++b) text[b] = static_cast<char>((b + 1) & 0xFF);  // ends at 0 at 255
  text[256] = 'X';
  EXPECT_EQ(qb::FoldLowerText(text, 256), 255u);
  for (int b = 0; b < 255; ++b) EXPECT_EQ(static_cast<uint8_t>(text[b]), Lower(b + 1)) << b;
}

// The digits of "%XY" as urlDecode reads them, written out: '0'-'9' are
// 0-9; A-F, a-f, and (the mask 0x5F clears the top bit as well) 0xC1-0xC6
// and 0xE1-0xE6 are 10-15; every other byte is 0.
int Digit(int b) {
  static const char* const kTens[6] = {"Aa\xC1\xE1", "Bb\xC2\xE2", "Cc\xC3\xE3",
                                       "Dd\xC4\xE4", "Ee\xC5\xE5", "Ff\xC6\xE6"};
  if (b >= '0' && b <= '9') return b - '0';
  for (int v = 0; v < 6; ++v)
    for (const char* p = kTens[v]; *p != '\0'; ++p)
      if (static_cast<uint8_t>(*p) == b) return 10 + v;
  return 0;
}

// Every pair alone, through both decoders; every pair again in one long
// text, with runs without escapes between them, so that the block paths
// meet escapes at every place in a block; and a "%" that ends the text
// with one digit or none, which count as 0.
TEST(UrlDecodeDigits, EveryPairAgainstTheDigitsWrittenOut) {
  std::string text, expected;
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const char in[3] = {'%', static_cast<char>(x), static_cast<char>(y)};
      const auto want = static_cast<char>(Digit(x) * 16 + Digit(y));
      char out[3] = {};
      ASSERT_EQ(qb::UrlDecode(in, 3, out), 1u);
      ASSERT_EQ(out[0], want) << "%" << x << " " << y;
      ASSERT_EQ(qb::UrlDecodeReference(in, 3, out), 1u);
      ASSERT_EQ(out[0], want) << "%" << x << " " << y << " (reference)";
      text.append(in, 3);
      expected.push_back(want);
      if (y % 37 == 0) {
        text += "a+run+without+escapes+longer+than+a+block";
        expected += "a run without escapes longer than a block";
      }
    }
  }
  std::string out(text.size(), '\0');
  out.resize(qb::UrlDecode(text.data(), text.size(), out.data()));
  EXPECT_TRUE(out == expected) << "the long text decodes differently";

  for (int x = 0; x < 256; ++x) {
    const char in[2] = {'%', static_cast<char>(x)};
    char out1[2] = {};
    ASSERT_EQ(qb::UrlDecode(in, 2, out1), 1u);
    EXPECT_EQ(static_cast<uint8_t>(out1[0]), Digit(x) * 16) << "%" << x << " at the end";
  }
  char last[1] = {'x'};
  ASSERT_EQ(qb::UrlDecode("%", 1, last), 1u);
  EXPECT_EQ(last[0], '\0');
}

}  // namespace
