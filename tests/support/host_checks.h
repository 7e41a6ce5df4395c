// What every suite shares besides the fixture: the plug-in file to load, a
// scratch folder per test, and the stand-in host's misuse and leak checks
// turned into test failures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/host.h"

namespace qbtest {

// The plug-in file to load: $QB_PLUGIN, else the one this build made.
std::string PluginPath();

// The names in `folder`, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);

// A fresh, empty folder named after the running test (and `label`, for a
// test that makes several), removed with everything in it at the end, even
// where the test took its permissions away.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view label = "");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // The names in the folder, sorted: a failed save leaves none but what was there.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

// No misuse so far (hostsim::Host::misuse): one failure per kind, with
// `when` in front of it.
void ExpectNoMisuse(const hostsim::Host& host, std::string_view when = "");

// Once every value is released and the plug-in stopped: no misuse and
// nothing held at all.
void ExpectNothingLeft(const hostsim::Host& host, std::string_view when = "");

// One failure for each rule the watched call broke (hostsim::CallWatch).
void ExpectCleanCall(const hostsim::CallWatch& watch, const hostsim::HostValue& result,
                     std::string_view what);

}  // namespace qbtest
