// The test programs' main: GoogleTest with the plug-in file to load taken
// from QB_PLUGIN, or the one this build made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "methods/cpu.h"

namespace {
// The return code ctest reads as "skipped" (SKIP_RETURN_CODE).
constexpr int kSkipped = 77;
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A run registered for a processor tier (QUILLBANK_CPU) that this
  // processor lacks would only run the best tier again: it is skipped, and
  // says why.
  const char* asked = std::getenv(qb::kTierVariable);
  if (asked != nullptr && *asked != '\0' && std::strcmp(asked, qb::TierName(qb::ActiveTier())) != 0) {
    std::printf("skipped: %s=%s asks for a tier this processor does not have (it runs %s)\n", qb::kTierVariable,
                asked, qb::TierName(qb::ActiveTier()));
    return kSkipped;
  }
  return RUN_ALL_TESTS();
}
