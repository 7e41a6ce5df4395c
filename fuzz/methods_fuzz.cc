// Any selector with arguments of any kinds, built from the input, through
// Invoke on a freshly started plug-in, with the input also choosing which of
// the host's faults are on. Invoke must answer 0, the call must give back
// all it obtained, and the stop must leave the host holding nothing.
//
// Input: selector byte (0xF0 and up: a raw 32-bit selector follows), fault
// bits, the Alloc to fail (0 = none), extra argument count, then values.
// Saves and loads get a file name inside a scratch folder of the process.
#include <string>
#include <vector>

#include "fuzz/byte_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/plugin_start.h"

namespace {

using hostsim::HostValue;
using hostsim::Kind;

enum FaultBit : uint8_t {
  kNoWideRecords = 1 << 0,
  kFailListGetAt = 1 << 1,
  kFailPropListKeyAt = 1 << 2,
  kFailBorrowString = 1 << 3,
  kCopyStringErrorWhenSmall = 1 << 4,
  kFailEveryAllocFrom = 1 << 5,
};

constexpr int kMaxDepth = 5;   // nesting of built arguments
constexpr int kMaxItems = 6;   // elements per built list

// The next `size` bytes of the input, zero-filled where it ends.
std::string RecordBytes(qbfuzz::ByteReader& in, size_t size) {
  std::string bytes(in.bytes(size));
  bytes.resize(size, '\0');
  return bytes;
}

HostValue MakeValue(hostsim::Host& host, qbfuzz::ByteReader& in, int depth) {
  const uint8_t tag = in.u8();
  switch (tag % 14) {
    case 0: return HostValue{};
    case 1: return host.integer(in.i32());
    case 2: return host.floating(in.f64());
    case 3: return host.string(in.text());
    case 4: return host.symbol(in.text());
    case 5:
    case 6: {
      std::vector<HostValue> items;
      const int n = depth < kMaxDepth ? in.u8() % (kMaxItems + 1) : 0;
      for (int i = 0; i < n; ++i) items.push_back(MakeValue(host, in, depth + 1));
      HostValue v;
      if (tag % 14 == 5) {
        v = host.list(items);
        for (HostValue& item : items) host.release(item);
      } else {
        std::vector<std::pair<HostValue, HostValue>> pairs;
        for (size_t i = 0; i + 1 < items.size(); i += 2) pairs.emplace_back(items[i], items[i + 1]);
        v = host.propList(pairs);
        for (HostValue& item : items) host.release(item);
      }
      return v;
    }
    case 7: return host.point(in.i32(), in.i32());
    case 8: return host.rect(in.i32(), in.i32(), in.i32(), in.i32());
    case 9: return host.record(Kind::kRecord4, RecordBytes(in, 4));
    case 10: return host.opaque();
    case 11: {
      // A tag pair for explode: [opening, closing].
      HostValue open = host.string(in.text());
      HostValue close = host.string(in.text());
      HostValue v = host.list({open, close});
      host.release(open);
      host.release(close);
      return v;
    }
    case 12: return host.record(Kind::kRecord16, RecordBytes(in, 16));
    default: return host.record(Kind::kRecord64, RecordBytes(in, 64));
  }
}

// Saves and loads work in a folder of this process's own, under short names.
std::string ScratchFile(qbfuzz::ByteReader& in) {
  static const std::string folder = qbfuzz::ScratchFolder("methods");
  return folder + "/f" + static_cast<char>('a' + in.u8() % 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qbfuzz::ByteReader in(data, size);
  const uint8_t selectorByte = in.u8();
  const int32_t selector = selectorByte >= 0xF0 ? in.i32() : int32_t(selectorByte % 14) - 1;
  const uint8_t faultBits = in.u8();
  const uint8_t failAllocAt = in.u8();
  const uint8_t extraArgs = in.u8() % 3;

  hostsim::Host host;
  host.faults().noWideRecords = (faultBits & kNoWideRecords) != 0;
  {
    auto plugin = qbfuzz::StartPlugin(host);
    const hostsim::Accounting before = host.accounting();

    const auto& methods = plugin->methods();
    const bool known = selector >= 0 && size_t(selector) < methods.size();
    const int argCount = (known ? methods[selector].argCount : 0) + extraArgs;
    std::vector<HostValue> args;
    for (int i = 0; i < argCount; ++i) {
      const bool fileName = i == 0 && (selector == 10 || selector == 11);
      args.push_back(fileName ? host.string(ScratchFile(in)) : MakeValue(host, in, 0));
    }

    hostsim::Faults& faults = host.faults();
    faults.failListGetAt = (faultBits & kFailListGetAt) != 0;
    faults.failPropListKeyAt = (faultBits & kFailPropListKeyAt) != 0;
    faults.failBorrowString = (faultBits & kFailBorrowString) != 0;
    faults.copyStringErrorWhenSmall = (faultBits & kCopyStringErrorWhenSmall) != 0;
    faults.failEveryAllocFrom = (faultBits & kFailEveryAllocFrom) != 0;
    faults.failAllocAt = failAllocAt % 16;

    int32_t code = -1;
    HostValue result = plugin->invoke(selector, args, &code);
    faults = hostsim::Faults{};
    QB_FUZZ_CHECK(code == 0);
    (void)hostsim::Print(host, result);
    host.release(result);
    for (HostValue& arg : args) host.release(arg);

    const hostsim::Accounting after = host.accounting();
    qbfuzz::CheckNoMisuse(after);
    QB_FUZZ_CHECK(after.liveValues == before.liveValues);
    QB_FUZZ_CHECK(after.serviceRefs == before.serviceRefs);
    // Only the serializer may keep a block past a call: the file it loaded.
    QB_FUZZ_CHECK(after.liveBlocks == before.liveBlocks ||
                  (selector == 11 && after.liveBlocks == before.liveBlocks + 1));
  }
  qbfuzz::CheckNothingLeft(host.accounting());
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qbfuzz::KeepPluginLoaded();
  return 0;
}
