// Which vector instructions this processor offers, asked once. Every fast
// path of the string kernels is chosen by these at run time and has a
// portable fallback; QB_X86 says whether x86 intrinsics can be compiled.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QB_X86 1
#else
#define QB_X86 0
#endif

namespace qb {

bool CpuHasAvx2();         // AVX2
bool CpuHasAvx2Bmi();      // AVX2 and BMI1
bool CpuHasClmul();        // SSE2 and PCLMULQDQ
bool CpuHasVectorClmul();  // AVX2, PCLMULQDQ and VPCLMULQDQ

}  // namespace qb
