// The bytes Quillbank_saveData writes: whole files and the entries of every
// value kind, compared with bytes written out here. Also the counts of lists
// whose elements have no entry, and values that cannot be saved at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/data_files.h"

namespace {

using hostsim::Host;
using hostsim::Kind;
using qb::HostValue;
using qbtest::DataFile;
using qbtest::Hex;
using qbtest::ListOf;
using qbtest::PointOf;
using qbtest::PropListOf;
using qbtest::ToHex;

class DataFileBytes : public ::testing::Test {
 protected:
  qbtest::ScratchFolder scratch;
  qbtest::Session session;
  Host& host = session.host;
  std::string target = scratch.file("t.qbd");
};

// Whole files, header and all, as they must be on disk.
TEST_F(DataFileBytes, WholeFiles) {
  ASSERT_TRUE(session.started());
  struct Row {
    const char* rule;
    std::function<HostValue(Host&)> make;
    const char* file;
  };
  const Row rows[] = {
      {"the 59-byte file of [1, \"ab\", #cd, 2.5]",
       [](Host& h) {
         return ListOf(h, {h.integer(1), h.string("ab"), h.symbol("cd"), h.floating(2.5)});
       },
       "6D 79 44 46  18 00 00 00  00 01 00 00  23 00 00 00  DB EB CD 5D  00 00 00 00"
       "07 04 00 00 00  01 01 00 00 00  03 02 00 00 00 61 62 00  02 03 00 00 00 63 64 00"
       "06 00 00 00 00 00 00 04 40"},
      {"void: one 00 byte of data",
       [](Host&) { return qb::kVoidValue; },
       "6D 79 44 46  18 00 00 00  00 01 00 00  01 00 00 00  8D EF 02 D2  00 00 00 00  00"},
      {"point(1, 2): 19 bytes counted, the last 8 zero slack",
       [](Host& h) { return h.point(1, 2); },
       "6D 79 44 46  18 00 00 00  00 01 00 00  13 00 00 00  52 EE F0 8A  00 00 00 00"
       "08 01 01 00 00 00 01 02 00 00 00  00 00 00 00 00 00 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    const std::string bytes = session.SavedBytes(target, row.make(host));
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(row.file)));
  }
}

// Data areas of single values; the header around them is checked by
// DataFile(), whose CRC is this suite's own.
TEST_F(DataFileBytes, EntriesOfEveryKind) {
  ASSERT_TRUE(session.started());
  struct Row {
    const char* rule;
    std::function<HostValue(Host&)> make;
    const char* data;
  };
  const std::string name31(31, 'q');
  const Row rows[] = {
      // Scalars.
      {"-1", [](Host& h) { return h.integer(-1); }, "01 FF FF FF FF"},
      {"smallest integer", [](Host& h) { return h.integer(INT32_MIN); }, "01 00 00 00 80"},
      {"largest integer", [](Host& h) { return h.integer(INT32_MAX); }, "01 FF FF FF 7F"},
      {"float -0.5", [](Host& h) { return h.floating(-0.5); }, "06 00 00 00 00 00 00 E0 BF"},
      {"empty string", [](Host& h) { return h.string(""); }, "03 00 00 00 00 00"},
      {"bytes above 0x7F pass unchanged", [](Host& h) { return h.string("\xB1\xEA\xFF"); },
       "03 03 00 00 00 B1 EA FF 00"},
      {"symbol: the length counts the 0 byte", [](Host& h) { return h.symbol("a"); },
       "02 02 00 00 00 61 00"},
      {"symbol of 31 characters: length 32, 37 bytes",
       [&](Host& h) { return h.symbol(name31); },
       "02 20 00 00 00 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 71 "
       "71 71 71 71 71 71 00"},
      {"four-byte record", [](Host& h) { return h.record(Kind::kRecord4, "ABCD"); },
       "12 41 42 43 44"},
      {"sixteen-byte record",
       [](Host& h) { return h.record(Kind::kRecord16, "0123456789abcdef"); },
       "16 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66"},
      // Containers.
      {"empty list", [](Host& h) { return ListOf(h, {}); }, "07 00 00 00 00"},
      {"empty property list", [](Host& h) { return PropListOf(h, {}); }, "0A 00 00 00 00"},
      {"void inside a list keeps its place",
       [](Host& h) { return ListOf(h, {qb::kVoidValue, h.integer(5)}); },
       "07 02 00 00 00 00 01 05 00 00 00"},
      {"[#a: point(1, 2)]: 23 bytes written, 31 counted",
       [](Host& h) { return PropListOf(h, {{h.symbol("a"), h.point(1, 2)}}); },
       "0A 01 00 00 00 02 02 00 00 00 61 00 08 01 01 00 00 00 01 02 00 00 00"
       "00 00 00 00 00 00 00 00"},
      {"point of two floats: 19 bytes, no slack",
       [](Host& h) { return PointOf(h, {h.floating(1.5), h.floating(2.5)}); },
       "08 06 00 00 00 00 00 00 F8 3F 06 00 00 00 00 00 00 04 40"},
      {"rect of four integers: 16 zero bytes of slack",
       [](Host& h) { return h.rect(1, 2, 3, -4); },
       "09 01 01 00 00 00 01 02 00 00 00 01 03 00 00 00 01 FC FF FF FF"
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"a list held twice is written twice",
       [](Host& h) {
         HostValue inner = ListOf(h, {h.integer(7)});
         return ListOf(h, {inner, h.share(inner)});
       },
       "07 02 00 00 00 07 01 00 00 00 01 07 00 00 00 07 01 00 00 00 01 07 00 00 00"},
      {"repeated keys keep their pairs in order",
       [](Host& h) {
         return PropListOf(h, {{h.symbol("k"), h.integer(1)}, {h.symbol("k"), h.integer(2)}});
       },
       "0A 02 00 00 00 02 02 00 00 00 6B 00 01 01 00 00 00 02 02 00 00 00 6B 00 01 02 00 00 00"},
      // Elements without an entry are left out and not counted.
      {"list: a value of a kind without an entry is left out of the count",
       [](Host& h) { return ListOf(h, {h.integer(1), h.opaque(), h.integer(2)}); },
       "07 02 00 00 00 01 01 00 00 00 01 02 00 00 00"},
      {"property list: a pair whose value has no entry is left out whole",
       [](Host& h) {
         return PropListOf(h, {{h.symbol("a"), h.opaque()}, {h.symbol("b"), h.integer(1)}});
       },
       "0A 01 00 00 00 02 02 00 00 00 62 00 01 01 00 00 00"},
      {"property list: a pair whose key has no entry is left out whole",
       [](Host& h) {
         return PropListOf(h, {{h.opaque(), h.integer(9)}, {h.symbol("b"), h.integer(1)}});
       },
       "0A 01 00 00 00 02 02 00 00 00 62 00 01 01 00 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    const std::string bytes = session.SavedBytes(target, row.make(host));
    EXPECT_EQ(ToHex(bytes), ToHex(DataFile(Hex(row.data))));
  }
}

// Equal values give equal files: nothing of the block's earlier content
// reaches the slack or a string's bytes after an inner 0 byte.
TEST_F(DataFileBytes, EqualValuesGiveEqualFiles) {
  ASSERT_TRUE(session.started());
  auto make = [&] {
    return ListOf(host, {host.point(1, 2), host.rect(5, 6, 7, 8), host.string(std::string("ab\0cd", 5))});
  };
  const std::string first = session.SavedBytes(target, make());
  // Something else in between, so that a reused block would hold other bytes.
  session.SavedBytes(scratch.file("other.qbd"),
                     ListOf(host, {host.floating(1e300), host.floating(-1e300), host.string(std::string(64, 'x'))}));
  const std::string second = session.SavedBytes(target, make());
  EXPECT_EQ(ToHex(first), ToHex(second));
  // The slack at the end is zero.
  ASSERT_GE(first.size(), 24u + 24u);
  EXPECT_EQ(first.substr(first.size() - 24), std::string(24, '\0'));
}

// A string whose text holds a 0 byte is written to that byte; what the entry
// has room for beyond it is zero, and it loads back cut there.
TEST_F(DataFileBytes, StringWithInnerZeroByte) {
  ASSERT_TRUE(session.started());
  HostValue value = host.string(std::string("ab\0cd", 5));
  int32_t length = -1;
  // However long the host reports the text, the entry is 6 + that length and
  // holds "ab" followed by zeros only.
  const std::string bytes = session.SavedBytes(target, value);
  ASSERT_GE(bytes.size(), 24u + 6u);
  const std::string data = bytes.substr(24);
  length = static_cast<int32_t>(data.size()) - 6;
  ASSERT_GE(length, 2);
  EXPECT_EQ(ToHex(data.substr(0, 7)), ToHex(Hex("03") + qbtest::U32(length) + "ab"));
  EXPECT_EQ(data.substr(7), std::string(static_cast<size_t>(length) - 2 + 1, '\0'));
  HostValue loaded = session.Load(target);
  EXPECT_EQ(host.kind(loaded), Kind::kString);
  EXPECT_EQ(host.text(loaded), "ab");
  host.release(loaded);
}

// Values that have no entry, or nest too deeply, are not saved: the answer
// is 0 and the file that was there keeps its bytes.
TEST_F(DataFileBytes, UnsavableValuesTouchNoFile) {
  ASSERT_TRUE(session.started());
  const std::string old = DataFile(Hex("01 2A 00 00 00"));
  struct Row {
    const char* rule;
    std::function<HostValue(Host&)> make;
  };
  const Row rows[] = {
      {"a kind without an entry", [](Host& h) { return h.opaque(); }},
      {"a list that holds itself",
       [](Host& h) {
         HostValue self = ListOf(h, {h.integer(1)});
         h.append(self, self);  // the list takes a reference on itself
         return self;
       }},
      {"1,001 lists nested in one another",
       [](Host& h) {
         HostValue v = h.integer(1);
         for (int i = 0; i < 1001; ++i) v = ListOf(h, {v});
         return v;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    qbtest::WriteFile(target, old);
    HostValue value = row.make(host);
    EXPECT_EQ(session.Save(target, value), 0);
    EXPECT_EQ(qbtest::ReadFile(target), old);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"t.qbd"});
    if (host.kind(value) == Kind::kList) host.clear(value);  // breaks the cycle
    host.release(value);
  }
  // Nothing is created where there was no file.
  HostValue opaque = host.opaque();
  EXPECT_EQ(session.Save(scratch.file("new.qbd"), opaque), 0);
  EXPECT_FALSE(qbtest::FileExists(scratch.file("new.qbd")));
  host.release(opaque);
}

}  // namespace
