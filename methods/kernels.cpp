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

const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kSearch: return "search";
    case Kernel::kFold: return "fold";
    case Kernel::kByteSet: return "byte set";
    case Kernel::kUrlDecode: return "urlDecode";
    case Kernel::kCrc: break;
  }
  return "CRC";
}

unsigned KernelPathsTaken(Kernel kernel) {
  return __atomic_load_n(&kernel_paths::taken[static_cast<int>(kernel)], __ATOMIC_RELAXED);
}

void ForgetKernelPaths() {
  for (uint8_t& bits : kernel_paths::taken) __atomic_store_n(&bits, 0, __ATOMIC_RELAXED);
}

}  // namespace qb
