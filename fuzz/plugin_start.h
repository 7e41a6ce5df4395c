// What the fuzz targets need of the machine (POSIX only): the plug-in file
// held open for the whole run and a scratch folder. For each input the
// stand-in host loads the fuzz build's plug-in file (compiled with the
// fuzzer's coverage instrumentation) and runs the host's whole start, as the
// host does; held open, the file stays at one place, so its coverage
// counters are registered once, before fuzzing starts, and each input's
// load and unload only counts references.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace qbfuzz {

inline void KeepPluginLoaded() {
  static void* handle = dlopen(QB_FUZZ_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) std::fprintf(stderr, "cannot load %s: %s\n", QB_FUZZ_PLUGIN, dlerror());
  QB_FUZZ_CHECK(handle != nullptr);
}

// A folder of this process's own for the files a target writes, removed
// when the run ends normally.
inline std::string ScratchFolder(const char* name) {
  static auto* folders = new std::vector<std::string>;  // kept to the end: atexit reads it
  // Memory-backed where there is such a file system: the loader writes a file per input.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != 0 ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string folder = base + "/qbfuzz-" + name + "-XXXXXX";
  QB_FUZZ_CHECK(mkdtemp(folder.data()) != nullptr);
  if (folders->empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& f : *folders) std::filesystem::remove_all(f, ignored);
    });
  }
  folders->push_back(folder);
  return folder;
}

}  // namespace qbfuzz
