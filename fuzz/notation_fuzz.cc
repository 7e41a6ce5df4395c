// Arbitrary text through the stand-in host's list-notation reader. What it
// reads, it must print; what it prints, it must read back to an equal value
// that prints the same; and every value made on the way is released.
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hostsim::Host host;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hostsim::HostValue value{};
  std::string error;
  size_t column = 0;
  if (hostsim::Parse(host, text, &value, &error, &column)) {
    const std::string printed = hostsim::Print(host, value);
    hostsim::HostValue again{};
    QB_FUZZ_CHECK(hostsim::Parse(host, printed, &again, &error, &column));
    QB_FUZZ_CHECK(host.equal(value, again));
    QB_FUZZ_CHECK(hostsim::Print(host, again) == printed);
    host.release(again);
    host.release(value);
  } else {
    QB_FUZZ_CHECK(!error.empty());
    QB_FUZZ_CHECK(column <= size);
  }
  qbfuzz::CheckNothingLeft(host.accounting());
  return 0;
}
