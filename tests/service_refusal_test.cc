// The host refusing each service in turn (value, list, four-byte record,
// wide record, application information, memory): at instance creation, at
// registration, in the serializer, and over a whole start and use of the
// plug-in. Each gives what the plug-in promises for it, never a crash, and
// every reference obtained before a refusal is given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/instance.h"
#include "hostsim/host.h"
#include "persist/serial.h"
#include "tests/support/data_files.h"
#include "tests/support/host_checks.h"

namespace {

using hostsim::CallSlot;
using hostsim::Guid;
using hostsim::Host;
using hostsim::HostValue;
using hostsim::Plugin;
using qbtest::ReadFile;

// Identifiers as the host documents them, independent of the plug-in's.
constexpr Guid kValue = qb::ParseGuid("{151A5780-32BD-11D0-8151-00AA005F3C08}");
constexpr Guid kList = qb::ParseGuid("{AC96CF98-0045-5C0B-0000-0040105023FB}");
constexpr Guid kRecord4 = qb::ParseGuid("{F36721D0-11E7-11D2-9D18-00104B2797F3}");
constexpr Guid kWide = qb::ParseGuid("{D9484A78-D855-11D3-A49F-009027765A07}");
constexpr Guid kAppInfo = qb::ParseGuid("{ACC7E2B8-000A-B4D0-0000-080007160DC3}");
constexpr Guid kMemory = qb::ParseGuid("{3A698C20-39C3-101C-9A9F-0000C0DDAA4B}");
constexpr Guid kRegister = qb::ParseGuid("{AC3E7803-0002-8FE5-0000-080007160DC3}");

// One row per service: which of the plug-in's steps ask for it, and so what
// refusing it takes away.
struct Refusal {
  const char* name;
  Guid iid;
  bool instanceAsks;          // CreateInstance keeps it in the instance record
  bool serializerNeeds;       // the serializer is not ready without it
  bool serializerAsks;        // the serializer asks for it at all
  bool registrationNeeds;     // Register fails without it
};

const Refusal kRefusals[] = {
    //  name             iid        instance serializer-needs serializer-asks register
    {"value", kValue, true, true, true, false},
    {"list", kList, true, true, true, false},
    {"record4", kRecord4, false, true, true, false},
    {"wide", kWide, false, false, true, false},
    {"appinfo", kAppInfo, false, false, false, true},
    {"memory", kMemory, false, true, true, false},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

std::string RowName(const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; }

// What the host itself answers when asked for `iid` on its callback now.
int32_t HostAnswer(Host& host, const Guid& iid) {
  void* object = nullptr;
  const int32_t code = CallSlot<int32_t>(host.callback(), 0, &iid, &object);
  if (code == 0 && object != nullptr) CallSlot<uint32_t>(object, 2);
  return code;
}

// An instance record as the host makes one: its size from the class form,
// zero-filled, the header filled by the host.
// The class form's create and destroy callbacks come with it.
struct Record {
  std::vector<uint64_t> storage;  // 8-byte aligned
  Plugin::CreateInstanceFn create = nullptr;
  Plugin::DestroyInstanceFn destroy = nullptr;
  qb::XtraInstance* x() { return reinterpret_cast<qb::XtraInstance*>(storage.data()); }
};

Record MakeRecord(Plugin& plugin) {
  int32_t size = 0;
  void* create = nullptr;
  void* destroy = nullptr;
  Record r;
  EXPECT_EQ(plugin.exports().getClassForm(nullptr, &size, &create, &destroy), 0);
  EXPECT_GE(size_t(size), sizeof(qb::XtraInstance));
  r.storage.assign((size_t(size) + 7) / 8, 0);
  r.create = reinterpret_cast<Plugin::CreateInstanceFn>(create);
  r.destroy = reinterpret_cast<Plugin::DestroyInstanceFn>(destroy);
  plugin.fillHeader(r.storage.data());
  return r;
}

class ServiceRefused : public ::testing::TestWithParam<Refusal> {};

// CreateInstance with the service refused: it still answers 0, keeps only
// what it got, and its serializer is ready exactly when it got what it
// needs. DestroyInstance gives everything back, and a second one does
// nothing.
TEST_P(ServiceRefused, AtInstanceCreation) {
  const Refusal& r = GetParam();
  Host host;
  {
    Plugin plugin(host, qbtest::PluginPath(), /*autoStart=*/false);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    Record record = MakeRecord(plugin);
    host.faults().refused = {r.iid};
    ASSERT_EQ(record.create(record.x()), 0);
    qb::XtraInstance* x = record.x();
    EXPECT_EQ(x->valueServices == nullptr, r.iid == kValue);
    EXPECT_EQ(x->listServices == nullptr, r.iid == kList);
    ASSERT_NE(x->serializer, nullptr);
    EXPECT_EQ(x->serializer->IsReady(), !r.serializerNeeds);
    EXPECT_EQ(x->serializer->LastError(),
              r.serializerNeeds ? uint32_t(qb::CMMSerial::ServiceMissing) : 0u);
    EXPECT_EQ(host.serviceRefs(r.iid), 0) << "a refused service holds a reference";

    record.destroy(x);
    EXPECT_EQ(x->valueServices, nullptr);
    EXPECT_EQ(x->listServices, nullptr);
    EXPECT_EQ(x->serializer, nullptr);
    EXPECT_EQ(host.accounting().serviceRefs, 0) << "DestroyInstance kept a reference";
    record.destroy(x);  // finds all three fields null
    EXPECT_EQ(host.accounting().serviceRefs, 0);
    EXPECT_EQ(plugin.ownerRefs(), 0);
  }
  qbtest::ExpectNothingLeft(host);
}

// Register on a created instance with the service refused only now: it
// fails with the host's own answer when it needs the service and files
// nothing; otherwise the text is filed as usual.
TEST_P(ServiceRefused, AtRegistration) {
  const Refusal& r = GetParam();
  Host host;
  {
    Plugin plugin(host, qbtest::PluginPath(), /*autoStart=*/false);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    Record record = MakeRecord(plugin);
    ASSERT_EQ(record.create(record.x()), 0);
    void* reg = nullptr;
    ASSERT_EQ(plugin.exports().getInterface(record.x(), nullptr, &kRegister, &reg), 0);
    ASSERT_NE(reg, nullptr);

    host.faults().refused = {r.iid};
    const int32_t refusedCode = HostAnswer(host, r.iid);
    ASSERT_NE(refusedCode, 0) << "the host did not refuse";
    const int32_t code = CallSlot<int32_t>(reg, 3, host.registrationCache(), host.xtraDictionary());
    EXPECT_EQ(code, r.registrationNeeds ? refusedCode : 0);
    EXPECT_EQ(host.registrations(), r.registrationNeeds ? 0 : 1);
    EXPECT_EQ(host.serviceRefs(kAppInfo), 0) << "Register kept the application information service";
    qbtest::ExpectNoMisuse(host);

    EXPECT_EQ(CallSlot<uint32_t>(reg, 2), 0u);
    record.destroy(record.x());
    EXPECT_EQ(plugin.ownerRefs(), 0);
    EXPECT_TRUE(plugin.canUnloadNow());
  }
  qbtest::ExpectNothingLeft(host);
}

// The serializer alone, made on the host's callback with the service
// refused: not ready (ServiceMissing) without a required service, ready
// without the wide record service; either way it gives back, when deleted,
// every reference it obtained before the refusal. A serializer that is not
// ready refuses to encode or write and touches no file.
TEST_P(ServiceRefused, InTheSerializer) {
  const Refusal& r = GetParam();
  qbtest::ScratchFolder folder("serializer");
  Host host;
  host.faults().refused = {r.iid};
  {
    qb::CMMSerial serial(static_cast<qb::IMoaCallback*>(host.callback()));
    EXPECT_EQ(serial.IsReady(), !r.serializerNeeds);
    EXPECT_EQ(serial.LastError(), r.serializerNeeds ? uint32_t(qb::CMMSerial::ServiceMissing) : 0u);
    EXPECT_EQ(host.serviceRefs(r.iid), 0);
    // The required services are asked for in this order; those obtained
    // before a refusal are held until the serializer is deleted.
    const Guid order[] = {kMemory, kList, kValue, kRecord4};
    for (const Guid& earlier : order) {
      if (earlier == r.iid) break;
      EXPECT_EQ(host.serviceRefs(earlier), 1) << "a service obtained before the refusal";
    }

    HostValue value = host.integer(7);
    const std::string file = folder.file("t.qbd");
    const bool encoded = serial.EncodeValue(&value);
    EXPECT_EQ(encoded, !r.serializerNeeds);
    EXPECT_EQ(serial.WriteDataFile(file.c_str()), !r.serializerNeeds);
    if (r.serializerNeeds) {
      EXPECT_EQ(serial.LastError(), uint32_t(qb::CMMSerial::NotReady));
      EXPECT_TRUE(folder.names().empty()) << "a serializer that is not ready made a file";
    }
    serial.ReleaseBuffer();
    host.release(value);
  }
  EXPECT_EQ(host.accounting().serviceRefs, 0) << "the serializer kept a reference";
  qbtest::ExpectNothingLeft(host);
}

// A serializer without a host callback at all is not ready either.
TEST(ServiceRefusedSerializer, NoCallback) {
  qb::CMMSerial serial(nullptr);
  EXPECT_FALSE(serial.IsReady());
  EXPECT_EQ(serial.LastError(), uint32_t(qb::CMMSerial::ServiceMissing));
  HostValue slot{};
  EXPECT_FALSE(serial.DecodeValue(&slot));
}

// The whole start and use with the service refused for the host's life:
// without value or list services no method runs (void); without a service
// the serializer needs, a save answers 0 and makes no file, a load gives
// void; without the wide record service everything works but its records;
// without the application information service the start fails cleanly.
TEST_P(ServiceRefused, ForAWholeSession) {
  const Refusal& r = GetParam();
  qbtest::ScratchFolder folder("session");
  Host host;
  host.faults().refused = {r.iid};
  {
    Plugin plugin(host, qbtest::PluginPath());
    if (r.registrationNeeds) {
      EXPECT_FALSE(plugin.started());
      EXPECT_FALSE(plugin.error().empty());
    } else {
      ASSERT_TRUE(plugin.started()) << plugin.error();
      const bool methodsRun = !r.instanceAsks;

      HostValue version = plugin.call("Quillbank_GetVersion", {});
      EXPECT_EQ(host.kind(version), methodsRun ? hostsim::Kind::kString : hostsim::Kind::kVoid);
      HostValue error = plugin.call("Quillbank_GetError", {});
      EXPECT_EQ(host.kind(error), methodsRun ? hostsim::Kind::kPropList : hostsim::Kind::kVoid);
      HostValue source = host.string("abc");
      HostValue upper = plugin.call("Quillbank_toUpper", {source});
      EXPECT_EQ(host.text(upper), methodsRun ? "ABC" : "");

      // [1, record16, "x"]: the record has an entry only with the wide
      // record service; saved without it, the list holds what has one.
      HostValue one = host.integer(1), x = host.string("x");
      HostValue rec = host.record(hostsim::Kind::kRecord16, std::string(16, '\x5A'));
      HostValue data = host.list({one, rec, x});
      HostValue name = host.string(folder.file("t.qbd"));
      HostValue saved = plugin.call("Quillbank_saveData", {name, data});
      HostValue loaded = plugin.call("Quillbank_loadData", {name});
      const bool serializerWorks = methodsRun && !r.serializerNeeds;
      if (!methodsRun) {
        EXPECT_EQ(host.kind(saved), hostsim::Kind::kVoid);
      } else {
        EXPECT_EQ(host.kind(saved), hostsim::Kind::kInteger);
        EXPECT_EQ(host.toInt(saved), serializerWorks ? 1 : 0);
      }
      EXPECT_EQ(!folder.names().empty(), serializerWorks) << "which files were made";
      if (serializerWorks) {
        HostValue expected = r.iid == kWide ? host.list({one, x}) : host.share(data);
        EXPECT_TRUE(host.equal(loaded, expected)) << hostsim::Print(host, loaded);
        host.release(expected);
        if (r.iid == kWide) {
          // Written without the record: 24 + [1, "x"] (5 + 5 + 7 bytes).
          EXPECT_EQ(ReadFile(folder.file("t.qbd")).size(), 24u + 17u);
        }
      } else {
        EXPECT_EQ(host.kind(loaded), hostsim::Kind::kVoid);
      }
      for (HostValue* v : {&version, &error, &source, &upper, &one, &x, &rec, &data, &name, &saved,
                           &loaded})
        host.release(*v);
      qbtest::ExpectNoMisuse(host);
    }
    EXPECT_TRUE(plugin.stop()) << plugin.error();
  }
  qbtest::ExpectNothingLeft(host);
}

INSTANTIATE_TEST_SUITE_P(Matrix, ServiceRefused, ::testing::ValuesIn(kRefusals), RowName);

}  // namespace
