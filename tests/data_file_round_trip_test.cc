// Save then load gives back an equal value: generated nested values of every
// kind, the nesting limit, lists whose elements the host does not hand out,
// and files with wide records loaded by a host that lacks their service.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "tests/support/data_files.h"

namespace {

using hostsim::Host;
using hostsim::Kind;
using qb::HostValue;
using qbtest::ListOf;
using qbtest::PropListOf;

// Generated values, every kind the data file stores, nested a few levels.
class ValueMaker {
 public:
  ValueMaker(Host& host, uint32_t seed) : h_(host), rng_(seed) {}

  HostValue Any(int depth) {
    const int pick = Pick(depth > 0 ? 14 : 10);
    switch (pick) {
      case 0: return qb::kVoidValue;
      case 1: return h_.integer(Integer());
      case 2: return h_.floating(Float());
      case 3: return h_.string(Text(Pick(40)));
      case 4: return h_.symbol(Name());
      case 5: return h_.record(Kind::kRecord4, Bytes(4));
      case 6: return h_.record(Kind::kRecord16, Bytes(16));
      case 7: return h_.record(Kind::kRecord64, Bytes(64));
      case 8: return Pick(2) ? h_.point(Integer(), Integer())
                             : qbtest::PointOf(h_, {h_.floating(Float()), h_.integer(Integer())});
      case 9: return h_.rect(Integer(), Integer(), Integer(), Integer());
      case 10:
      case 11: {
        std::vector<HostValue> items;
        for (int n = Pick(6); n > 0; --n) items.push_back(Any(depth - 1));
        return ListOf(h_, items);
      }
      default: {
        std::vector<std::pair<HostValue, HostValue>> pairs;
        for (int n = Pick(5); n > 0; --n) pairs.emplace_back(Key(), Any(depth - 1));
        return PropListOf(h_, pairs);
      }
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  int32_t Integer() {
    static const int32_t kEdges[] = {0, 1, -1, INT32_MIN, INT32_MAX, 255, -256};
    return Pick(3) == 0 ? kEdges[Pick(7)] : static_cast<int32_t>(rng_());
  }
  double Float() {
    static const double kEdges[] = {0.0, -0.0, 2.5, -1e308, 4.9e-324,
                                    std::numeric_limits<double>::infinity()};
    return Pick(3) == 0 ? kEdges[Pick(6)] : std::ldexp(static_cast<double>(static_cast<int32_t>(rng_())), Pick(200) - 100);
  }
  std::string Bytes(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(rng_()));
    return out;
  }
  // Any byte but 0, which ends a text.
  std::string Text(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(1 + rng_() % 255));
    return out;
  }
  std::string Name() {
    std::string out;
    for (int n = 1 + Pick(31); n > 0; --n) out.push_back(static_cast<char>('a' + Pick(26)));
    return out;
  }
  HostValue Key() {
    switch (Pick(3)) {
      case 0: return h_.symbol(Name());
      case 1: return h_.string(Text(Pick(8)));
      default: return h_.integer(Integer());
    }
  }

  Host& h_;
  std::mt19937 rng_;
};

class DataFileRoundTrip : public ::testing::Test {
 protected:
  qbtest::ScratchFolder scratch;
  std::string target = scratch.file("t.qbd");
};

TEST_F(DataFileRoundTrip, GeneratedValuesComeBackEqual) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  Host& host = session.host;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ValueMaker maker(host, seed);
    HostValue value = maker.Any(4);
    ASSERT_EQ(session.Save(target, value), 1) << hostsim::Print(host, value);
    HostValue loaded = session.Load(target);
    EXPECT_TRUE(host.equal(value, loaded))
        << hostsim::Print(host, value) << "\nloaded as\n" << hostsim::Print(host, loaded);
    host.release(loaded);
    host.release(value);
  }
}

// The four-value list saved by one call loads as an equal list, and the
// order of elements and pairs stays as it was.
TEST_F(DataFileRoundTrip, ScriptCallsSaveAndLoad) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  Host& host = session.host;
  HostValue value = ListOf(host, {host.integer(1), host.string("ab"), host.symbol("cd"), host.floating(2.5)});
  EXPECT_EQ(session.Save("t.qbd", value), 1);  // relative to the current folder
  HostValue loaded = session.Load("t.qbd");
  EXPECT_EQ(hostsim::Print(host, loaded), "[1, \"ab\", #cd, 2.5]");
  EXPECT_TRUE(host.equal(value, loaded));
  std::remove("t.qbd");
  host.release(loaded);
  host.release(value);
}

// 1,000 containers nested in one another save and load; the files of one
// more are refused both ways.
TEST_F(DataFileRoundTrip, NestingUpToTheLimit) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  Host& host = session.host;
  HostValue value = host.point(3, 4);  // a point is a container level of its own
  for (int i = 1; i < 1000; ++i)
    value = i % 2 ? ListOf(host, {value}) : PropListOf(host, {{host.symbol("k"), value}});
  ASSERT_EQ(session.Save(target, value), 1);
  HostValue loaded = session.Load(target);
  EXPECT_TRUE(host.equal(value, loaded));
  host.release(loaded);
  HostValue deeper = ListOf(host, {value});
  EXPECT_EQ(session.Save(target, deeper), 0);
  host.release(deeper);
}

// Elements the host does not hand out are left out, and the count says so:
// the file loads as the list without them, and nothing after is misread.
TEST_F(DataFileRoundTrip, ElementsNotHandedOutAreLeftOut) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  Host& host = session.host;
  HostValue value = ListOf(host, {host.integer(1), host.integer(2), ListOf(host, {host.integer(3), host.integer(4)}),
                                  host.integer(5)});
  host.faults().failListGetAtIndex = 2;  // element 2 of every list, the inner one's too
  ASSERT_EQ(session.Save(target, value), 1);
  host.faults().failListGetAtIndex = 0;
  HostValue loaded = session.Load(target);
  EXPECT_EQ(hostsim::Print(host, loaded), "[1, [3], 5]");
  host.release(loaded);
  host.release(value);

  HostValue pairs = PropListOf(host, {{host.symbol("a"), host.integer(1)},
                                      {host.symbol("b"), host.integer(2)},
                                      {host.symbol("c"), host.integer(3)}});
  struct Fault {
    const char* rule;
    bool keyFails;
    const char* loaded;
  };
  for (const Fault& f : {Fault{"no key: the pair is left out", true, "[#a: 1, #c: 3]"},
                         Fault{"no value: the pair is left out too", false, "[#a: 1, #c: 3]"}}) {
    SCOPED_TRACE(f.rule);
    (f.keyFails ? host.faults().failPropListKeyAtIndex : host.faults().failListGetAtIndex) = 2;
    ASSERT_EQ(session.Save(target, pairs), 1);
    host.faults().failPropListKeyAtIndex = 0;
    host.faults().failListGetAtIndex = 0;
    HostValue back = session.Load(target);
    EXPECT_EQ(hostsim::Print(host, back), f.loaded);
    host.release(back);
  }
  host.release(pairs);
}

// Symbols that recur, from many more distinct names than a save or load
// keeps at hand, each time under its own name: names of 1 to 31 letters
// that differ only in their last letter or only in length, as elements, as
// keys and as values. A name in a file longer than any save writes loads
// whole.
TEST_F(DataFileRoundTrip, RecurringSymbolsKeepTheirNames) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  Host& host = session.host;
  std::vector<std::string> names;
  for (int i = 0; i < 700; ++i)
    names.push_back(std::string(static_cast<size_t>(i % 31), 'x') + static_cast<char>('A' + i / 31 % 26));
  std::vector<HostValue> items;
  std::vector<std::pair<HostValue, HostValue>> pairs;
  for (int i = 0; i < 3000; ++i) {
    const std::string& name = names[static_cast<size_t>(i * 7 % 700)];
    items.push_back(host.symbol(name));
    if (i % 3 == 0) pairs.emplace_back(host.symbol(name), host.symbol(names[static_cast<size_t>(i % 700)]));
  }
  items.push_back(PropListOf(host, pairs));
  HostValue value = ListOf(host, items);
  ASSERT_EQ(session.Save(target, value), 1);
  HostValue loaded = session.Load(target);
  EXPECT_TRUE(host.equal(value, loaded));
  host.release(loaded);
  host.release(value);

  const std::string longName(40, 'q');
  qbtest::WriteFile(target, qbtest::DataFile(qbtest::Hex("07 03 00 00 00") + "\x02" + qbtest::U32(41) + longName +
                                             std::string(1, '\0') + qbtest::Hex("02 02 00 00 00 71 00") + "\x02" +
                                             qbtest::U32(41) + longName + std::string(1, '\0')));
  HostValue back = session.Load(target);
  EXPECT_EQ(hostsim::Print(host, back), "[#" + longName + ", #q, #" + longName + "]");
  host.release(back);
}

// Thousands of distinct symbols in one file, of a few lengths each, so
// that many names of one length share each slot of the serializer's symbol
// memo: each comes back as itself, in a save and in a load, whatever name
// held its slot before; and names longer than the memo keeps.
TEST_F(DataFileRoundTrip, ManyDistinctSymbolsSharingMemoSlots) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  Host& host = session.host;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::vector<HostValue> items;
  for (const size_t length : {2u, 3u, 8u, 31u}) {
    for (uint32_t i = 0; i < 2500; ++i) {
      std::string name(length, 'a');  // i in base 63, all digits written
      for (uint32_t n = i, at = 0; at < length; ++at, n /= 63) name[length - 1 - at] = kLetters[n % 63];
      items.push_back(host.symbol(name));
    }
  }
  HostValue value = ListOf(host, items);
  ASSERT_EQ(session.Save(target, value), 1);
  HostValue loaded = session.Load(target);
  ASSERT_EQ(host.kind(loaded), Kind::kList);
  const std::vector<HostValue> want = host.items(value), got = host.items(loaded);
  ASSERT_EQ(got.size(), want.size());
  size_t wrong = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (host.text(got[i]) == host.text(want[i])) continue;
    if (++wrong <= 5) ADD_FAILURE() << "element " << i + 1 << ": #" << host.text(want[i]) << " came back as #" << host.text(got[i]);
  }
  EXPECT_EQ(wrong, 0u);
  host.release(loaded);
  host.release(value);

  // A load takes names longer than a save writes (the memo keeps none of
  // them): thousands of distinct names of 32 to 63 bytes, each back whole.
  std::string entries;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 4000; ++i) {
    std::string name(32 + i % 32, 'a');
    for (uint32_t n = i, at = 0; at < 3; ++at, n /= 63) name[name.size() - 1 - at] = kLetters[n % 63];
    names.push_back(name);
    entries += "\x02" + qbtest::U32(static_cast<uint32_t>(name.size() + 1)) + name + std::string(1, '\0');
  }
  qbtest::WriteFile(target, qbtest::DataFile("\x07" + qbtest::U32(static_cast<uint32_t>(names.size())) + entries));
  HostValue longer = session.Load(target);
  const std::vector<HostValue> back = host.items(longer);
  ASSERT_EQ(back.size(), names.size());
  wrong = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (host.text(back[i]) == names[i]) continue;
    if (++wrong <= 5) ADD_FAILURE() << "element " << i + 1 << ": #" << names[i] << " came back as #" << host.text(back[i]);
  }
  EXPECT_EQ(wrong, 0u);
  host.release(longer);
}

// A symbol whose name is longer than the 31 bytes a data file holds is not
// cut to another symbol: the save answers 0 and writes nothing, wherever
// the symbol sits. A name of 31 bytes saves and loads whole.
TEST_F(DataFileRoundTrip, SymbolNamesLongerThan31Bytes) {
  qbtest::Session session;
  ASSERT_TRUE(session.started());
  Host& host = session.host;
  const std::string old = qbtest::kSavedListFile;
  const std::string longest(31, 'm');
  const std::string longer = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 bytes
  const struct {
    const char* where;
    HostValue value;
    int32_t answer;
  } rows[] = {
      {"31 bytes, alone", host.symbol(longest), 1},
      {"31 bytes, in a list and as a key",
       ListOf(host, {host.symbol(longest), PropListOf(host, {{host.symbol(longest), host.integer(1)}})}), 1},
      {"32 bytes, alone", host.symbol(std::string(32, 'm')), 0},
      {"40 bytes, alone", host.symbol(longer), 0},
      {"40 bytes, deep in a list", ListOf(host, {host.integer(1), ListOf(host, {host.symbol(longer)})}), 0},
      {"40 bytes, as a key", PropListOf(host, {{host.symbol(longer), host.integer(1)}}), 0},
      {"40 bytes, as a value", PropListOf(host, {{host.symbol("k"), host.symbol(longer)}}), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    qbtest::WriteFile(target, old);
    EXPECT_EQ(session.Save(target, row.value), row.answer);
    if (row.answer == 0) {
      EXPECT_EQ(qbtest::ReadFile(target), old);
    } else {
      HostValue loaded = session.Load(target);
      EXPECT_TRUE(host.equal(row.value, loaded)) << hostsim::Print(host, loaded);
      host.release(loaded);
    }
    HostValue value = row.value;
    host.release(value);
  }
}

// A file with 16- and 64-byte records, loaded by a host without the wide
// record service: those records load as void, everything after them as it
// was. Saved by such a host, they are left out.
TEST_F(DataFileRoundTrip, WideRecordsWithoutTheirService) {
  {
    qbtest::Session writer;
    ASSERT_TRUE(writer.started());
    Host& h = writer.host;
    HostValue value = ListOf(h, {h.record(Kind::kRecord16, std::string(16, 'x')), h.integer(7),
                                 h.record(Kind::kRecord64, std::string(64, 'y')), h.string("after")});
    ASSERT_EQ(writer.Save(target, value), 1);
    h.release(value);
  }
  qbtest::Session reader([](hostsim::Faults& f) { f.noWideRecords = true; });
  ASSERT_TRUE(reader.started());
  Host& h = reader.host;
  HostValue loaded = reader.Load(target);
  EXPECT_EQ(hostsim::Print(h, loaded), "[VOID, 7, VOID, \"after\"]");
  h.release(loaded);

  HostValue value = ListOf(h, {h.record(Kind::kRecord16, std::string(16, 'x')), h.integer(7)});
  ASSERT_EQ(reader.Save(target, value), 1);
  EXPECT_EQ(qbtest::ToHex(qbtest::ReadFile(target)),
            qbtest::ToHex(qbtest::DataFile(qbtest::Hex("07 01 00 00 00 01 07 00 00 00"))));
  h.release(value);
}

}  // namespace
