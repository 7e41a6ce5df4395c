// What each fuzz target does with one input, kept apart from libFuzzer so
// that the suite can replay the corpora natively and under Wine:
//   ParseOne   arbitrary text through the list-notation reader;
//   LoadOne    arbitrary bytes as a data file through Quillbank_loadData;
//   InvokeOne  any selector with arguments of any kinds through Invoke.
// Each starts what it needs afresh and checks, through QB_FUZZ_CHECK, that
// the stand-in host holds nothing but what it should afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/byte_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/reference.h"
#include "hostsim/host.h"
#include "persist/data_format.h"
#include "tests/support/checked_call.h"
#include "tests/support/plain_crc32.h"

namespace qbfuzz {

using hostsim::HostValue;

// --- the notation reader ----------------------------------------------------

// What the reader reads, it must print; what it prints, it must read back
// to an equal value that prints the same; every value made is released.
inline void ParseOne(const uint8_t* data, size_t size) {
  hostsim::Host host;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  HostValue value{};
  std::string error;
  size_t column = 0;
  if (hostsim::Parse(host, text, &value, &error, &column)) {
    const std::string printed = hostsim::Print(host, value);
    HostValue again{};
    QB_FUZZ_CHECK(hostsim::Parse(host, printed, &again, &error, &column));
    QB_FUZZ_CHECK(host.equal(value, again));
    QB_FUZZ_CHECK(hostsim::Print(host, again) == printed);
    host.release(again);
    host.release(value);
  } else {
    QB_FUZZ_CHECK(!error.empty());
    QB_FUZZ_CHECK(column <= size);
  }
  CheckNothingLeft(host);
}

// --- the data file loader ---------------------------------------------------

// Input: a mode byte, then the file. With bit 0 of the mode byte set the
// header's dataCrc is set to the CRC-32 of the data area first (where the
// file holds it whole), so that mutated data areas get past the CRC check to
// the decoder; without it the file is written as it stands. Bit 1: the host
// has no wide record service.
inline std::string LoaderFile(const uint8_t* data, size_t size) {
  constexpr size_t kHeaderSize = qb::kDataFileHeaderSize;
  constexpr size_t kDataSizeAt = offsetof(qb::DataFileHeader, dataSize);
  constexpr size_t kDataCrcAt = offsetof(qb::DataFileHeader, dataCrc);
  if (size == 0) return std::string();
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) != 0 && bytes.size() >= kHeaderSize) {
    uint32_t dataSize;
    std::memcpy(&dataSize, bytes.data() + kDataSizeAt, 4);
    if (dataSize <= bytes.size() - kHeaderSize) {
      // The tests' own CRC: the target does not trust what it tests.
      const uint32_t crc = qbtest::PlainCrc32(bytes.data() + kHeaderSize, dataSize);
      std::memcpy(bytes.data() + kDataCrcAt, &crc, 4);
    }
  }
  return bytes;
}

// Writes the input's file to `file`, loads it on a freshly started plug-in,
// prints and releases the value. The load must keep every rule of the
// host's CallWatch (the serializer may keep the one block it read); the
// stop leaves nothing.
inline void LoadOne(const uint8_t* data, size_t size, const std::string& file,
                    const std::string& pluginPath) {
  const std::string bytes = LoaderFile(data, size);
  std::FILE* f = std::fopen(file.c_str(), "wb");
  QB_FUZZ_REQUIRE(f != nullptr);
  QB_FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  QB_FUZZ_REQUIRE(std::fclose(f) == 0);

  hostsim::Host host;
  host.faults().noWideRecords = size > 0 && (data[0] & 2) != 0;
  {
    hostsim::Plugin plugin(host, pluginPath);
    QB_FUZZ_REQUIRE(plugin.started());
    const int64_t idleBlocks = host.accounting().liveBlocks;

    HostValue name = host.string(file);
    const int32_t load = plugin.selectorOf("Quillbank_loadData");
    hostsim::CallWatch watch(host, {name});
    qbtest::AllowSerializerBlocks(watch, plugin, load, idleBlocks);
    int32_t code = -1;
    HostValue value = plugin.invoke(load, {name}, &code);
    QB_FUZZ_CHECK(code == 0);
    CheckCleanCall(watch, value);
    (void)hostsim::Print(host, value);
    host.release(value);
    host.release(name);
    CheckNoMisuse(host);
    QB_FUZZ_CHECK(plugin.stop());
  }
  CheckNothingLeft(host);
}

// --- the methods ------------------------------------------------------------

// Input: selector byte (selector + 1, taken modulo 14; 0xF0 and up: a raw
// 32-bit selector follows), fault bits, the fault byte (its low 4 bits: the
// Alloc of the call to fail, 0 = none; its high 4 bits pick the refused
// service and the list index that fails), extra argument count, then the
// arguments' values. Saves and loads get a file name in `folder` in place
// of their first argument.
enum FaultBit : uint8_t {
  kNoWideRecords = 1 << 0,
  kFailListGetAt = 1 << 1,
  kFailPropListKeyAt = 1 << 2,
  kFailBorrowString = 1 << 3,
  kCopyStringErrorWhenSmall = 1 << 4,
  kFailEveryAllocFrom = 1 << 5,
  kRefuseService = 1 << 6,     // the host refuses one service from the start on
  kFailOneListIndex = 1 << 7,  // ListGetAt and PropListKeyAt of one index fail
};

// The services the host may refuse, as the host documents them.
inline constexpr hostsim::Guid kRefusable[] = {
    qb::ParseGuid("{151A5780-32BD-11D0-8151-00AA005F3C08}"),  // value
    qb::ParseGuid("{AC96CF98-0045-5C0B-0000-0040105023FB}"),  // list
    qb::ParseGuid("{F36721D0-11E7-11D2-9D18-00104B2797F3}"),  // four-byte record
    qb::ParseGuid("{D9484A78-D855-11D3-A49F-009027765A07}"),  // wide record
    qb::ParseGuid("{ACC7E2B8-000A-B4D0-0000-080007160DC3}"),  // application information
    qb::ParseGuid("{3A698C20-39C3-101C-9A9F-0000C0DDAA4B}"),  // memory
};
inline constexpr size_t kAppInfo = 4;

constexpr int kMaxDepth = 5;  // nesting of built arguments
constexpr int kMaxItems = 6;  // elements per built list

// The next `size` bytes of the input, zero-filled where it ends.
inline std::string RecordBytes(ByteReader& in, size_t size) {
  std::string bytes(in.bytes(size));
  bytes.resize(size, '\0');
  return bytes;
}

// A value of the kind the next byte picks: tag % 14. A list whose count
// byte is 0xF0 or more also holds itself (a save then walks it down to the
// depth limit, so such lists are kept rare); such lists are added to
// `cyclic`, to be cleared before they are released.
inline HostValue MakeValue(hostsim::Host& host, ByteReader& in, int depth,
                           std::vector<HostValue>* cyclic) {
  using hostsim::Kind;
  const uint8_t tag = in.u8() % 14;
  switch (tag) {
    case 0: return HostValue{};
    case 1: return host.integer(in.i32());
    case 2: return host.floating(in.f64());
    case 3: return host.string(in.text());
    case 4: return host.symbol(in.text());
    case 5:    // list: a count byte, then the elements
    case 6: {  // property list: a count byte, then keys and values in turn
      std::vector<HostValue> items;
      const uint8_t countByte = depth < kMaxDepth ? in.u8() : 0;
      const int n = countByte % (kMaxItems + 1);
      for (int i = 0; i < n; ++i) items.push_back(MakeValue(host, in, depth + 1, cyclic));
      HostValue v;
      if (tag == 5) {
        v = host.list(items);
        if (countByte >= 0xF0) {
          host.append(v, v);
          cyclic->push_back(v);
        }
      } else {
        std::vector<std::pair<HostValue, HostValue>> pairs;
        for (size_t i = 0; i + 1 < items.size(); i += 2) pairs.emplace_back(items[i], items[i + 1]);
        v = host.propList(pairs);
      }
      for (HostValue& item : items) host.release(item);
      return v;
    }
    case 7: return host.point(in.i32(), in.i32());
    case 8: return host.rect(in.i32(), in.i32(), in.i32(), in.i32());
    case 9: return host.record(Kind::kRecord4, RecordBytes(in, 4));
    case 10: return host.opaque();
    case 11: {  // a tag pair for explode: [opening, closing]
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

// explode against its restatement, where what the host does with the tags
// is plain: each element is a list of two strings shorter than the tag
// buffer, or not a list of two at all (its sub-list stays empty).
inline void CheckExplode(hostsim::Host& host, const std::vector<HostValue>& args,
                         const HostValue& result) {
  using hostsim::Kind;
  const std::string text(reference::CText(host.text(args[0])));
  const int32_t allowUnclosed = host.toInt(args[2]);
  std::vector<std::vector<std::string>> expected;
  for (const HostValue& element : host.items(args[1])) {
    expected.emplace_back();
    if (host.kind(element) != Kind::kList) continue;
    const std::vector<HostValue> tags = host.items(element);
    if (tags.size() != 2) continue;
    for (const HostValue& tag : tags)
      if (host.kind(tag) != Kind::kString || host.text(tag).size() >= 128) return;  // the host's business
    expected.back() = reference::ExplodePair(text, reference::CText(host.text(tags[0])),
                                             reference::CText(host.text(tags[1])), allowUnclosed);
  }
  QB_FUZZ_REQUIRE(host.kind(result) == Kind::kList);
  const std::vector<HostValue> subs = host.items(result);
  QB_FUZZ_REQUIRE(subs.size() == expected.size());
  for (size_t i = 0; i < subs.size(); ++i) {
    const std::vector<HostValue> pieces = host.items(subs[i]);
    QB_FUZZ_REQUIRE(host.kind(subs[i]) == Kind::kList && pieces.size() == expected[i].size());
    for (size_t k = 0; k < pieces.size(); ++k) QB_FUZZ_CHECK(host.text(pieces[k]) == expected[i][k]);
  }
}

// Where the host has no fault on and the arguments have the kinds the
// method line names, the string methods answer what their plain
// restatements answer.
inline void CheckAgainstReference(hostsim::Host& host, const hostsim::Plugin& plugin,
                                  int32_t selector, const std::vector<HostValue>& args,
                                  const HostValue& result) {
  using hostsim::Kind;
  auto is = [&](size_t i, Kind kind) { return i < args.size() && host.kind(args[i]) == kind; };
  auto text = [&](size_t i) { return host.text(args[i]); };
  if (selector == plugin.selectorOf("Quillbank_Offset") && is(0, Kind::kString) &&
      is(1, Kind::kString) && is(2, Kind::kInteger) && is(3, Kind::kInteger)) {
    QB_FUZZ_CHECK(host.kind(result) == Kind::kInteger);
    QB_FUZZ_CHECK(host.toInt(result) == reference::Offset(text(0), text(1), host.toInt(args[2]),
                                                          host.toInt(args[3])));
  } else if (selector == plugin.selectorOf("Quillbank_Hash") && is(0, Kind::kString) &&
             is(1, Kind::kInteger)) {
    QB_FUZZ_CHECK(host.kind(result) == Kind::kInteger);
    QB_FUZZ_CHECK(host.toInt(result) == reference::Hash(text(0), host.toInt(args[1])));
  } else if (selector == plugin.selectorOf("Quillbank_strReplace") && is(0, Kind::kString) &&
             is(1, Kind::kString) && is(2, Kind::kString)) {
    const auto expected = reference::StrReplace(text(0), text(1), text(2));
    QB_FUZZ_CHECK(host.kind(result) == (expected ? Kind::kString : Kind::kVoid));
    if (expected) QB_FUZZ_CHECK(host.text(result) == *expected);
  } else if ((selector == plugin.selectorOf("Quillbank_toLower") ||
              selector == plugin.selectorOf("Quillbank_toUpper")) &&
             is(0, Kind::kString)) {
    const bool toLower = selector == plugin.selectorOf("Quillbank_toLower");
    QB_FUZZ_CHECK(host.text(result) == reference::Fold(reference::CText(text(0)), toLower));
  } else if (selector == plugin.selectorOf("Quillbank_Trim") && is(0, Kind::kString) &&
             is(1, Kind::kString)) {
    QB_FUZZ_CHECK(host.text(result) == reference::Trim(text(0), text(1)));
  } else if (selector == plugin.selectorOf("Quillbank_urlDecode") && is(0, Kind::kString)) {
    QB_FUZZ_CHECK(host.text(result) == reference::UrlDecode(text(0)));
  } else if (selector == plugin.selectorOf("Quillbank_explode") && is(0, Kind::kString) &&
             is(1, Kind::kList) && is(2, Kind::kInteger)) {
    CheckExplode(host, args, result);
  }
}

// What a saved value reads back as: strings cut at their first 0 byte,
// symbol names at their longest a save writes, and out of lists and property lists whatever
// has no entry (a pair goes when its key or its value has none). False
// where equality cannot say (a float that is not a number).
inline bool ReadBackForm(hostsim::Host& host, const HostValue& v, HostValue* out) {
  using hostsim::Kind;
  auto hasEntry = [&](const HostValue& x) { return host.kind(x) != Kind::kOpaque; };
  switch (host.kind(v)) {
    case Kind::kFloat:
      if (host.toDouble(v) != host.toDouble(v)) return false;
      *out = host.share(v);
      return true;
    case Kind::kString: *out = host.string(reference::CText(host.text(v))); return true;
    case Kind::kSymbol: *out = host.symbol(reference::CText(host.text(v)).substr(0, qb::kLongestSymbol)); return true;
    case Kind::kList: {
      std::vector<HostValue> items;
      bool ok = true;
      for (const HostValue& item : host.items(v)) {
        if (!hasEntry(item)) continue;
        items.emplace_back();
        ok = ok && ReadBackForm(host, item, &items.back());
      }
      *out = host.list(items);
      for (HostValue& item : items) host.release(item);
      return ok;
    }
    case Kind::kPropList: {
      std::vector<std::pair<HostValue, HostValue>> pairs;
      bool ok = true;
      for (const auto& [key, value] : host.pairs(v)) {
        if (!hasEntry(key) || !hasEntry(value)) continue;
        pairs.emplace_back();
        ok = ok && ReadBackForm(host, key, &pairs.back().first) &&
             ReadBackForm(host, value, &pairs.back().second);
      }
      *out = host.propList(pairs);
      for (auto& [key, value] : pairs) host.release(key), host.release(value);
      return ok;
    }
    default: *out = host.share(v); return true;  // void, numbers, points, rects, records
  }
}

// Invoke must answer 0, the call must keep every rule of the host's
// CallWatch (only a load may leave its block with the serializer), and the
// stop leaves nothing.
// A save that answered 1 with no fault on loads back as what it saved.
inline void InvokeOne(const uint8_t* data, size_t size, const std::string& folder,
                      const std::string& pluginPath) {
  ByteReader in(data, size);
  const uint8_t selectorByte = in.u8();
  const int32_t selector = selectorByte >= 0xF0 ? in.i32() : int32_t(selectorByte % 14) - 1;
  const uint8_t faultBits = in.u8();
  const uint8_t faultByte = in.u8();
  const uint8_t extraArgs = in.u8() % 3;
  const size_t refused = (faultByte >> 4) % (sizeof kRefusable / sizeof kRefusable[0]);

  hostsim::Host host;
  host.faults().noWideRecords = (faultBits & kNoWideRecords) != 0;
  if ((faultBits & kRefuseService) != 0) host.faults().refused = {kRefusable[refused]};
  {
    hostsim::Plugin plugin(host, pluginPath);
    if (!plugin.started()) {
      // Only a host without application information may not start it.
      QB_FUZZ_CHECK((faultBits & kRefuseService) != 0 && refused == kAppInfo);
      QB_FUZZ_CHECK(plugin.stop());
      host.faults() = hostsim::Faults{};
      CheckNothingLeft(host);
      return;
    }
    const hostsim::Accounting before = host.accounting();

    const auto& methods = plugin.methods();
    const bool known = selector >= 0 && size_t(selector) < methods.size();
    const int argCount = (known ? methods[selector].argCount : 0) + extraArgs;
    const bool usesFile = selector == plugin.selectorOf("Quillbank_saveData") ||
                          selector == plugin.selectorOf("Quillbank_loadData");
    std::vector<HostValue> args;
    std::vector<HostValue> cyclic;  // not references of their own
    for (int i = 0; i < argCount; ++i) {
      if (i == 0 && usesFile) {
        args.push_back(host.string(folder + "/f" + static_cast<char>('a' + in.u8() % 4)));
      } else {
        args.push_back(MakeValue(host, in, 0, &cyclic));
      }
    }

    hostsim::Faults& faults = host.faults();
    faults.failListGetAt = (faultBits & kFailListGetAt) != 0;
    faults.failPropListKeyAt = (faultBits & kFailPropListKeyAt) != 0;
    faults.failBorrowString = (faultBits & kFailBorrowString) != 0;
    faults.copyStringErrorWhenSmall = (faultBits & kCopyStringErrorWhenSmall) != 0;
    faults.failEveryAllocFrom = (faultBits & kFailEveryAllocFrom) != 0;
    faults.failAllocAt = faultByte & 15;
    if ((faultBits & kFailOneListIndex) != 0) {
      faults.failListGetAtIndex = 1 + ((faultByte >> 4) & 3);
      faults.failPropListKeyAtIndex = 1 + ((faultByte >> 6) & 3);
    }

    const bool noFault = faultBits == 0 && (faultByte & 15) == 0;

    hostsim::CallWatch watch(host, args);
    qbtest::AllowSerializerBlocks(watch, plugin, selector, before.liveBlocks);
    int32_t code = -1;
    HostValue result = plugin.invoke(selector, args, &code);
    faults = hostsim::Faults{};
    QB_FUZZ_CHECK(code == 0);
    CheckCleanCall(watch, result);
    if (noFault) CheckAgainstReference(host, plugin, selector, args, result);
    bool loaded = selector == plugin.selectorOf("Quillbank_loadData");
    if (noFault && selector == plugin.selectorOf("Quillbank_saveData") && args.size() >= 2 &&
        host.kind(result) == hostsim::Kind::kInteger && host.toInt(result) == 1) {
      HostValue expected{};
      if (ReadBackForm(host, args[1], &expected)) {
        HostValue back = plugin.invoke(plugin.selectorOf("Quillbank_loadData"), {args[0]}, &code);
        loaded = true;
        QB_FUZZ_CHECK(host.equal(back, expected));
        host.release(back);
      }
      host.release(expected);
    }
    (void)hostsim::Print(host, result);
    host.release(result);
    for (HostValue& list : cyclic) host.clear(list);
    for (HostValue& arg : args) host.release(arg);

    CheckNoMisuse(host);
    const hostsim::Accounting after = host.accounting();
    QB_FUZZ_CHECK(after.liveValues == before.liveValues);
    QB_FUZZ_CHECK(after.serviceRefs == before.serviceRefs);
    QB_FUZZ_CHECK(after.liveBlocks == before.liveBlocks ||
                  (loaded && after.liveBlocks == before.liveBlocks + 1));
    QB_FUZZ_CHECK(plugin.stop());
  }
  CheckNothingLeft(host);
}

}  // namespace qbfuzz
