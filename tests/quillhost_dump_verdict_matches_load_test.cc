// dump's verdict against the plug-in itself: for every file of the fuzz
// corpus, the crafted files below and random byte changes of sound files,
// the value dump says a file loads as (VOID for a fault) is what
// Quillbank_loadData gives for it, and dump's exit status says whether the
// file loads; through a pipe (cat FILE | quillhost dump -) each gives the
// same report. Under Wine, a sample of the random changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/one_input.h"
#include "tests/support/command_runner.h"
#include "tests/support/data_files.h"
#include "tests/support/piped_command.h"
#include "tests/support/plain_crc32.h"

namespace {

namespace fs = std::filesystem;
using qbtest::DataFile;
using qbtest::Hex;
using qbtest::Lines;
using qbtest::RunCommand;

struct Case {
  std::string name;
  std::string bytes;
  // Whether the file loads, where the format says so (a crafted file):
  // pinned, so that a change of the rule that both dump and loading follow
  // shows here too. -1: not pinned.
  int loads = -1;
};

// The files of the loader's fuzz corpus, as the fuzz target writes them.
std::vector<Case> CorpusFiles() {
  std::vector<Case> files;
  const fs::path folder = fs::path(QB_FIXTURES_DIR) / ".." / ".." / "fuzz" / "corpus" / "loader";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string input = qbtest::ReadFile(entry.path());
    files.push_back({"corpus " + entry.path().filename().string(),
                     qbfuzz::LoaderFile(reinterpret_cast<const uint8_t*>(input.data()), input.size())});
  }
  std::sort(files.begin(), files.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return files;
}

std::string WithHeaderSize(std::string file, uint32_t size) {
  const std::string field = qbtest::U32(size);
  file.replace(4, 4, field);
  return file;
}

std::string WithField(std::string file, size_t offset, uint32_t value) {
  file.replace(offset, 4, qbtest::U32(value));
  return file;
}

// Files that loading takes although a save never writes them, files whose
// counts claim more than they hold, and a file at fault for each check of
// the header.
std::vector<Case> CraftedFiles() {
  const std::string list = qbtest::kSavedListFile;
  return {
      {"headerSize 99", WithHeaderSize(list, 99), 1},
      {"bytes after the data area", list + "trailing bytes", 1},
      {"a 0 byte after the data area", list + std::string(1, '\0'), 1},
      {"text without its 0 byte", DataFile(Hex("07 02 00 00 00 03 02 00 00 00 61 62 01 05 00 00 00")), 1},
      {"41-byte symbol", DataFile("\x02" + qbtest::U32(42) + std::string(41, 's') + std::string(1, '\0')), 1},
      {"point with a void coordinate", DataFile(Hex("08 00 01 01 00 00 00")), 1},
      {"rect with a void coordinate", DataFile(Hex("09 00 06 00 00 00 00 00 00 04 40 01 03 00 00 00 00")), 1},
      {"point with a list coordinate", DataFile(Hex("08 07 01 00 00 00 01 02 00 00 00 01 03 00 00 00"))},
      {"list claiming 4294967295", DataFile(Hex("07 FF FF FF FF") + std::string(30, '\0')), 0},
      {"list claiming 2147483647", DataFile(Hex("07 FF FF FF 7F") + std::string(4096, '\0')), 0},
      {"property list of an odd count", DataFile(Hex("0A 02 00 00 00 00 00 00"))},
      {"unknown kind at the top", DataFile(Hex("04"))},
      {"saved VOID", DataFile(Hex("00"))},
      {"symbol of length 0", DataFile(Hex("02 00 00 00 00"))},
      {"empty file", "", 0},
      {"5-byte text", "hello", 0},
      {"the header cut", list.substr(0, 23), 0},
      {"magic", "MyDF" + list.substr(4), 0},
      {"version 512", WithField(list, 8, 512), 0},
      {"version 255", WithField(list, 8, 255), 0},
      {"dataSize 0", WithField(list, 12, 0), 0},
      {"dataSize past 4 GiB", WithField(list, 12, 0xFFFFFFF0u), 0},
      {"dataSize one past the end", WithField(list, 12, static_cast<uint32_t>(list.size() - 24 + 1)), 0},
      {"data area cut by one", list.substr(0, list.size() - 1), 0},
      {"dataCrc", WithField(list, 16, 0x12345678u), 0},
      {"dataFlag", WithField(list, 20, 1), 0},
  };
}

// Sound files the plug-in saved, each changed at random: one to three bytes
// set to random values, and in half of them the CRC set to fit the change,
// so that the change reaches the entries.
std::vector<Case> Mutations(const std::vector<std::string>& sound, size_t count) {
  std::mt19937 random(19);
  std::vector<Case> files;
  for (size_t i = 0; i < count; ++i) {
    std::string file = sound[i % sound.size()];
    const size_t changes = 1 + random() % 3;
    for (size_t k = 0; k < changes; ++k) file[random() % file.size()] = static_cast<char>(random() & 0xFF);
    if (i % 2 == 0 && file.size() >= 24) {
      uint32_t size;
      std::memcpy(&size, file.data() + 12, 4);
      if (size <= file.size() - 24) file.replace(16, 4, qbtest::U32(qbtest::PlainCrc32(file.substr(24, size))));
    }
    files.push_back({"mutation " + std::to_string(i), file});
  }
  return files;
}

class DumpVerdict : public testing::Test {
 protected:
  // What the plug-in loads for each file, printed: one quillhost run for all.
  std::vector<std::string> Loaded(const std::vector<Case>& files) {
    std::vector<std::string> args = {"--raw"};
    for (size_t i = 0; i < files.size(); ++i) {
      qbtest::WriteFile(dir / ("f" + std::to_string(i) + ".dat"), files[i].bytes);
      args.push_back("-e");
      args.push_back("Quillbank_loadData(\"f" + std::to_string(i) + ".dat\")");
    }
    const qbtest::Ran r = RunCommand(args, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return Lines(r.out);
  }

  void ExpectSameVerdicts(const std::vector<Case>& files) {
    const std::vector<std::string> loaded = Loaded(files);
    ASSERT_EQ(loaded.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      const qbtest::Ran d = RunCommand({"--raw", "dump", "--full", "f" + std::to_string(i) + ".dat"}, "", dir.path());
      const qbtest::Ran piped = qbtest::RunPiped({"--raw", "dump", "--full", "-"}, files[i].bytes);
      EXPECT_EQ(piped.out, d.out) << files[i].name << ", through a pipe";
      EXPECT_EQ(piped.status, d.status) << files[i].name << ", through a pipe";
      const std::vector<std::string> lines = Lines(d.out);
      ASSERT_FALSE(lines.empty()) << files[i].name << ": " << d.err;
      const std::string& verdict = lines[0];
      if (files[i].loads >= 0) {
        EXPECT_EQ(loaded[i] != "VOID", files[i].loads == 1) << files[i].name << ": loading gave " << loaded[i];
        EXPECT_EQ(d.status == 0, files[i].loads == 1) << files[i].name << ": " << verdict;
      }
      if (d.status == 0) {
        EXPECT_EQ(verdict, "loads as: " + loaded[i]) << files[i].name;
      } else {
        EXPECT_EQ(d.status, 1) << files[i].name;
        EXPECT_EQ(verdict.rfind("loads as: VOID: file offset ", 0), 0u) << files[i].name << ": " << verdict;
        EXPECT_EQ(loaded[i], "VOID") << files[i].name << ": " << verdict;
      }
    }
  }

  std::vector<std::string> SoundFiles() {
    const char* values[] = {
        "[1, \"ab\", #cd, 2.5]",
        "[#a: point(1, 2), #b: [:], #c: rect(1.5, 2, 3, 4), #d: [\"x\", [VOID, -7]]]",
        "[record4(\"01020304\"), record16(\"000102030405060708090A0B0C0D0E0F\"), #sym, \"\"]",
        "[[[[1]]], [#k: [#k: \"v\"], #k: 3], point(2.5, -1)]",
    };
    std::vector<std::string> files;
    for (const char* value : values) {
      const qbtest::Ran r =
          RunCommand({"-e", std::string("Quillbank_saveData(\"s.dat\", ") + value + ")"}, "", dir.path());
      EXPECT_EQ(r.out, "1\n") << value << r.err;
      files.push_back(qbtest::ReadFile(dir / "s.dat"));
    }
    return files;
  }

  qbtest::ScratchFolder dir;
};

TEST_F(DumpVerdict, EveryCorpusFileAsLoadingGivesIt) {
  const std::vector<Case> files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no loader corpus";
  ExpectSameVerdicts(files);
}

TEST_F(DumpVerdict, CraftedFilesAsLoadingGivesThem) { ExpectSameVerdicts(CraftedFiles()); }

TEST_F(DumpVerdict, RandomChangesOfSoundFilesAsLoadingGivesThem) {
#ifdef _WIN32
  constexpr size_t kChanges = 40;  // a sample: each run of the command is slow under Wine
#else
  constexpr size_t kChanges = 300;
#endif
  ExpectSameVerdicts(Mutations(SoundFiles(), kChanges));
}

}  // namespace
