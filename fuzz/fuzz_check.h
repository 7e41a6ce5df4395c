// Shared by the fuzz targets: a check that stops the run with a message (so
// libFuzzer keeps the input) and the test that the stand-in host holds
// nothing but what it should.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "hostsim/host.h"

#define QB_FUZZ_CHECK(cond)                                                             \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

namespace qbfuzz {

// Nothing the stand-in host counts may be left over once a host's values
// have all been released and its plug-in, if any, has been stopped.
inline void CheckNothingLeft(const hostsim::Accounting& a) {
  QB_FUZZ_CHECK(a.liveValues == 0);
  QB_FUZZ_CHECK(a.liveBlocks == 0);
  QB_FUZZ_CHECK(a.liveBytes == 0);
  QB_FUZZ_CHECK(a.serviceRefs == 0);
  QB_FUZZ_CHECK(a.borrowedTexts == 0);
  QB_FUZZ_CHECK(a.guardFaults == 0);
  QB_FUZZ_CHECK(a.badFrees == 0);
  QB_FUZZ_CHECK(a.badReleases == 0);
}

// No misuse at all so far: every Free was of a live block with intact
// guards, every release of a held value, every borrowed text returned.
inline void CheckNoMisuse(const hostsim::Accounting& a) {
  QB_FUZZ_CHECK(a.borrowedTexts == 0);
  QB_FUZZ_CHECK(a.guardFaults == 0);
  QB_FUZZ_CHECK(a.badFrees == 0);
  QB_FUZZ_CHECK(a.badReleases == 0);
}

}  // namespace qbfuzz
