// Shared by the fuzz targets and by the suite that replays their corpora: a
// check that reports a broken invariant (the fuzz targets stop the run with
// a message, so that libFuzzer keeps the input; the suite records a test
// failure) and the tests that the stand-in host holds nothing it should not.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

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

// Reports every line of `lines` (what the stand-in host found wrong) as a
// broken invariant of its own.
#define QB_FUZZ_CHECK_NONE(lines)                                              \
  do {                                                                         \
    for (const std::string& broken : (lines))                                  \
      ::qbfuzz::OnFailure()(broken.c_str(), __FILE__, __LINE__);               \
  } while (0)

namespace qbfuzz {

// No misuse so far (hostsim::Host::misuse).
inline void CheckNoMisuse(const hostsim::Host& host) { QB_FUZZ_CHECK_NONE(host.misuse()); }

// Nothing the stand-in host counts may be left over once a host's values
// have all been released and its plug-in, if any, has been stopped.
inline void CheckNothingLeft(const hostsim::Host& host) {
  QB_FUZZ_CHECK_NONE(host.misuse());
  QB_FUZZ_CHECK_NONE(host.leftovers());
}

// The rules one watched call broke (hostsim::CallWatch).
inline void CheckCleanCall(const hostsim::CallWatch& watch, const hostsim::HostValue& result) {
  QB_FUZZ_CHECK_NONE(watch.problems(result));
}

}  // namespace qbfuzz
