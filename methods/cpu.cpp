#include "methods/cpu.h"

namespace qb {

namespace {

struct Features {
  bool avx2 = false, bmi = false, sse2 = false, pclmul = false, vpclmul = false;
  Features() {
#if QB_X86
    __builtin_cpu_init();
    avx2 = __builtin_cpu_supports("avx2");
    bmi = __builtin_cpu_supports("bmi");
    sse2 = __builtin_cpu_supports("sse2");
    pclmul = __builtin_cpu_supports("pclmul");
    vpclmul = __builtin_cpu_supports("vpclmulqdq");
#endif
  }
};

const Features& Cpu() {
  static const Features features;
  return features;
}

}  // namespace

bool CpuHasSse2() { return Cpu().sse2; }
bool CpuHasAvx2() { return Cpu().avx2; }
bool CpuHasAvx2Bmi() { return Cpu().avx2 && Cpu().bmi; }
bool CpuHasClmul() { return Cpu().sse2 && Cpu().pclmul; }
bool CpuHasVectorClmul() { return Cpu().avx2 && Cpu().pclmul && Cpu().vpclmul; }

}  // namespace qb
