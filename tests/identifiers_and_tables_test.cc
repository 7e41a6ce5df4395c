// Pins the fixed bytes the host relies on: an identifier's Windows layout
// and the fold tables over all 256 byte values. (The method table text is
// pinned in registration_test.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/class_table.h"
#include "methods/case_fold.h"

namespace {

TEST(Identifiers, ParsedIntoWindowsLayout) {
  const uint8_t expected[16] = {0x80, 0x57, 0x1A, 0x15, 0xBD, 0x32, 0xD0, 0x11,
                                0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08};
  EXPECT_EQ(std::memcmp(&qb::kIID_ValueServices, expected, 16), 0);
  const uint8_t unknown[16] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  EXPECT_EQ(std::memcmp(&qb::kIID_IMoaUnknown, unknown, 16), 0);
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
