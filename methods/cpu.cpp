#include "methods/cpu.h"

#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace qb {

namespace {

struct Features {
  bool avx2 = false, bmi = false, sse2 = false, pclmul = false, vpclmul = false;
  CpuTier tier = CpuTier::kPlain;
  Features() {
#if QB_X86
    __builtin_cpu_init();
    avx2 = __builtin_cpu_supports("avx2");
    bmi = __builtin_cpu_supports("bmi");
    sse2 = __builtin_cpu_supports("sse2");
    pclmul = __builtin_cpu_supports("pclmul");
    vpclmul = __builtin_cpu_supports("vpclmulqdq");
#endif
    tier = ChooseTier(BestTier(avx2 && bmi, sse2), TierRequest());
  }

  // QUILLBANK_CPU as the process has it, or empty.
  static const char* TierRequest() {
#ifdef _WIN32
    static char value[16];
    // A value that does not fit is no tier name.
    const DWORD n = GetEnvironmentVariableA(kTierVariable, value, sizeof value);
    if (n == 0 || n >= sizeof value) value[0] = '\0';
    return value;
#else
    const char* v = std::getenv(kTierVariable);
    return v != nullptr ? v : "";
#endif
  }
};

// Out of line: the features are read once, and each question's function
// stays a load and a compare.
__attribute__((noinline)) const Features& Cpu() {
  static const Features features;
  return features;
}

// The switch is read when the library is loaded, not at the first call that
// needs it, so that a change of the environment later changes nothing.
[[maybe_unused]] const bool kReadAtLoad = (Cpu(), true);

}  // namespace

CpuTier BestTier(bool avx2, bool sse2) {
  return avx2 && sse2 ? CpuTier::kAvx2 : sse2 ? CpuTier::kSse2 : CpuTier::kPlain;
}

CpuTier ChooseTier(CpuTier best, const char* request) {
  for (const CpuTier t : {CpuTier::kPlain, CpuTier::kSse2, CpuTier::kAvx2}) {
    if (std::strcmp(request, TierName(t)) == 0) return t < best ? t : best;
  }
  return best;
}

const char* TierName(CpuTier tier) {
  switch (tier) {
    case CpuTier::kAvx2: return "avx2";
    case CpuTier::kSse2: return "sse2";
    case CpuTier::kPlain: break;
  }
  return "plain";
}

CpuTier ActiveTier() { return Cpu().tier; }

bool CpuHasSse2() { return Cpu().tier >= CpuTier::kSse2; }
bool CpuHasAvx2() { return Cpu().tier >= CpuTier::kAvx2; }
bool CpuHasAvx2Bmi() { return Cpu().tier >= CpuTier::kAvx2; }
bool CpuHasClmul() { return CpuHasSse2() && Cpu().pclmul; }
bool CpuHasVectorClmul() { return CpuHasAvx2() && Cpu().pclmul && Cpu().vpclmul; }

}  // namespace qb
