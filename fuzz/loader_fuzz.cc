// Arbitrary bytes as a data file, loaded through Quillbank_loadData on a
// freshly started plug-in; the value is printed and released. The load must
// give back all it obtained (the serializer may keep the one block it read)
// and the stop must leave the host holding nothing.
//
// Input: a mode byte, then the file. With an odd mode byte the header's
// dataCrc is set to the CRC-32 of the data area first (where the file holds
// it whole), so that mutated data areas get past the CRC check to the
// decoder; with an even one the file is written as it stands.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/plugin_start.h"

namespace {

// Plain bitwise CRC-32 (reflected, polynomial 0xEDB88320), kept apart from
// the plug-in's own so that the target does not trust what it tests.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

constexpr size_t kHeaderSize = 24;
constexpr size_t kDataSizeAt = 12;
constexpr size_t kDataCrcAt = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool fixCrc = (data[0] & 1) != 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (fixCrc && bytes.size() >= kHeaderSize) {
    uint32_t dataSize;
    std::memcpy(&dataSize, bytes.data() + kDataSizeAt, 4);
    if (dataSize <= bytes.size() - kHeaderSize) {
      const uint32_t crc =
          Crc32(reinterpret_cast<const uint8_t*>(bytes.data()) + kHeaderSize, dataSize);
      std::memcpy(bytes.data() + kDataCrcAt, &crc, 4);
    }
  }

  static const std::string file = qbfuzz::ScratchFolder("loader") + "/input.qbd";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  QB_FUZZ_CHECK(f != nullptr);
  QB_FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  QB_FUZZ_CHECK(std::fclose(f) == 0);

  hostsim::Host host;
  {
    auto plugin = qbfuzz::StartPlugin(host);
    const hostsim::Accounting before = host.accounting();

    hostsim::HostValue name = host.string(file);
    int32_t code = -1;
    hostsim::HostValue value = plugin->invoke(plugin->selectorOf("Quillbank_loadData"), {name}, &code);
    QB_FUZZ_CHECK(code == 0);
    (void)hostsim::Print(host, value);
    host.release(value);
    host.release(name);

    const hostsim::Accounting after = host.accounting();
    qbfuzz::CheckNoMisuse(after);
    QB_FUZZ_CHECK(after.liveValues == before.liveValues);
    QB_FUZZ_CHECK(after.serviceRefs == before.serviceRefs);
    QB_FUZZ_CHECK(after.liveBlocks - before.liveBlocks <= 1);
    QB_FUZZ_CHECK(after.liveBlocks >= before.liveBlocks);
  }
  qbfuzz::CheckNothingLeft(host.accounting());
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qbfuzz::KeepPluginLoaded();
  return 0;
}
