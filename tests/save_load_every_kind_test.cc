// Every kind saved and loaded with and without the one optional service the
// serializer uses, the wide record service: saved by a host that has it or
// not, loaded by a host that has it or not. Each value is saved on its own
// and inside a list with a neighbour after it, so that an entry that goes
// missing, or one written where none belongs, shows in what loads back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/data_files.h"

namespace {

using hostsim::Host;
using hostsim::Kind;
using qb::HostValue;

// Which saving hosts write an entry for a kind.
enum class Entry {
  kAlways,
  kWithWideService,  // the 16- and 64-byte records: their bytes come from that service
  kNever,            // kinds the data file has no entry for
};

struct KindCase {
  const char* kind;
  HostValue (*make)(Host&);
  std::string notation;  // the value as it loads back, in list notation
  Entry entry;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

const KindCase kCases[] = {
    {"void", [](Host&) { return HostValue{}; }, "VOID", Entry::kAlways},
    {"integer", [](Host& h) { return h.integer(-7); }, "-7", Entry::kAlways},
    {"float", [](Host& h) { return h.floating(2.5); }, "2.5", Entry::kAlways},
    {"string", [](Host& h) { return h.string("ab"); }, "\"ab\"", Entry::kAlways},
    {"symbol", [](Host& h) { return h.symbol("cd"); }, "#cd", Entry::kAlways},
    {"list", [](Host& h) { return qbtest::ListOf(h, {h.integer(1)}); }, "[1]", Entry::kAlways},
    {"property list",
     [](Host& h) { return qbtest::PropListOf(h, {{h.symbol("k"), h.integer(1)}}); }, "[#k: 1]",
     Entry::kAlways},
    {"point", [](Host& h) { return h.point(1, -2); }, "point(1, -2)", Entry::kAlways},
    {"rect", [](Host& h) { return h.rect(1, 2, 3, 4); }, "rect(1, 2, 3, 4)", Entry::kAlways},
    {"four-byte record", [](Host& h) { return h.record(Kind::kRecord4, "\x01\x02\x03\x04"); },
     "record4(\"01020304\")", Entry::kAlways},
    {"16-byte record", [](Host& h) { return h.record(Kind::kRecord16, std::string(16, '\x16')); },
     "record16(\"" + Repeat("16", 16) + "\")", Entry::kWithWideService},
    {"64-byte record", [](Host& h) { return h.record(Kind::kRecord64, std::string(64, '\x64')); },
     "record64(\"" + Repeat("64", 64) + "\")", Entry::kWithWideService},
    {"value without an entry", [](Host& h) { return h.opaque(); }, "", Entry::kNever},
};

// The rules, for a saving and a loading host:
// - a saving host that writes no entry for the value leaves it out of a
//   list, and saves no lone value at all (saveData answers 0, no file is
//   made, and loading the missing file gives void);
// - a loading host without the wide record service reads a wide record as
//   void, and everything after it as it was.
TEST(SaveLoadEveryKind, WithAndWithoutTheWideRecordService) {
  qbtest::ScratchFolder folder;
  const std::string file = folder.file("value");
  for (const KindCase& c : kCases) {
    for (const bool saverHasWide : {true, false}) {
      for (const bool loaderHasWide : {true, false}) {
        for (const bool inList : {false, true}) {
          SCOPED_TRACE(std::string(c.kind) + (inList ? " in a list" : " alone") + ", saved " +
                       (saverHasWide ? "with" : "without") + " and loaded " +
                       (loaderHasWide ? "with" : "without") + " the wide record service");
          const bool written = c.entry == Entry::kAlways ||
                               (c.entry == Entry::kWithWideService && saverHasWide);
          const bool readable = c.entry == Entry::kAlways || loaderHasWide;
          const std::string readBack = !written ? "" : readable ? c.notation : "VOID";
          std::string expected;
          if (!inList) expected = written ? readBack : "VOID";
          else expected = "[" + (written ? readBack + ", " : "") + "\"after\"]";

          std::remove(file.c_str());
          {
            qbtest::Session writer([&](hostsim::Faults& f) { f.noWideRecords = !saverHasWide; });
            ASSERT_TRUE(writer.started());
            Host& h = writer.host;
            HostValue value = c.make(h);
            if (inList) value = qbtest::ListOf(h, {value, h.string("after")});
            EXPECT_EQ(writer.Save(file, value), written || inList ? 1 : 0);
            h.release(value);
          }
          EXPECT_EQ(qbtest::FileExists(file), written || inList);
          qbtest::Session reader([&](hostsim::Faults& f) { f.noWideRecords = !loaderHasWide; });
          ASSERT_TRUE(reader.started());
          HostValue loaded = reader.Load(file);
          EXPECT_EQ(hostsim::Print(reader.host, loaded), expected);
          reader.host.release(loaded);
        }
      }
    }
  }
}

}  // namespace
