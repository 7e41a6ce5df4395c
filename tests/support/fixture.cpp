// The shared fixture's start, checked call and end.
#include "tests/support/fixture.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace qbtest {

namespace {

// Test names may hold '/' (parameterised suites); keep a file-name-safe form.
std::string SafeName(std::string name) {
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  return name;
}

bool KeepsABlock(std::string_view method) {
  return method == "Quillbank_saveData" || method == "Quillbank_loadData";
}

}  // namespace

std::string PluginFilePath() {
  const char* path = std::getenv("QB_PLUGIN");
  return path != nullptr && *path != '\0' ? path : QB_PLUGIN_DEFAULT;
}

void PluginTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::random_device random;
  const std::string name = "qbtest-" + SafeName(std::string(info->test_suite_name()) + "-" +
                                                info->name()) +
                           "-" + std::to_string(random());
  TempDir = std::filesystem::temp_directory_path() / name;
  std::error_code ec;
  std::filesystem::remove_all(TempDir, ec);
  std::filesystem::create_directories(TempDir, ec);
  ASSERT_FALSE(ec) << "cannot make " << TempDir.string() << ": " << ec.message();

  BeforeStart(host);
  plugin = std::make_unique<hostsim::Plugin>(host, PluginFilePath());
  ASSERT_TRUE(plugin->started()) << plugin->error();
  startBlocks_ = host.accounting().liveBlocks;
}

void PluginTest::TearDown() {
  for (HostValue& v : held_) host.release(v);
  held_.clear();
  if (plugin) {
    const bool stopped = plugin->stop();
    if (checkHostAtEnd) {
      EXPECT_TRUE(stopped) << plugin->error();
    }
    plugin.reset();
  }
  if (checkHostAtEnd) {
    const hostsim::Accounting a = host.accounting();
    EXPECT_EQ(a.liveValues, 0) << "values left live at the end";
    EXPECT_EQ(a.liveBlocks, 0) << "blocks left at the end";
    EXPECT_EQ(a.liveBytes, 0) << "bytes left at the end";
    EXPECT_EQ(a.serviceRefs, 0) << "service references left at the end";
    EXPECT_EQ(a.borrowedTexts, 0) << "borrowed texts not returned";
    EXPECT_EQ(a.guardFaults, 0) << "a block's guard bytes were overwritten";
    EXPECT_EQ(host.checkGuards(), 0) << "a live block's guard bytes are overwritten";
    EXPECT_EQ(a.badFrees, 0) << "Free of something that is not a live block";
    EXPECT_EQ(a.badReleases, 0) << "ReleaseValue of a value that is not live";
    EXPECT_EQ(a.badHandles, 0) << "an operation was given a value that is not live";
  }
  std::error_code ec;
  std::filesystem::remove_all(TempDir, ec);
}

HostValue PluginTest::Keep(HostValue v) {
  if (!qb::IsVoid(v)) held_.push_back(v);
  return v;
}

void PluginTest::Drop(HostValue& v) {
  for (size_t i = held_.size(); i-- > 0;) {
    if (std::memcmp(&held_[i], &v, sizeof v) == 0) {
      held_.erase(held_.begin() + static_cast<ptrdiff_t>(i));
      host.release(v);
      return;
    }
  }
  ADD_FAILURE() << "Drop of a value the fixture does not hold";
}

HostValue PluginTest::Call(std::string_view method, std::vector<HostValue> args) {
  const int selector = plugin->selectorOf(method);
  if (selector < 0) {
    ADD_FAILURE() << "no method " << method << " is registered";
    return HostValue{};
  }
  return CallSelector(selector, std::move(args), method);
}

HostValue PluginTest::CallSelector(int32_t selector, std::vector<HostValue> args,
                                   std::string_view label) {
  const std::string what = label.empty() ? "selector " + std::to_string(selector)
                                         : std::string(label);
  const hostsim::Accounting before = host.accounting();
  const int64_t ownerBefore = plugin->ownerRefs();
  int32_t code = -1;
  const HostValue result = Keep(plugin->invoke(selector, args, &code));
  EXPECT_EQ(code, 0) << what << ": Invoke answered a code";

  const hostsim::Accounting after = host.accountingWithout(result);
  EXPECT_EQ(after.liveValues, before.liveValues) << what << ": values left live beside the result";
  EXPECT_EQ(after.liveRefs, before.liveRefs) << what << ": references gained or lost on values";
  if (KeepsABlock(label)) {
    EXPECT_GE(after.liveBlocks, startBlocks_) << what;
    EXPECT_LE(after.liveBlocks, startBlocks_ + 1) << what << ": the serializer keeps one block";
  } else {
    EXPECT_EQ(after.liveBlocks, before.liveBlocks) << what << ": blocks left";
    EXPECT_EQ(after.liveBytes, before.liveBytes) << what << ": bytes left";
  }
  EXPECT_EQ(after.borrowedTexts, before.borrowedTexts) << what << ": borrowed texts not returned";
  EXPECT_EQ(after.serviceRefs, before.serviceRefs) << what << ": service references left";
  EXPECT_EQ(plugin->ownerRefs(), ownerBefore) << what << ": references on the instance left";
  EXPECT_EQ(after.guardFaults, before.guardFaults) << what << ": a freed block's guard overwritten";
  EXPECT_EQ(host.checkGuards(), 0) << what << ": a live block's guard bytes are overwritten";
  EXPECT_EQ(after.badFrees, before.badFrees) << what << ": Free of something not a live block";
  EXPECT_EQ(after.badReleases, before.badReleases) << what << ": ReleaseValue of a dead value";
  EXPECT_EQ(after.badHandles, before.badHandles) << what << ": a dead value was used";
  return result;
}

}  // namespace qbtest
