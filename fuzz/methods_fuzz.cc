// libFuzzer target: any selector with arguments of any kinds built from the
// input, and the host's faults it chooses, through Invoke on a freshly
// started plug-in (qbfuzz::InvokeOne).
#include "fuzz/one_input.h"
#include "fuzz/plugin_start.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qbfuzz::KeepPluginLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = qbfuzz::ScratchFolder("methods");
  qbfuzz::InvokeOne(data, size, folder, QB_FUZZ_PLUGIN);
  return 0;
}
