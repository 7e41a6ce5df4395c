#include "methods/cpu.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace qb {

namespace {

struct Features {
  bool avx2 = false, bmi = false, ssse3 = false, sse2 = false, pclmul = false, vpclmul = false;
  CpuTier tier = CpuTier::kPlain;
  Features() {
#if QB_X86
    __builtin_cpu_init();
    avx2 = __builtin_cpu_supports("avx2");
    bmi = __builtin_cpu_supports("bmi");
    ssse3 = __builtin_cpu_supports("ssse3");
    sse2 = __builtin_cpu_supports("sse2");
    pclmul = __builtin_cpu_supports("pclmul");
    vpclmul = __builtin_cpu_supports("vpclmulqdq");
#endif
    request = TierRequest();
    tier = ChooseTier(BestTier(avx2 && bmi, ssse3, sse2), request);
  }
  const char* request = "";

  // QUILLBANK_CPU as the process has it, or empty.
  static const char* TierRequest() {
#ifdef _WIN32
    static char value[32];
    // A value that does not fit is no tier name.
    const DWORD n = GetEnvironmentVariableA(kTierVariable, value, sizeof value);
    if (n == 0 || n >= sizeof value) value[0] = '\0';
    return value;
#else
    // A copy: a later change of the environment must not change what
    // IgnoredTierRequest says. A longer value names no tier either way.
    static char value[32];
    const char* v = std::getenv(kTierVariable);
    if (v != nullptr) std::strncpy(value, v, sizeof value - 1);
    return value;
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

CpuTier BestTier(bool avx2, bool ssse3, bool sse2) {
  if (!sse2) return CpuTier::kPlain;
  if (!ssse3) return CpuTier::kSse2;
  return avx2 ? CpuTier::kAvx2 : CpuTier::kSsse3;
}

bool TierNamed(const char* request, CpuTier* tier) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (space(*request)) ++request;
  for (int t = 0; t < kTierCount; ++t) {
    const char* name = TierName(static_cast<CpuTier>(t));
    const char* r = request;
    // ASCII case only: the names are ASCII (lower case), and no locale is asked.
    while (*name != '\0' && (*r >= 'A' && *r <= 'Z' ? *r + ('a' - 'A') : *r) == *name) ++r, ++name;
    while (space(*r)) ++r;
    if (*name == '\0' && *r == '\0') {
      *tier = static_cast<CpuTier>(t);
      return true;
    }
  }
  return false;
}

CpuTier ChooseTier(CpuTier best, const char* request) {
  CpuTier t = best;
  if (!TierNamed(request, &t)) return best;
  return t < best ? t : best;
}

const char* IgnoredTierRequest() {
  const char* request = Cpu().request;
  CpuTier t = CpuTier::kPlain;
  if (*request == '\0' || TierNamed(request, &t)) return nullptr;
  return request;
}

const char* TierName(CpuTier tier) {
  switch (tier) {
    case CpuTier::kAvx2: return "avx2";
    case CpuTier::kSsse3: return "ssse3";
    case CpuTier::kSse2: return "sse2";
    case CpuTier::kPlain: break;
  }
  return "plain";
}

CpuTier ActiveTier() { return Cpu().tier; }

bool CpuHasSse2() { return Cpu().tier >= CpuTier::kSse2; }
bool CpuHasAvx2() { return Cpu().tier >= CpuTier::kAvx2; }
bool CpuHasClmul() { return CpuHasSse2() && Cpu().pclmul; }
bool CpuHasVectorClmul() { return CpuHasAvx2() && Cpu().pclmul && Cpu().vpclmul; }

}  // namespace qb
