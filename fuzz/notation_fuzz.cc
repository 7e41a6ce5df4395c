// libFuzzer target: arbitrary text through the stand-in host's list-notation
// reader (qbfuzz::ParseOne).
#include "fuzz/one_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qbfuzz::ParseOne(data, size);
  return 0;
}
