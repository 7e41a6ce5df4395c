// The vector paths of the substring search and the byte scans, for AVX2
// (32-byte registers) and SSE2 (16-byte ones): one body
// (search_vector.inc) compiled once per tier, each in its own instruction
// set, so that the 32-bit build's base code stays plain. The filter passes
// a block of starts where the first and the last needle byte stand at their
// places, and verifies each candidate under a work budget; past the budget
// it hands over (to two-way, search.cpp), so false candidates never make the
// search quadratic. The plain paths (search_two_way.cpp, search_bytes.cpp)
// give the same answers, and the tests hold every tier against them.
#include <cstring>

#include "methods/case_fold.h"
#include "methods/kernels.h"
#include "methods/search_internal.h"
#include "methods/vector_ops.h"

namespace qb::search_paths {

#if QB_X86
QB_BEGIN_AVX2
namespace avx2 {
using namespace ::qb::avx2;
constexpr CpuTier kTier = CpuTier::kAvx2;
#include "methods/search_vector.inc"
const VectorPaths kPaths = {kWidth, ScanText, ByteMask, FindByte, CountByte, Filter, FilterText};
}  // namespace avx2
QB_END_TARGET

QB_BEGIN_SSE2
namespace sse2 {
using namespace ::qb::sse2;
constexpr CpuTier kTier = CpuTier::kSse2;
#include "methods/search_vector.inc"
const VectorPaths kPaths = {kWidth, ScanText, ByteMask, FindByte, CountByte, Filter, FilterText};
}  // namespace sse2
QB_END_TARGET
#endif

}  // namespace qb::search_paths

namespace qb {

// SSSE3's byte shuffle does nothing for the search: that tier searches as
// SSE2 does.
const search_paths::VectorPaths* kernel_paths::Search(CpuTier tier) {
#if QB_X86
  if (tier == CpuTier::kAvx2) return &search_paths::avx2::kPaths;
  if (tier >= CpuTier::kSse2) return &search_paths::sse2::kPaths;
#endif
  (void)tier;
  return nullptr;
}

}  // namespace qb
