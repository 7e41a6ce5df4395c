#include "cli/processor_tier.h"

#include <cstdlib>
#include <cstring>

namespace quillhost {

const char* ProcessorTier() {
  // Best first; each tier needs what the one below it needs. The AVX2 tier
  // also needs BMI1, and the compiler's check of AVX2 includes whether the
  // system saves the wide registers (Windows XP does not).
  const char* tiers[] = {"avx2", "sse2", "plain"};
  int best = 2;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) best = 1;
  if (best == 1 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) best = 0;
#endif
  // The C runtime's copy of the environment: on Windows it is made from the
  // process's own at start, which the plug-in reads.
  const char* asked = std::getenv("QUILLBANK_CPU");
  for (int t = best; asked != nullptr && t < 3; ++t) {
    if (std::strcmp(asked, tiers[t]) == 0) return tiers[t];
  }
  return tiers[best];
}

}  // namespace quillhost
