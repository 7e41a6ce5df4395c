// libFuzzer target: arbitrary bytes as a data file, loaded through
// Quillbank_loadData on a freshly started plug-in (qbfuzz::LoadOne).
#include "fuzz/one_input.h"
#include "fuzz/plugin_start.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qbfuzz::KeepPluginLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = qbfuzz::ScratchFolder("loader") + "/input.qbd";
  qbfuzz::LoadOne(data, size, file, QB_FUZZ_PLUGIN);
  return 0;
}
