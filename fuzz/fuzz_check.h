// Shared by the fuzz targets and by the suite that replays their corpora: a
// check that reports a broken invariant (the fuzz targets stop the run with
// a message, so that libFuzzer keeps the input; the suite records a test
// failure) and the tests that the stand-in host holds nothing it should not.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "hostsim/host.h"

namespace qbfuzz {

using FailureHandler = void (*)(const char* what, const char* file, int line);

inline void AbortOnFailure(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

inline FailureHandler& OnFailure() {
  static FailureHandler handler = &AbortOnFailure;
  return handler;
}

}  // namespace qbfuzz

#define QB_FUZZ_CHECK(cond)                                          \
  do {                                                               \
    if (!(cond)) ::qbfuzz::OnFailure()(#cond, __FILE__, __LINE__);   \
  } while (0)

// A check whose failure leaves nothing sensible to go on with.
#define QB_FUZZ_REQUIRE(cond)                                        \
  do {                                                               \
    if (!(cond)) {                                                   \
      ::qbfuzz::OnFailure()(#cond, __FILE__, __LINE__);              \
      return;                                                        \
    }                                                                \
  } while (0)

namespace qbfuzz {

// No misuse so far: every Free was of a live block with intact guards,
// every release of a held value, every borrowed text returned.
inline void CheckNoMisuse(const hostsim::Host& host) {
  const hostsim::Accounting a = host.accounting();
  QB_FUZZ_CHECK(a.borrowedTexts == 0);
  QB_FUZZ_CHECK(a.guardFaults == 0);
  QB_FUZZ_CHECK(host.checkGuards() == 0);
  QB_FUZZ_CHECK(a.badFrees == 0);
  QB_FUZZ_CHECK(a.badReleases == 0);
  QB_FUZZ_CHECK(a.badHandles == 0);
  QB_FUZZ_CHECK(a.strayReturns == 0);
}

// Nothing the stand-in host counts may be left over once a host's values
// have all been released and its plug-in, if any, has been stopped.
inline void CheckNothingLeft(const hostsim::Host& host) {
  CheckNoMisuse(host);
  const hostsim::Accounting a = host.accounting();
  QB_FUZZ_CHECK(a.liveValues == 0);
  QB_FUZZ_CHECK(a.liveBlocks == 0);
  QB_FUZZ_CHECK(a.liveBytes == 0);
  QB_FUZZ_CHECK(a.serviceRefs == 0);
}

}  // namespace qbfuzz
