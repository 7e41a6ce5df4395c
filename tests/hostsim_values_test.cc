// The stand-in host's values as the plug-in meets them through the value and
// list services: shared references in lists, new references from ListGetAt,
// strings holding 0 bytes, cut symbol names, converters writing at odd
// offsets, and dead handles counted rather than followed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/moa.h"
#include "hostsim/host.h"

namespace {

using hostsim::CallSlot;
using hostsim::Host;
using hostsim::HostValue;
using hostsim::Kind;

class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    void* object = nullptr;
    CallSlot<int32_t>(host.callback(), 0, &qb::kIID_ValueServices, &object);
    values = static_cast<qb::IMoaMmValue*>(object);
    CallSlot<int32_t>(host.callback(), 0, &qb::kIID_ListServices, &object);
    lists = static_cast<qb::IMoaMmList*>(object);
  }
  void TearDown() override {
    values->Release();
    lists->Release();
    const hostsim::Accounting a = host.accounting();
    EXPECT_EQ(a.liveValues, 0);
    EXPECT_EQ(a.liveRefs, 0);
    EXPECT_EQ(a.serviceRefs, 0);
  }
  Host host;
  qb::IMoaMmValue* values = nullptr;
  qb::IMoaMmList* lists = nullptr;
};

// A sub-list appended and then extended shows the change in the outer list;
// a list may hold itself. Releasing the outer one frees everything only it
// holds, however deep.
TEST_F(Services, ListsHoldSharedReferences) {
  HostValue outer{}, inner{}, one{};
  lists->NewList(&outer);
  lists->NewList(&inner);
  lists->ListAppend(&outer, &inner);
  values->IntToValue(1, &one);
  lists->ListAppend(&inner, &one);
  values->ReleaseValue(&one);

  HostValue got{};
  ASSERT_EQ(lists->ListGetAt(&outer, 1, &got), 0);
  EXPECT_EQ(lists->ListCount(&got), 1) << "the extension shows through the outer list";
  EXPECT_EQ(host.refCount(inner), 3) << "ours, the outer list's, and the one ListGetAt handed out";
  values->ReleaseValue(&got);
  values->ReleaseValue(&inner);
  EXPECT_EQ(host.accounting().liveValues, 3);

  // Deep nesting: released without call depth.
  HostValue deep = host.share(outer);
  for (int i = 0; i < 200000; ++i) {
    HostValue next = host.list({deep});
    host.release(deep);
    deep = next;
  }
  host.release(deep);
  EXPECT_EQ(host.accounting().liveValues, 3);

  // A list that holds itself stays alive until cleared.
  lists->ListAppend(&outer, &outer);
  EXPECT_EQ(host.refCount(outer), 2);
  host.clear(outer);
  values->ReleaseValue(&outer);
}

// Points and rects answer ListGetAt and ListSetAt with integer or float
// coordinate values; other kinds are refused and change nothing.
TEST_F(Services, PointsAndRectsAsLists) {
  HostValue pt{}, f{}, s{}, got{};
  values->MakePoint(1, 2, &pt);
  values->DoubleToValue(2.5, &f);
  values->MakeString("x", &s);
  EXPECT_EQ(lists->ListCount(&pt), 2);
  EXPECT_EQ(lists->ListSetAt(&pt, 2, &f), 0);
  EXPECT_NE(lists->ListSetAt(&pt, 1, &s), 0);
  EXPECT_NE(lists->ListSetAt(&pt, 3, &f), 0);
  EXPECT_EQ(lists->ListGetAt(&pt, 2, &got), 0);
  EXPECT_EQ(host.kind(got), Kind::kFloat);
  EXPECT_EQ(host.toDouble(got), 2.5);
  values->ReleaseValue(&got);
  EXPECT_EQ(lists->ListGetAt(&pt, 1, &got), 0);
  EXPECT_EQ(host.toInt(got), 1);
  values->ReleaseValue(&got);
  HostValue expected = host.pointOf({host.items(pt)[0], f});
  EXPECT_TRUE(host.equal(pt, expected));
  host.release(expected);
  for (HostValue* v : {&pt, &f, &s}) values->ReleaseValue(v);
}

// Texts end at their first 0 byte; CopyString cuts to size - 1 and
// terminates, or errs with no byte written when that fault is set.
TEST_F(Services, StringsAndCopies) {
  HostValue s = host.string(std::string("ab\0cd", 5));
  int32_t length = -1;
  EXPECT_EQ(values->StringLength(&s, &length), 0);
  EXPECT_EQ(length, 2);
  const char* text = nullptr;
  EXPECT_EQ(values->BorrowString(&s, &text), 0);
  EXPECT_STREQ(text, "ab");
  values->ReturnString(&s);

  HostValue long_ = host.string("abcdef");
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(values->CopyString(&long_, buffer, 4), 0);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], 'z') << "nothing beyond the given size";
  host.faults().copyStringErrorWhenSmall = true;
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_NE(values->CopyString(&long_, buffer, 6), 0);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(values->CopyString(&long_, buffer, 7), 0);
  EXPECT_STREQ(buffer, "abcdef");

  // Non-strings: an error, length 0, an empty copy, no text, nothing borrowed.
  HostValue n = host.integer(5);
  EXPECT_NE(values->StringLength(&n, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_NE(values->CopyString(&n, buffer, 8), 0);
  EXPECT_STREQ(buffer, "");
  text = "x";
  EXPECT_NE(values->BorrowString(&n, &text), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(host.accounting().borrowedTexts, 0);
  EXPECT_NE(values->ReturnString(&n), 0);
  EXPECT_EQ(host.accounting().strayReturns, 1);

  host.faults().failBorrowString = true;
  text = "x";
  EXPECT_NE(values->BorrowString(&s, &text), 0);
  EXPECT_EQ(text, nullptr);
  for (HostValue* v : {&s, &long_, &n}) host.release(*v);
}

TEST_F(Services, SymbolNamesCutTo31) {
  const std::string name40(40, 'q');
  int32_t id = 0;
  values->SymbolFromName(name40.c_str(), &id);
  char buffer[40];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(values->SymbolName(id, buffer, 32), 0);
  EXPECT_EQ(std::string(buffer), std::string(31, 'q'));
  EXPECT_EQ(buffer[32], 'z');
  EXPECT_NE(values->SymbolName(id + 1000, buffer, 32), 0);
  EXPECT_STREQ(buffer, "");
}

// Converters write through pointers of any alignment and leave their target
// untouched when the value does not convert.
TEST_F(Services, ConvertersWriteAtAnyOffset) {
  HostValue i = host.integer(0x01020304), d = host.floating(-0.5), s = host.string("7");
  alignas(8) uint8_t block[32];
  std::memset(block, 0xEE, sizeof block);
  EXPECT_EQ(values->ValueToInt(&i, reinterpret_cast<int32_t*>(block + 1)), 0);
  EXPECT_EQ(values->ValueToDouble(&d, reinterpret_cast<double*>(block + 5)), 0);
  int32_t gotInt;
  double gotDouble;
  std::memcpy(&gotInt, block + 1, 4);
  std::memcpy(&gotDouble, block + 5, 8);
  EXPECT_EQ(gotInt, 0x01020304);
  EXPECT_EQ(gotDouble, -0.5);
  EXPECT_EQ(values->ValueToInt(&s, reinterpret_cast<int32_t*>(block + 13)), hostsim::kErrWrongKind);
  EXPECT_EQ(block[13], 0xEE);
  EXPECT_EQ(block[0], 0xEE);

  // Handles passed at odd offsets too.
  alignas(8) uint8_t slots[2 * sizeof(HostValue) + 1];
  EXPECT_EQ(values->IntToValue(9, reinterpret_cast<HostValue*>(slots + 1)), 0);
  int32_t kind = 0;
  EXPECT_EQ(values->ValueKind(reinterpret_cast<HostValue*>(slots + 1), &kind), 0);
  EXPECT_EQ(kind, 1);
  values->ReleaseValue(reinterpret_cast<HostValue*>(slots + 1));
  for (HostValue* v : {&i, &d, &s}) host.release(*v);
}

// A released handle is dead for good, even after its cell is reused: using
// it is counted, never followed. Releasing void is harmless.
TEST_F(Services, DeadHandlesAreCounted) {
  HostValue a{};
  values->IntToValue(1, &a);
  const HostValue stale = a;
  EXPECT_EQ(values->ReleaseValue(&a), 0);
  HostValue b{};
  values->IntToValue(2, &b);  // may take the same cell
  HostValue copy = stale;
  EXPECT_NE(values->ReleaseValue(&copy), 0);
  EXPECT_EQ(host.accounting().badReleases, 1);
  int32_t n = 0;
  EXPECT_NE(values->ValueToInt(&stale, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(host.accounting().badHandles, 1);
  EXPECT_EQ(host.toInt(b), 2) << "the reused cell is untouched";

  HostValue none{};
  EXPECT_EQ(values->ReleaseValue(&none), 0);
  EXPECT_EQ(host.accounting().badReleases, 1);
  values->ReleaseValue(&b);
}

// Handles the host never made, or made and took back, are refused by
// ReleaseValue with a code and counted, under either policy: the lean host
// takes its shortcuts only for values that are live.
TEST(ForeignHandles, ReleasesAreRefusedAndCountedUnderBothPolicies) {
  for (const hostsim::Policy policy : {hostsim::Policy::kChecked, hostsim::Policy::kLean}) {
    SCOPED_TRACE(policy == hostsim::Policy::kChecked ? "checked" : "lean");
    Host host(policy);
    void* object = nullptr;
    CallSlot<int32_t>(host.callback(), 0, &qb::kIID_ValueServices, &object);
    auto* values = static_cast<qb::IMoaMmValue*>(object);
    HostValue kept = host.integer(5);
    HostValue shared = host.share(kept);  // a reference on a live, shared value
    HostValue gone = host.integer(6);
    const HostValue stale = gone;
    host.release(gone);
    const struct {
      const char* what;
      HostValue handle;
    } foreign[] = {
        {"never made: past the table", HostValue{{1000, 1}}},
        {"never made: index 0 with a generation", HostValue{{0, 1}}},
        {"a live cell under another generation", HostValue{{kept.word[0], kept.word[1] + 1}}},
        {"released before", stale},
    };
    int64_t refused = 0;
    for (const auto& row : foreign) {
      SCOPED_TRACE(row.what);
      HostValue copy = row.handle;
      EXPECT_NE(values->ReleaseValue(&copy), 0);
      EXPECT_EQ(host.accounting().badReleases, ++refused);
    }
    EXPECT_EQ(host.refCount(kept), 2) << "the live value is untouched";
    EXPECT_EQ(values->ReleaseValue(&shared), 0);
    host.release(kept);
    EXPECT_EQ(host.accounting().badReleases, refused);
    values->Release();
    EXPECT_TRUE(host.leftovers().empty());
  }
}

// An element released once more than the plug-in obtained it is freed while
// its container still names it. The checked host then refuses to hand it
// out again (void, counted) instead of adding a reference to a free cell,
// and the values made afterwards get sound cells.
TEST_F(Services, ElementsReleasedTooOftenAreNotHandedOutAgain) {
  HostValue item = host.string("x"), key = host.symbol("k"), value = host.integer(1);
  HostValue list = host.list({item});
  HostValue props = host.propList({{key, value}});
  for (HostValue* v : {&item, &key, &value}) host.release(*v);
  const struct {
    const char* what;
    std::function<int32_t(HostValue*)> get;
  } getters[] = {
      {"ListGetAt", [&](HostValue* out) { return lists->ListGetAt(&list, 1, out); }},
      {"PropListKeyAt", [&](HostValue* out) { return lists->PropListKeyAt(&props, 1, out); }},
  };
  int64_t dead = 0;
  for (const auto& row : getters) {
    SCOPED_TRACE(row.what);
    HostValue got{};
    ASSERT_EQ(row.get(&got), 0);
    HostValue again = got;
    values->ReleaseValue(&got);
    values->ReleaseValue(&again);  // once too often: frees the element its container holds
    EXPECT_EQ(host.accounting().badReleases, 0) << "the cell was live at that release";

    HostValue out = host.integer(0), mine = out;
    EXPECT_NE(row.get(&out), 0);
    EXPECT_TRUE(host.equal(out, HostValue{})) << "a dead element answers void";
    EXPECT_EQ(host.accounting().badHandles, ++dead);
    host.release(mine);

    HostValue fresh[3];
    for (int i = 0; i < 3; ++i) values->IntToValue(10 + i, &fresh[i]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.toInt(fresh[i]), 10 + i);
    for (HostValue& v : fresh) values->ReleaseValue(&v);
  }
  // The containers still name their dead elements: cleared by hand.
  host.clear(list);
  host.clear(props);
  host.release(list);
  host.release(props);
}

// ListGetAt and PropListKeyAt hand out new references, fail by index on
// request (void out), and the host can say what releasing a value frees.
TEST_F(Services, FailuresAndFootprints) {
  HostValue key = host.symbol("k"), value = host.string("v");
  HostValue prop = host.propList({{key, value}, {key, value}});
  HostValue outer = host.list({prop, prop});
  EXPECT_EQ(host.refCount(key), 3);

  HostValue got{};
  host.faults().failPropListKeyAtIndex = 2;
  EXPECT_EQ(lists->PropListKeyAt(&prop, 1, &got), 0);
  values->ReleaseValue(&got);
  got = host.integer(0);
  HostValue saved = got;
  EXPECT_NE(lists->PropListKeyAt(&prop, 2, &got), 0);
  EXPECT_TRUE(host.equal(got, HostValue{})) << "a failure writes void";
  host.release(saved);
  host.faults().failListGetAt = true;
  EXPECT_NE(lists->ListGetAt(&outer, 1, &got), 0);

  // Releasing `outer` would free it alone: `prop` and below are still ours.
  hostsim::Accounting without = host.accountingWithout(outer);
  EXPECT_EQ(host.accounting().liveValues - without.liveValues, 1);
  host.release(prop);
  without = host.accountingWithout(outer);
  EXPECT_EQ(host.accounting().liveValues - without.liveValues, 2);
  EXPECT_EQ(host.accounting().liveRefs - without.liveRefs, 1 + 2 + 4);
  host.release(key);
  host.release(value);
  without = host.accountingWithout(outer);
  EXPECT_EQ(without.liveValues, 0);
  EXPECT_EQ(without.liveRefs, 0);
  host.release(outer);
}

}  // namespace
