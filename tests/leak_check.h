// Helpers of the sweep, refusal and disk-fault suites, which start a fresh
// stand-in host and plug-in for every case rather than one per test: the
// plug-in file's path, checks that the host holds nothing it should not, and
// a scratch folder per case.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "hostsim/host.h"

namespace qbtest {

inline std::string PluginPath() {
  const char* path = std::getenv("QB_PLUGIN");
  return path != nullptr && *path != 0 ? path : QB_PLUGIN_DEFAULT;
}

// No misuse so far: blocks freed once with their guards intact, values
// released while held, every borrowed text returned once.
inline void ExpectNoMisuse(const hostsim::Host& host) {
  const hostsim::Accounting a = host.accounting();
  EXPECT_EQ(a.borrowedTexts, 0) << "borrowed texts not returned";
  EXPECT_EQ(a.guardFaults, 0) << "a block's guard bytes were overwritten";
  EXPECT_EQ(host.checkGuards(), 0) << "a live block's guard bytes are overwritten";
  EXPECT_EQ(a.badFrees, 0) << "Free of something not a live block";
  EXPECT_EQ(a.badReleases, 0) << "ReleaseValue of a value not held";
  EXPECT_EQ(a.badHandles, 0) << "an operation given a value that is not live";
  EXPECT_EQ(a.strayReturns, 0) << "ReturnString without a borrow";
}

// Once every value is released and the plug-in stopped: nothing at all.
inline void ExpectNothingLeft(const hostsim::Host& host) {
  ExpectNoMisuse(host);
  const hostsim::Accounting a = host.accounting();
  EXPECT_EQ(a.liveValues, 0) << "values left";
  EXPECT_EQ(a.liveBlocks, 0) << "blocks left";
  EXPECT_EQ(a.liveBytes, 0) << "bytes left";
  EXPECT_EQ(a.serviceRefs, 0) << "service references left";
}

// A fresh, empty folder, removed with everything in it at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Unique to this process too: other runs of the suite may share the folder.
    static const unsigned token = std::random_device{}();
    std::string leaf = std::string("qb-") + std::to_string(token) + "-" +
                       (info != nullptr ? info->name() : "case") + "-" + name;
    for (char& c : leaf)
      if (c == '/' || c == '\\') c = '_';
    path_ = std::filesystem::temp_directory_path() / leaf;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qbtest
