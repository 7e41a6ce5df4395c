// The tables of kernel paths, one per tier, each from the paths the
// modules give for it (methods/kernels.h).
#include "methods/kernels.h"

namespace qb {

namespace {

struct Tables {
  KernelPaths tier[kTierCount];
  Tables() {
    const KernelPaths* below = nullptr;
    for (int t = 0; t < kTierCount; ++t) {
      const auto tier = static_cast<CpuTier>(t);
      this->tier[t] = {tier,
                       below,
                       kernel_paths::Search(tier),
                       kernel_paths::Fold(tier),
                       kernel_paths::ByteSet(tier),
                       kernel_paths::UrlDecode(tier),
                       kernel_paths::Crc(tier)};
      below = &this->tier[t];
    }
  }
};

}  // namespace

const KernelPaths& KernelsFor(CpuTier tier) {
  static const Tables tables;
  // Never above the tier that runs: its instructions may be missing.
  const CpuTier t = tier < ActiveTier() ? tier : ActiveTier();
  return tables.tier[static_cast<int>(t)];
}

unsigned KernelPathsTaken(Kernel kernel) {
  return __atomic_load_n(&kernel_paths::taken[static_cast<int>(kernel)], __ATOMIC_RELAXED);
}

namespace {
// The table is chosen when the library loads, as the tier is (methods/cpu.cpp).
[[maybe_unused]] const bool kChosenAtLoad = (Kernels(), true);
}  // namespace

}  // namespace qb
