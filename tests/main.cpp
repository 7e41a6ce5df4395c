// The test programs' main: GoogleTest with the plug-in file to load taken
// from QB_PLUGIN, or the one this build made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "methods/cpu.h"
#include "methods/kernels.h"

namespace {
// The return code ctest reads as "skipped" (SKIP_RETURN_CODE).
constexpr int kSkipped = 77;

// Whether a kernel of this program (the core it links, not the plug-in
// file it loads) ran a path above the active tier: a plain run that ran
// vector code would be an illegal instruction on a processor without it.
bool RanAboveTheTier() {
  const unsigned allowed = (2u << static_cast<int>(qb::ActiveTier())) - 1;
  bool above = false;
  for (int k = 0; k < qb::kKernelCount; ++k) {
    const auto kernel = static_cast<qb::Kernel>(k);
    const unsigned taken = qb::KernelPathsTaken(kernel);
    if ((taken & ~allowed) == 0) continue;
    std::printf("FAILED: the %s kernel ran paths of tiers %#x at tier %s\n", qb::KernelName(kernel), taken,
                qb::TierName(qb::ActiveTier()));
    above = true;
  }
  return above;
}
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A run registered for a processor tier (QUILLBANK_CPU) that this
  // processor lacks would only run the best tier again: it is skipped, and
  // says why.
  const char* asked = std::getenv(qb::kTierVariable);
  qb::CpuTier named = qb::CpuTier::kPlain;
  if (asked != nullptr && qb::TierNamed(asked, &named) && named != qb::ActiveTier()) {
    std::printf("skipped: %s=%s asks for a tier this processor does not have (it runs %s)\n", qb::kTierVariable,
                asked, qb::TierName(qb::ActiveTier()));
    return kSkipped;
  }
  const int failed = RUN_ALL_TESTS();
  return RanAboveTheTier() ? 1 : failed;
}
