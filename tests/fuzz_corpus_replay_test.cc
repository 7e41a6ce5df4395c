// Replays every input of the fuzz corpora (fuzz/corpus/: the seeds and the
// inputs of findings kept as regressions) through what the fuzz targets do
// with an input, in the suite: natively, and under Wine against the Windows
// build, which has no sanitizers but the stand-in host's guard bytes.
// QB_FUZZ_CORPUS=build/fuzz/corpus replays what a fuzz run found instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/one_input.h"
#include "tests/support/host_checks.h"

namespace {

namespace fs = std::filesystem;

// A broken invariant is a test failure at the check that found it.
void FailTest(const char* what, const char* file, int line) {
  ADD_FAILURE_AT(file, line) << "fuzz check failed: " << what;
}

struct Input {
  std::string name;
  std::string bytes;
};

// The corpus of `target` in fuzz/corpus/, or in the folder QB_FUZZ_CORPUS
// names (for instance build/fuzz/corpus, what a fuzz run left behind).
std::vector<Input> Corpus(const char* target) {
  const char* other = std::getenv("QB_FUZZ_CORPUS");
  const fs::path folder = (other != nullptr && *other != 0
                               ? fs::path(other)
                               : fs::path(QB_FIXTURES_DIR) / ".." / ".." / "fuzz" / "corpus") /
                          target;
  std::vector<Input> inputs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.push_back({entry.path().filename().string(),
                      std::string(std::istreambuf_iterator<char>(in), {})});
  }
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
  return inputs;
}

const uint8_t* Bytes(const Input& input) { return reinterpret_cast<const uint8_t*>(input.bytes.data()); }

class CorpusReplay : public ::testing::Test {
 protected:
  void SetUp() override { qbfuzz::OnFailure() = &FailTest; }
  void TearDown() override { qbfuzz::OnFailure() = &qbfuzz::AbortOnFailure; }
};

TEST_F(CorpusReplay, Notation) {
  const std::vector<Input> inputs = Corpus("notation");
  ASSERT_FALSE(inputs.empty()) << "no notation corpus";
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    qbfuzz::ParseOne(Bytes(input), input.bytes.size());
  }
}

TEST_F(CorpusReplay, Loader) {
  const std::vector<Input> inputs = Corpus("loader");
  ASSERT_FALSE(inputs.empty()) << "no loader corpus";
  qbtest::ScratchFolder folder("loader");
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    qbfuzz::LoadOne(Bytes(input), input.bytes.size(), folder.file("input.qbd"), qbtest::PluginPath());
  }
}

TEST_F(CorpusReplay, Methods) {
  const std::vector<Input> inputs = Corpus("methods");
  ASSERT_FALSE(inputs.empty()) << "no methods corpus";
  qbtest::ScratchFolder folder("methods");
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    qbfuzz::InvokeOne(Bytes(input), input.bytes.size(), folder.path().string(), qbtest::PluginPath());
  }
}

}  // namespace
