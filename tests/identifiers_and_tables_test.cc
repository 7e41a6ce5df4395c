// Pins the fixed bytes the host relies on: an identifier's Windows layout,
// the method table text, and the fold tables over all 256 byte values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/class_table.h"
#include "host/registration.h"
#include "methods/case_fold.h"

namespace {

TEST(Identifiers, ParsedIntoWindowsLayout) {
  const uint8_t expected[16] = {0x80, 0x57, 0x1A, 0x15, 0xBD, 0x32, 0xD0, 0x11,
                                0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08};
  EXPECT_EQ(std::memcmp(&qb::kIID_ValueServices, expected, 16), 0);
  const uint8_t unknown[16] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  EXPECT_EQ(std::memcmp(&qb::kIID_IMoaUnknown, unknown, 16), 0);
}

// The whole registered text, byte for byte: every blank counts.
const char kExpectedMethodTable[] =
    "xtra Quillbank -- version 1.0.0.1d\n"
    "-- Quillbank Xtra for more info visit us at https://quillbank.example.org/\n"
    "* Quillbank_GetError    -- Get information about last error, \n"
    "* Quillbank_GetVersion  -- Get xtra version number\n"
    "* Quillbank_urlDecode   string Source -- Decode url encoded string\n"
    "* Quillbank_Offset      string SubStr, string Base, integer Start, integer CaseSensitive -- Get sub string position\n"
    "* Quillbank_Hash        string Source, integer CaseSensitive   -- Get string hash (CRC32)\n"
    "* Quillbank_Trim        string Source, string  CharsToTrim     -- Trim Chars from Source\n"
    "* Quillbank_toLower     string Source -- Convert Source to lower case\n"
    "* Quillbank_toUpper     string Source -- Convert Source to upper case\n"
    "* Quillbank_explode     string Source, list Tags, integer AllowUnclosed -- Explode Source to list by given tags\n"
    "* Quillbank_strReplace  string Source, string What, string New -- Replace What in Source by New\n"
    "* Quillbank_saveData    string sFile,  any Data  -- Save data to file\n"
    "* Quillbank_loadData    string sFile   -- Load data to file\n"
    "------------------------ String manager methods -------------------------------------\n";

TEST(MethodTableText, ByteForByteAndFitsItsBlock) {
  char block[qb::kMethodTableBlockSize];
  std::memset(block, 0x5A, sizeof block);
  const size_t n = qb::BuildMethodTableText(block);
  EXPECT_EQ(std::string(block, n), kExpectedMethodTable);
  EXPECT_EQ(block[n], '\0');
  EXPECT_LT(n + 1, sizeof block);
}

TEST(MethodTableText, MethodNamesFilledTo22Columns) {
  // "* " + name filled to 22 characters, then the rest.
  std::string text = kExpectedMethodTable;
  size_t lines = 0;
  for (size_t at = text.find("\n* "); at != std::string::npos; at = text.find("\n* ", at + 1)) {
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    ASSERT_GE(line.size(), 25u) << line;
    EXPECT_EQ(line.compare(0, 12, "* Quillbank_"), 0) << line;
    EXPECT_EQ(line[23], ' ') << line;
    EXPECT_NE(line[24], ' ') << "the fill ends after 22 characters: " << line;
    ++lines;
  }
  EXPECT_EQ(lines, 12u);
}

// Folding over all 256 byte values, in both directions, from first principles.
TEST(CaseFold, All256BytesBothDirections) {
  const uint8_t upper[9] = {0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0xAF, 0x8F};
  const uint8_t lower[9] = {0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C, 0xBF, 0x9F};
  char all[256];
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  char down[256], up[256];
  std::memcpy(down, all, 256);
  std::memcpy(up, all, 256);
  qb::FoldLower(down, 256);
  qb::FoldUpper(up, 256);
  for (int b = 0; b < 256; ++b) {
    int wantLower = b, wantUpper = b;
    if (b >= 'A' && b <= 'Z') wantLower = b + 32;
    if (b >= 'a' && b <= 'z') wantUpper = b - 32;
    for (int i = 0; i < 9; ++i) {
      if (b == upper[i]) wantLower = lower[i];
      if (b == lower[i]) wantUpper = upper[i];
    }
    EXPECT_EQ(static_cast<uint8_t>(down[b]), wantLower) << "byte " << b;
    EXPECT_EQ(static_cast<uint8_t>(up[b]), wantUpper) << "byte " << b;
  }
}

}  // namespace
