// Files that are not what a save writes: short, damaged or built to mislead.
// Each loads as void, with the file closed, nothing left behind in the host
// and no file changed; those refused by their header are refused before
// anything is allocated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/host_checks.h"

namespace {

using hostsim::Host;
using qb::HostValue;
using qbtest::DataFile;
using qbtest::Hex;
using qbtest::U32;

// Streams the process has open; -1 where the platform cannot tell.
int OpenFiles() {
#if defined(__linux__)
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
#else
  return -1;
#endif
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The valid 59-byte file of [1, "ab", #cd, 2.5].
const std::string kValidData = Hex(
    "07 04 00 00 00 01 01 00 00 00 03 02 00 00 00 61 62 00 02 03 00 00 00 63 64 00"
    "06 00 00 00 00 00 00 04 40");

std::string WithDataSize(std::string file, uint32_t size) {
  return file.replace(12, 4, U32(size));
}

class HostileDataFiles : public ::testing::Test {
 protected:
  // Loads `bytes` (or no file at all) and expects void, the file as it was,
  // no other file in the folder, no stream left open, and no value or block
  // left behind. `allocates` says whether the file passes its header checks,
  // `keepsBlock` whether it reads whole, so that the serializer keeps it
  // until its next operation though it does not decode.
  void ExpectRefused(const std::string& rule, const std::string* bytes, bool allocates,
                     bool keepsBlock = false) {
    SCOPED_TRACE(rule);
    // Empties the serializer: a load that finds no file keeps no block.
    HostValue none = session.Load(scratch.file("none"));
    host.release(none);
    if (bytes != nullptr) qbtest::WriteFile(target, *bytes);
    const hostsim::Accounting before = host.accounting();
    const int open = OpenFiles();
    HostValue loaded = session.Load(target);
    EXPECT_EQ(host.kind(loaded), hostsim::Kind::kVoid) << hostsim::Print(host, loaded);
    host.release(loaded);
    const hostsim::Accounting after = host.accounting();
    EXPECT_EQ(after.liveValues, before.liveValues);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks + (keepsBlock ? 1 : 0));
    if (!allocates) {
      EXPECT_EQ(after.allocCalls, before.allocCalls) << "allocated for a refused header";
    }
    EXPECT_EQ(OpenFiles(), open) << "the file was left open";
    if (bytes != nullptr) {
      EXPECT_EQ(qbtest::ReadFile(target), *bytes) << "loading changed the file";
      EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
      EXPECT_TRUE(std::filesystem::remove(target)) << "the file is still open";
    } else {
      EXPECT_TRUE(scratch.names().empty());
    }
  }

  qbtest::ScratchFolder scratch;
  qbtest::Session session;
  Host& host = session.host;
  std::string target = scratch.file("t.qbd");
};

TEST_F(HostileDataFiles, RefusedByTheirHeader) {
  ASSERT_TRUE(session.started());
  const std::string valid = DataFile(kValidData);
  struct Row {
    const char* rule;
    std::string bytes;
  };
  std::string badMagic = valid;
  badMagic[3] = 'f';
  const Row rows[] = {
      {"an empty file", ""},
      {"fewer than 24 header bytes", valid.substr(0, 23)},
      {"a header and nothing after it", valid.substr(0, 24)},
      {"magic other than myDF", badMagic},
      {"version 257", DataFile(kValidData, 257)},
      {"version 0", DataFile(kValidData, 0)},
      {"dataSize 0", WithDataSize(valid, 0)},
      {"dataSize one past the end", WithDataSize(valid, 36)},
      {"the largest dataSize that fits, far past the end", WithDataSize(valid, 0xFFFFFFE7u)},
      {"24 + dataSize does not fit 32 bits", WithDataSize(valid, 0xFFFFFFF0u)},
      {"dataSize 0xFFFFFFFF", WithDataSize(valid, 0xFFFFFFFFu)},
  };
  ExpectRefused("no file at all", nullptr, false);
  for (const Row& row : rows) ExpectRefused(row.rule, &row.bytes, false);
}

TEST_F(HostileDataFiles, RefusedByTheirData) {
  ASSERT_TRUE(session.started());
  std::string badCrc = DataFile(kValidData);
  badCrc[16] ^= 0x01;
  struct Row {
    const char* rule;
    std::string bytes;
  };
  ExpectRefused("dataCrc wrong", &badCrc, true);
  const Row rows[] = {
      // Counts and lengths that run past the end of the data area.
      {"list count past the end", DataFile(Hex("07 05 00 00 00 01 01 00 00 00"))},
      {"list count 0xFFFFFFFF", DataFile(Hex("07 FF FF FF FF 00"))},
      {"list head cut short", DataFile(Hex("07 01 00"))},
      {"property list count past the end",
       DataFile(Hex("0A 02 00 00 00 02 02 00 00 00 61 00 01 01 00 00 00"))},
      {"property list whose last pair lacks its value", DataFile(Hex("0A 01 00 00 00 01 01 00 00 00"))},
      {"string length past the end", DataFile(Hex("03 10 00 00 00 61 62 00"))},
      {"string length 0xFFFFFFFF", DataFile(Hex("03 FF FF FF FF 00"))},
      {"string without room for its 0 byte", DataFile(Hex("03 02 00 00 00 61 62"))},
      {"symbol length past the end", DataFile(Hex("02 09 00 00 00 61 00"))},
      {"integer cut short", DataFile(Hex("01 01 00"))},
      {"float cut short", DataFile(Hex("06 00 00 00 00"))},
      {"four-byte record cut short", DataFile(Hex("12 41 42"))},
      {"sixteen-byte record cut short", DataFile(Hex("16") + std::string(10, 'x'))},
      {"sixty-four-byte record cut short", DataFile(Hex("17") + std::string(63, 'x'))},
      {"point with one coordinate", DataFile(Hex("08 01 01 00 00 00"))},
      {"rect with three coordinates", DataFile(Hex("09 01 01 00 00 00 01 02 00 00 00 01 03 00 00 00"))},
      {"failure deep inside: everything built so far is released",
       DataFile(Hex("07 03 00 00 00 03 01 00 00 00 78 00 0A 01 00 00 00 02 02 00 00 00 6B 00"
                    "07 03 00 00 00 01 02 00 00 00 08 01 01 00 00 00 01 02 00 00 00 01 05"))},
      // Nesting past the limit, as deep as a file can make it.
      {"1,001 nested lists", DataFile(Repeat(Hex("07 01 00 00 00"), 1001) + Hex("00"))},
      {"1,000 nested lists around a point",
       DataFile(Repeat(Hex("07 01 00 00 00"), 1000) + Hex("08 01 01 00 00 00 01 02 00 00 00"))},
      {"200,000 nested lists", DataFile(Repeat(Hex("07 01 00 00 00"), 200000) + Hex("00"))},
      {"200,000 nested points", DataFile(Repeat(Hex("08"), 200000) + Hex("00"))},
  };
  for (const Row& row : rows) ExpectRefused(row.rule, &row.bytes, true, true);
  const std::string flagged = DataFile(kValidData, 256, 1);
  ExpectRefused("dataFlag 1", &flagged, true, true);
}

// Every proper prefix of a valid file, and every file that differs from it
// in one byte, loads as void; only the header size field is not examined.
TEST_F(HostileDataFiles, PrefixesAndFlippedBytes) {
  ASSERT_TRUE(session.started());
  const std::string valid = DataFile(kValidData);
  for (size_t n = 0; n < valid.size(); ++n) {
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    qbtest::WriteFile(target, valid.substr(0, n));
    HostValue loaded = session.Load(target);
    EXPECT_EQ(host.kind(loaded), hostsim::Kind::kVoid);
    host.release(loaded);
  }
  for (size_t i = 0; i < valid.size(); ++i) {
    for (unsigned char flip : {0x01, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(i) + " ^ " + std::to_string(flip));
      std::string bytes = valid;
      bytes[i] = static_cast<char>(bytes[i] ^ flip);
      qbtest::WriteFile(target, bytes);
      HostValue loaded = session.Load(target);
      if (i >= 4 && i < 8)
        EXPECT_EQ(hostsim::Print(host, loaded), "[1, \"ab\", #cd, 2.5]");
      else
        EXPECT_EQ(host.kind(loaded), hostsim::Kind::kVoid) << hostsim::Print(host, loaded);
      host.release(loaded);
    }
  }
}

// What a file may hold that a save never writes, and how it reads.
TEST_F(HostileDataFiles, UnusualButWholeFilesLoad) {
  ASSERT_TRUE(session.started());
  struct Row {
    const char* rule;
    std::string bytes;
    const char* loaded;
  };
  const Row rows[] = {
      {"a kind byte outside the table is one byte and void",
       DataFile(Hex("07 03 00 00 00 04 05 01 09 00 00 00")), "[VOID, VOID, 9]"},
      {"a top value of a kind outside the table is void", DataFile(Hex("04")), "VOID"},
      {"a string with no 0 byte in its entry ends at the entry's end",
       DataFile(Hex("07 02 00 00 00 03 02 00 00 00 61 62 63 01 07 00 00 00")), "[\"abc\", 7]"},
      {"a symbol with no 0 byte in its entry ends at the entry's end",
       DataFile(Hex("07 02 00 00 00 02 02 00 00 00 61 62 01 07 00 00 00")), "[#ab, 7]"},
      {"a string cut at an inner 0 byte", DataFile(Hex("03 03 00 00 00 61 00 62 00")), "\"a\""},
      {"bytes after the top entry are ignored", DataFile(Hex("01 05 00 00 00 FF FF FF")), "5"},
      {"bytes after the data area are ignored", DataFile(Hex("01 05 00 00 00")) + "trailing", "5"},
      {"a header size other than 24 is not examined",
       std::string(DataFile(Hex("01 05 00 00 00"))).replace(4, 4, U32(99)), "5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    qbtest::WriteFile(target, row.bytes);
    HostValue loaded = session.Load(target);
    EXPECT_EQ(hostsim::Print(host, loaded), row.loaded);
    host.release(loaded);
  }
}

// A host that refuses to keep an element (out of memory) makes the load
// fail whole: each ListAppend and PropListAppend refused in turn gives void
// and leaves nothing behind, never a value with a part left out.
TEST_F(HostileDataFiles, RefusedByTheHost) {
  ASSERT_TRUE(session.started());
  // [1, [2, "x"], [#a: 3, #b: [4]], point(1, 2)]
  qbtest::WriteFile(target, DataFile(Hex("07 04 00 00 00  01 01 00 00 00"
                                         "07 02 00 00 00 01 02 00 00 00 03 01 00 00 00 78 00"
                                         "0A 02 00 00 00 02 02 00 00 00 61 00 01 03 00 00 00"
                                         "02 02 00 00 00 62 00 07 01 00 00 00 01 04 00 00 00"
                                         "08 01 01 00 00 00 01 02 00 00 00")));
  int appends = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("append " + std::to_string(n) + " refused");
    host.faults().failAppendAt = n;
    HostValue loaded = session.Load(target);
    const bool refused = host.faults().failAppendAt == 0;
    host.faults().failAppendAt = 0;
    if (!refused) {
      EXPECT_EQ(hostsim::Print(host, loaded), "[1, [2, \"x\"], [#a: 3, #b: [4]], point(1, 2)]");
      host.release(loaded);
      appends = n - 1;
      break;
    }
    EXPECT_EQ(host.kind(loaded), hostsim::Kind::kVoid) << hostsim::Print(host, loaded);
    host.release(loaded);
    EXPECT_EQ(host.accounting().liveValues, 0);
  }
  EXPECT_EQ(appends, 9);
}

// A crafted file of 100 MB of one-byte entries: a list that says it holds
// nearly 10^8 voids, and does. Whether the host has the memory for it (it
// has natively, not in 32 bits) it loads as its value or as void, with no
// abort, and leaves nothing behind once released.
TEST(HugeDataFiles, OneByteEntriesFillingAHundredMegabytes) {
  qbtest::ScratchFolder folder("huge");
  const std::string target = folder.file("t.qbd");
  constexpr uint32_t kFileSize = 100000000;
  constexpr uint32_t kCount = kFileSize - 24 - 5;
  {
    std::string data = std::string("\x07", 1) + U32(kCount);
    data.resize(5 + size_t{kCount}, '\0');
    qbtest::WriteFile(target, DataFile(data));
  }
  Host host;
  {
    hostsim::Plugin plugin(host, qbtest::PluginPath());
    ASSERT_TRUE(plugin.started()) << plugin.error();
    HostValue name = host.string(target);
    HostValue loaded = plugin.call("Quillbank_loadData", {name});
    const hostsim::Kind kind = host.kind(loaded);
    EXPECT_TRUE(kind == hostsim::Kind::kVoid || kind == hostsim::Kind::kList);
    ::testing::Test::RecordProperty("loaded", kind == hostsim::Kind::kList ? "the list" : "void");
    if (kind == hostsim::Kind::kList) {
      EXPECT_EQ(host.accounting().liveValues, 2) << "the name and the list";
    }
    host.release(loaded);
    host.release(name);
  }
  qbtest::ExpectNothingLeft(host);
}

}  // namespace
