// Which vector instructions the kernels use, decided once when the library
// loads: the best tier this processor and system offer (AVX2, SSSE3, SSE2
// or the plain loops), which QUILLBANK_CPU=avx2|ssse3|sse2|plain (any case,
// spaces around it ignored) can lower, never raise. The kernels' paths of
// each tier are one table (methods/kernels.h), chosen from these once; every
// fast path has a plain one beside it. QB_X86 says whether x86 intrinsics
// can be compiled.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QB_X86 1
#else
#define QB_X86 0
#endif

// The instruction sets of the fast paths. A function marked with one is
// compiled for it alone and is called only after the matching check below
// answered true; helpers it calls are inline and take on its set.
//
// On 32-bit Windows a caller guarantees only 4-byte stack alignment. A
// 32-byte local needs more: GCC realigns the stack (and $-32, %esp) in any
// function whose own locals need it, and the MinGW-w64 compiler this
// project builds with spills and reloads vector registers with unaligned
// moves (vmovdqu), so no vector value on the stack faults. Helpers that
// take or answer vector values are inline, so none is passed on the stack;
// functions that are called take pointers, sizes and bytes. The win32
// suite disassembles the built code and fails on any aligned vector access
// to the stack that its function did not realign for
// (tests/vector_stack_alignment.py).
#define QB_TARGET_SSE2 __attribute__((target("sse2")))

// GCC takes the stack to be 16-byte aligned at every function's entry, and
// SSE2 code (unlike AVX) reads and spills 16-byte values on it with aligned
// accesses. So each vector function that the plain code calls realigns its
// stack first on 32-bit x86; the functions it calls in turn keep that.
#if defined(__i386__)
#define QB_REALIGN __attribute__((force_align_arg_pointer))
#else
#define QB_REALIGN
#endif
#define QB_TARGET_AVX2 __attribute__((target("avx2")))
#define QB_TARGET_CLMUL __attribute__((target("sse2,pclmul")))
#define QB_TARGET_VCLMUL __attribute__((target("avx2,pclmul,vpclmulqdq")))

// A region of code compiled for one instruction set: every function between
// QB_BEGIN_AVX2 (QB_BEGIN_SSSE3, QB_BEGIN_SSE2, and the two with the
// carry-less multiply: QB_BEGIN_AVX2_VCLMUL, QB_BEGIN_SSSE3_CLMUL) and
// QB_END_TARGET, templates and inline helpers included. GCC takes the target as a pragma, clang as an attribute
// that it applies to each function of the region.
#if defined(__clang__)
#define QB_BEGIN_AVX2 _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi\"))), apply_to = function)")
#define QB_BEGIN_SSSE3 _Pragma("clang attribute push(__attribute__((target(\"ssse3\"))), apply_to = function)")
#define QB_BEGIN_SSE2 _Pragma("clang attribute push(__attribute__((target(\"sse2\"))), apply_to = function)")
#define QB_BEGIN_AVX2_VCLMUL \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi,pclmul,vpclmulqdq\"))), apply_to = function)")
#define QB_BEGIN_SSSE3_CLMUL \
  _Pragma("clang attribute push(__attribute__((target(\"ssse3,pclmul\"))), apply_to = function)")
#define QB_END_TARGET _Pragma("clang attribute pop")
#else
#define QB_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi\")")
#define QB_BEGIN_SSSE3 _Pragma("GCC push_options") _Pragma("GCC target(\"ssse3\")")
#define QB_BEGIN_SSE2 _Pragma("GCC push_options") _Pragma("GCC target(\"sse2\")")
#define QB_BEGIN_AVX2_VCLMUL _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi,pclmul,vpclmulqdq\")")
#define QB_BEGIN_SSSE3_CLMUL _Pragma("GCC push_options") _Pragma("GCC target(\"ssse3,pclmul\")")
#define QB_END_TARGET _Pragma("GCC pop_options")
#endif

// For helpers of a vector loop: inlined whatever the compiler's own choice.
// The 32-bit MinGW GCC leaves a plain inline function (std::min, the members
// of std::array and std::optional) out of line when it is called from a
// function of a target region, so a loop there would call it at each step;
// the loops use plain values and these helpers instead, and the win32 suite
// reads the shipped file's disassembly for calls in their loops
// (tests/vector_loop_calls.py).
#define QB_INLINE inline __attribute__((always_inline))

namespace qb {

// The tiers, in order: each runs on every processor the one above it runs on.
enum class CpuTier { kPlain = 0, kSse2 = 1, kSsse3 = 2, kAvx2 = 3 };
inline constexpr int kTierCount = 4;

// The environment variable that can lower the tier.
inline constexpr char kTierVariable[] = "QUILLBANK_CPU";

// The tier the kernels run at, decided when the library loaded.
CpuTier ActiveTier();
// "avx2", "ssse3", "sse2" or "plain".
const char* TierName(CpuTier tier);
// The best tier of a processor with these (the AVX2 tier also needs BMI1).
CpuTier BestTier(bool avx2, bool ssse3, bool sse2);
// Whether a request names a tier: its name in any case, with spaces and
// tabs around it; *tier is then set to it.
bool TierNamed(const char* request, CpuTier* tier);
// The tier a request names, where that is below `best`; `best` for an
// unknown name, an empty one or a tier above it.
CpuTier ChooseTier(CpuTier best, const char* request);
// QUILLBANK_CPU as the library read it when it names no tier (it then
// changed nothing); null when it is unset, empty or names a tier.
const char* IgnoredTierRequest();

// Each true only where the active tier includes it.
bool CpuHasSse2();         // SSE2
bool CpuHasAvx2();         // AVX2
bool CpuHasClmul();        // SSE2 and PCLMULQDQ
bool CpuHasVectorClmul();  // AVX2, PCLMULQDQ and VPCLMULQDQ

}  // namespace qb
