#include "tests/support/host_checks.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <system_error>

namespace qbtest {

namespace {

void Fail(std::string_view when, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    ADD_FAILURE() << (when.empty() ? "" : std::string(when) + ": ") << line;
}

}  // namespace

std::string PluginPath() {
  const char* path = std::getenv("QB_PLUGIN");
  // A variable set to an empty string counts as unset.
  return path != nullptr && *path != '\0' ? path : QB_PLUGIN_DEFAULT;
}

ScratchFolder::ScratchFolder(std::string_view label) {
  // Null while no test is running; the folder's name then holds "case" instead of suite and test.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Unique to this process too: other runs of the suite may share the
  // temporary folder.
  static const unsigned token = std::random_device{}();
  std::string leaf = "qb-" + std::to_string(token) + "-" +
                     (info != nullptr ? std::string(info->test_suite_name()) + "-" + info->name()
                                      : std::string("case"));
  if (!label.empty()) leaf += "-" + std::string(label);
  // Parameterised names hold '/'; keep a file-name-safe form.
  for (char& c : leaf)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      c = '_';
  path_ = std::filesystem::temp_directory_path() / leaf;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  std::filesystem::create_directories(path_, ec);
  if (ec) ADD_FAILURE() << "cannot make " << path_.string() << ": " << ec.message();
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Restores the owner's rights first, since without them remove_all could not list or empty the
  // folder. Errors go into `ignored` because an exception leaving a destructor would end the
  // process.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  // directory_iterator promises no order; sorting lets callers compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ScratchFolder::names() const { return NamesIn(path_); }

void ExpectNoMisuse(const hostsim::Host& host, std::string_view when) {
  Fail(when, host.misuse());
}

void ExpectNothingLeft(const hostsim::Host& host, std::string_view when) {
  Fail(when, host.misuse());
  Fail(when, host.leftovers());
}

void ExpectCleanCall(const hostsim::CallWatch& watch, const hostsim::HostValue& result,
                     std::string_view what) {
  Fail(what, watch.problems(result));
}

}  // namespace qbtest
