// quillhost dump: the data file read by the tool's own reader, held against
// the known bytes of a saved list, against what the plug-in itself loads,
// and against damaged files, whose first fault it must name. Every file is
// dumped twice, by its name and through a pipe (cat FILE | quillhost dump
// -), which must give the same lines and status.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/piped_command.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using qbtest::DataFile;
using qbtest::Lines;
using qbtest::RunCommand;

// [1, "ab", #cd, 2.5] as saved: the header, then the 35-byte data area.
const std::string& kSavedList = qbtest::kSavedListFile;

void PutU32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

bool Has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

std::string LineStarting(const std::string& text, const std::string& start) {
  for (const std::string& line : Lines(text))
    if (line.rfind(start, 0) == 0) return line;
  return "(no line starting " + start + ")";
}

// The last line of a faulty file's report is "first fault: file offset N:
// reason", or inside the data area "first fault: file offset N (data
// offset M): reason", which other tools read.
bool ParseableFault(const std::string& line) {
  const std::string start = "first fault: file offset ";
  if (line.rfind(start, 0) != 0) return false;
  size_t at = start.size();
  auto number = [&] {
    const size_t digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    return at > digits;
  };
  if (!number()) return false;
  if (line.compare(at, 14, " (data offset ") == 0) {
    at += 14;
    if (!number() || line.compare(at, 1, ")") != 0) return false;
    ++at;
  }
  return line.compare(at, 2, ": ") == 0 && line.size() > at + 2;
}

class Dump : public testing::Test {
 protected:
  // `args` (from "dump" on) and the file; then its bytes through a pipe to
  // `args` and "-", which must give the same.
  qbtest::Ran Dumped(const std::vector<std::string>& args, const std::filesystem::path& file) {
    std::vector<std::string> named = args, piped = args;
    named.push_back(file.string());
    piped.push_back("-");
    const qbtest::Ran r = RunCommand(named);
    const qbtest::Ran p = qbtest::RunPiped(piped, qbtest::ReadFile(file));
    EXPECT_EQ(p.out, r.out) << "through a pipe: " << file.filename();
    EXPECT_EQ(p.err, r.err) << "through a pipe: " << file.filename();
    EXPECT_EQ(p.status, r.status) << "through a pipe: " << file.filename();
    return r;
  }
  qbtest::Ran DumpBytes(const std::string& bytes, const std::vector<std::string>& args = {"dump"}) {
    qbtest::WriteFile(dir / "f.dat", bytes);
    return Dumped(args, dir / "f.dat");
  }
  qbtest::ScratchFolder dir;
};

TEST_F(Dump, TheSavedListFieldByFieldAndEntryByEntry) {
  const qbtest::Ran r = DumpBytes(kSavedList);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const char* expected[] = {
      "loads as: [1, \"ab\", #cd, 2.5]",
      "file: 59 bytes",
      "   0  magic       6D 79 44 46 \"myDF\"        ok",
      "   4  headerSize  24                        ok",
      "   8  version     256                       ok",
      "  12  dataSize    35                        ok: 24 + 35 = file length",
      "  16  dataCrc     0x5DCDEBDB                ok: computed 0x5DCDEBDB",
      "  20  dataFlag    0                         ok",
      // Each entry's file offset (as a hex viewer shows it), then its
      // offset in the data area (which starts at file offset 24).
      "data area: 35 bytes from file offset 24",
      "    file    data  entry",
      "      24       0  list, 4 elements",
      "      29       5    integer 1",
      "      34      10    string, length 2: \"ab\"",
      "      42      18    symbol, length 3: #cd",
      "      50      26    float 2.5",
      "slack: 0 bytes of the data area after the last entry, which loading ignores; a save "
      "leaves 4 for each integer coordinate of a point or rect, so 0 were expected here",
      "nesting: 1 container deep (the plug-in loads up to 1000)",
      "sound: no faults",
  };
  const auto lines = Lines(r.out);
  EXPECT_EQ(lines.at(0), expected[0]) << "the verdict comes first";
  size_t at = 0;
  for (const char* want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    EXPECT_LT(at, lines.size()) << "missing, or out of order: " << want << "\n" << r.out;
  }
}

// Every byte but headerSize's, which loading does not look at: that one is
// a note, and the file loads.
TEST_F(Dump, EveryFlippedByteIsAFault) {
  for (size_t i = 0; i < kSavedList.size(); ++i) {
    std::string damaged = kSavedList;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
    const qbtest::Ran r = DumpBytes(damaged);
    if (i >= 4 && i < 8) {
      EXPECT_EQ(r.status, 0) << "byte " << i << "\n" << r.out;
      EXPECT_TRUE(Has(LineStarting(r.out, "   4  headerSize"), "note: a save writes 24")) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << "byte " << i << "\n" << r.out;
    const std::string fault = LineStarting(r.out, "first fault: ");
    if (i >= 16) {
      // The CRC catches any byte of the data area and its own field; the flag
      // field is checked after it.
      const std::string want = i < 20 || i >= 24 ? "first fault: file offset 16: dataCrc mismatch"
                                                 : "first fault: file offset 20: dataFlag";
      EXPECT_EQ(fault.rfind(want, 0), 0u) << "byte " << i << ": " << fault;
    } else {
      EXPECT_NE(fault.find("file offset "), std::string::npos) << "byte " << i << ": " << fault;
    }
  }
}

TEST_F(Dump, DamagedFilesNameTheOffsetAndReasonOfTheFirstFault) {
  std::string badMagic = kSavedList;
  badMagic[0] = 'M';
  std::string version = kSavedList;
  PutU32(version, 8, 257);
  std::string zeroSize = kSavedList;
  PutU32(zeroSize, 12, 0);
  std::string tooLong = kSavedList;
  PutU32(tooLong, 12, 36);
  std::string flagged = kSavedList;
  PutU32(flagged, 20, 1);
  // The largest dataSize a header can give (24 + it is 2^32 - 1), and one
  // more: the bound of the header rule, on both sides.
  std::string largest = kSavedList;
  PutU32(largest, 12, 0xFFFFFFE7u);
  std::string pastLargest = kSavedList;
  PutU32(pastLargest, 12, 0xFFFFFFE8u);
  const struct {
    const char* name;
    std::string bytes;
    const char* fault;  // the start of the first-fault line
  } bad[] = {
      {"empty", "", "first fault: file offset 0: the file ends inside the 24-byte header"},
      {"ten bytes", kSavedList.substr(0, 10), "first fault: file offset 10: the file ends inside"},
      {"magic", badMagic, "first fault: file offset 0: magic is 4D 79 44 46, not \"myDF\""},
      {"version", version, "first fault: file offset 8: version is 257, not 256"},
      {"dataSize 0", zeroSize, "first fault: file offset 12: dataSize is 0"},
      {"dataSize past the end", tooLong, "first fault: file offset 12: dataSize 36 runs past"},
      {"cut in the data", kSavedList.substr(0, 40), "first fault: file offset 12: dataSize 35 runs past"},
      {"the largest dataSize", largest,
       "first fault: file offset 12: dataSize 4294967271 runs past the end of the file (59 bytes, 24 + 4294967271 "
       "needed)"},
      {"dataSize one past the largest", pastLargest,
       "first fault: file offset 12: dataSize 4294967272 is more than a data file can hold"},
      {"flag", flagged, "first fault: file offset 20: dataFlag is 1, not 0"},
      // Data areas with a matching CRC: the fault is in an entry.
      {"string past the end", DataFile(std::string("\x03\x09\0\0\0ab\0", 8)),
       "first fault: file offset 24 (data offset 0): a string entry needs 15 bytes, the data area has 8 left"},
      {"list count past the end", DataFile(std::string("\x07\x03\0\0\0\x00\x00", 7)),
       "first fault: file offset 24 (data offset 0): the list claims 3 elements, more than the 2 bytes "
       "after its head can hold"},
      {"list ends early", DataFile(std::string("\x07\x02\0\0\0\x01\x05\0\0\0", 10)),
       "first fault: file offset 34 (data offset 10): the data area ends inside the list at file offset 24, "
       "1 of its 2 entries read"},
      {"integer cut off", DataFile(std::string("\x07\x02\0\0\0\x01\x05\0", 8)),
       "first fault: file offset 29 (data offset 5): an integer entry needs 5 bytes, the data area has 3 left"},
      {"property list count past the end", DataFile(std::string("\x0A\x03\0\0\0\0\0", 7)),
       "first fault: file offset 24 (data offset 0): the property list claims 3 pairs, more than the 2 bytes "
       "after its head can hold"},
  };
  for (const auto& row : bad) {
    const qbtest::Ran r = DumpBytes(row.bytes);
    EXPECT_EQ(r.status, 1) << row.name << "\n" << r.out;
    const std::string fault = LineStarting(r.out, "first fault: ");
    EXPECT_EQ(Lines(r.out).at(0), "loads as: VOID: " + fault.substr(13)) << row.name;
    EXPECT_EQ(fault.rfind(row.fault, 0), 0u) << row.name << ": " << fault << "\n" << r.out;
    EXPECT_TRUE(ParseableFault(fault)) << fault;
    EXPECT_EQ(Lines(r.out).back(), fault) << row.name;
    EXPECT_EQ(r.err, "") << row.name;
  }
}

TEST_F(Dump, EveryProperPrefixIsAFault) {
  for (size_t n = 0; n < kSavedList.size(); ++n) {
    const qbtest::Ran r = DumpBytes(kSavedList.substr(0, n));
    EXPECT_EQ(r.status, 1) << n << " bytes\n" << r.out;
    EXPECT_EQ(LineStarting(r.out, "first fault: file offset ").rfind("first fault: file offset ", 0), 0u)
        << n << " bytes\n" << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Dump, GoesAsFarAsItCanInACutFile) {
  const qbtest::Ran r = DumpBytes(kSavedList.substr(0, 40));  // cut inside the string entry
  EXPECT_TRUE(Has(r.out, "      29       5    integer 1")) << r.out;
  EXPECT_TRUE(Has(r.out, "      34      10    string: cut off")) << r.out;
}

// Lists nested `depth` deep around a void.
std::string Nested(size_t depth) {
  std::string data;
  data.reserve(5 * depth + 1);
  for (size_t i = 0; i < depth; ++i) data.append("\x07\x01\0\0\0", 5);
  data += '\0';
  return DataFile(data);
}

// dump keeps the plug-in's nesting limit: 1000 levels load, 1001 do not, and
// dump names that as the fault, where the 1001st list stands.
TEST_F(Dump, AgreesWithThePluginOnTheNestingLimit) {
  for (const size_t depth : {size_t{1000}, size_t{1001}}) {
    qbtest::WriteFile(dir / "deep.dat", Nested(depth));
    const qbtest::Ran load = RunCommand({"-e", "[Quillbank_loadData(\"deep.dat\")]"}, "", dir.path());
    ASSERT_EQ(load.status, 0) << load.err;
    const bool pluginLoads = load.out != "[VOID]\n";
    const qbtest::Ran r = Dumped({"dump"}, dir / "deep.dat");
    EXPECT_EQ(r.status == 0, pluginLoads) << depth;
    if (depth == 1000) {
      EXPECT_TRUE(pluginLoads) << load.out << load.err;
      EXPECT_TRUE(Has(r.out, "nesting: 1000 containers deep")) << depth;
    } else {
      EXPECT_FALSE(pluginLoads) << load.out;
      EXPECT_EQ(LineStarting(r.out, "first fault: "),
                "first fault: file offset 5024 (data offset 5000): a list nested 1001 deep: the plug-in "
                "loads at most 1000 levels");
    }
  }
}

// Far past the limit, dump stops descending there: its memory and output
// stay in proportion to the file.
TEST_F(Dump, AFileNestedFarPastTheLimitGivesOutputInProportion) {
  const std::string file = Nested(100000);
  const qbtest::Ran r = DumpBytes(file);
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.out.size(), 4 * file.size()) << "output " << r.out.size() << " bytes";
  EXPECT_TRUE(Has(LineStarting(r.out, "first fault: "), "nested 1001 deep"));
}

TEST_F(Dump, HexShowsEachEntrysBytesSixteenARowWithTheirFileOffsets) {
  const std::string text(40, 'x');
  const qbtest::Ran saved =
      RunCommand({"-e", "Quillbank_saveData(\"h.dat\", [1, \"" + text + "\"])"}, "", dir.path());
  ASSERT_EQ(saved.status, 0) << saved.err;
  const qbtest::Ran r = Dumped({"dump", "--hex"}, dir / "h.dat");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string x16 = "78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78";
  EXPECT_TRUE(Has(r.out, "      24       0  07 02 00 00 00                                   list, 2 elements\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "      29       5  01 01 00 00 00                                     integer 1\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "      34      10  03 28 00 00 00 " + x16.substr(0, 32) + "    string, length 40")) << r.out;
  EXPECT_TRUE(Has(r.out, "      50          " + x16 + "\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "      66          78 78 78 78 78 78 78 78 78 78 78 78 78 00\n")) << r.out;
}

TEST_F(Dump, LongTextsAreCutWithTheirLengthUnlessFull) {
  const qbtest::Ran saved = RunCommand(
      {"-e", "Quillbank_saveData(\"t.dat\", Quillbank_strReplace(\"" + std::string(1000, 'a') +
                 "\", \"a\", \"" + std::string(100, 'b') + "\"))"},
      "", dir.path());
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string cut = "\"" + std::string(80, 'b') + "…\" (100,000 bytes)";
  const qbtest::Ran r = Dumped({"dump"}, dir / "t.dat");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LineStarting(r.out, "      24"), "      24       0  string, length 100000: " + cut);
  EXPECT_EQ(LineStarting(r.out, "loads as: "), "loads as: " + cut);
  EXPECT_LT(r.out.size(), 4000u);
  const qbtest::Ran hex = Dumped({"dump", "--hex"}, dir / "t.dat");
  EXPECT_TRUE(Has(hex.out, "… (99926 more bytes; --full shows them)")) << hex.out.substr(0, 2000);
  const qbtest::Ran full = Dumped({"dump", "--full"}, dir / "t.dat");
  EXPECT_EQ(LineStarting(full.out, "loads as: "), "loads as: \"" + std::string(100000, 'b') + "\"");
}

#ifndef _WIN32
// A FIFO is refused at once with what it is (a test timeout would catch a
// hang: opening one for reading waits for a writer).
TEST_F(Dump, AFifoOrAFolderIsRefusedAtOnceAndSaysWhy) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const qbtest::Ran fifo = RunCommand({"dump", (dir / "fifo").string()});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.out, "");
  EXPECT_EQ(fifo.err, "quillhost: cannot dump \"" + (dir / "fifo").string() +
                          "\": a FIFO (named pipe), not a data file: nothing read\n");
  const qbtest::Ran folder = RunCommand({"dump", dir.path().string()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_TRUE(Has(folder.err, ": a folder, not a data file")) << folder.err;
}
#endif

TEST_F(Dump, MissingFileIsOneLineAndExitOne) {
  const qbtest::Ran r = RunCommand({"dump", (dir / "none.dat").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Lines(r.err).size(), 1u);
}

// Whatever the plug-in saves, the tool reads as sound, and its value is the
// one the plug-in loads back.
TEST_F(Dump, AgreesWithWhatThePluginLoads) {
  const char* values[] = {
      "VOID",
      "-1",
      "[-2147483648, 2147483647]",
      "2.5",
      "[0.1, -0.0, 1e300]",
      "\"\"",
      "\"żółw \\x81\\x00 tail\"",
      "#abc",
      "[]",
      "[:]",
      "[VOID, 5]",
      "[#a: point(1, 2)]",
      "rect(1.5, 2, 3, 4)",
      "[point(1.5, 2.5), rect(1, 2, 3, 4)]",
      "record4(\"01020304\")",
      "record16(\"000102030405060708090A0B0C0D0E0F\")",
      "[[[1]], [2], [#k: [#k: \"v\"], #k: 3]]",
  };
  for (const char* value : values) {
    const std::string save = std::string("Quillbank_saveData(\"v.dat\", ") + value + ")";
    const qbtest::Ran saved = RunCommand({"-e", save, "-e", "Quillbank_loadData(\"v.dat\")"}, "", dir.path());
    ASSERT_EQ(saved.status, 0) << value << ": " << saved.err;
    const auto lines = Lines(saved.out);
    ASSERT_EQ(lines.size(), 2u) << saved.out;
    const qbtest::Ran dumped = Dumped({"dump"}, dir / "v.dat");
    EXPECT_EQ(dumped.status, 0) << value << "\n" << dumped.out;
    EXPECT_EQ(Lines(dumped.out).at(0), "loads as: " + lines[1]) << value << "\n" << dumped.out;
  }
}

TEST_F(Dump, SlackIsFourBytesPerIntegerCoordinate) {
  const qbtest::Ran saved =
      RunCommand({"-e", "Quillbank_saveData(\"p.dat\", [#a: point(1, 2)])"}, "", dir.path());
  ASSERT_EQ(saved.status, 0) << saved.err;
  const qbtest::Ran r = Dumped({"dump"}, dir / "p.dat");
  EXPECT_TRUE(Has(r.out, "      24       0  property list, 1 pair")) << r.out;
  EXPECT_TRUE(Has(r.out, "      29       5    key: symbol, length 2: #a")) << r.out;
  EXPECT_TRUE(Has(r.out, "      36      12    value: point")) << r.out;
  EXPECT_TRUE(Has(r.out, "      37      13      integer 1")) << r.out;
  EXPECT_TRUE(Has(r.out, "slack: 8 bytes of the data area after the last entry, which loading ignores; "
                         "a save leaves 4 for each integer coordinate of a point or rect, so 8 were "
                         "expected here")) << r.out;
}

// What loading takes though a save never writes it is a note on its line,
// not a fault: the file loads, and dump says what it loads as.
TEST_F(Dump, WhatOnlyLoadingTakesIsANoteAndTheFileLoads) {
  std::string headerSize = kSavedList;
  PutU32(headerSize, 4, 99);
  const struct {
    const char* name;
    std::string bytes;
    const char* loads;  // the verdict line
    const char* note;   // a line that holds this note
  } rows[] = {
      {"headerSize 99", headerSize, "loads as: [1, \"ab\", #cd, 2.5]",
       "   4  headerSize  99                        note: a save writes 24; loading does not look at it"},
      {"text without its 0 byte", DataFile(std::string("\x03\x02\0\0\0abc", 8)), "loads as: \"abc\"",
       "string, length 2: \"abc\"  note: no 0 byte ends the text: loading takes all 3 bytes"},
      {"41-byte symbol", DataFile(std::string("\x02\x2A\0\0\0", 5) + std::string(41, 's') + std::string(1, '\0')),
       "", "note: a name of 41 bytes: loading takes it, a save writes at most 31"},
      {"void coordinate", DataFile(std::string("\x08\x00\x01\x01\0\0\0", 7)), "loads as: point(0, 1)",
       "      25       1    void  note: not a number: loading leaves this coordinate 0"},
      {"unknown kind", DataFile(std::string("\x07\x02\0\0\0\x04\x00", 7)), "loads as: [VOID, VOID]",
       "unknown kind 0x04: read as VOID, 1 byte  note: a save never writes this kind"},
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = DumpBytes(row.bytes);
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.out;
    if (*row.loads != '\0') {
      EXPECT_EQ(Lines(r.out).at(0), row.loads) << row.name;
    }
    EXPECT_TRUE(Has(r.out, row.note)) << row.name << "\n" << r.out;
    EXPECT_EQ(Lines(r.out).back(), "sound: no faults; 1 note on what a save never writes") << row.name;
  }
}

// A container shows its first entries (1000, or as --entries says) and how
// many more there are; --full shows them all; dump - reads standard input.
TEST_F(Dump, ContainersShowTheirFirstEntriesAndHowManyMore) {
  std::string data = std::string("\x07\x05\0\0\0", 5);
  for (int i = 1; i <= 5; ++i) data += std::string("\x01", 1) + std::string(1, static_cast<char>(i)) + std::string(3, '\0');
  const std::string file = DataFile(data);
  qbtest::WriteFile(dir / "five.dat", file);
  const qbtest::Ran cut = Dumped({"dump", "--entries", "2"}, dir / "five.dat");
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(Lines(cut.out).at(0), "loads as: [1, 2, ... 3 more entries]");
  EXPECT_TRUE(Has(cut.out, "      34      10    integer 2\n                    ... 3 more entries\n")) << cut.out;
  EXPECT_FALSE(Has(cut.out, "integer 3")) << cut.out;
  const qbtest::Ran full = RunCommand({"dump", "--entries=2", "--full", "-"}, file, dir.path());
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(Lines(full.out).at(0), "loads as: [1, 2, 3, 4, 5]");
  EXPECT_TRUE(Has(full.out, "integer 5")) << full.out;
  // Below a container left out nothing shows, and after it all shows again:
  // [[1, 2, [[5]]], [[6]]] with 2 entries a container.
  const std::string nested = "\x07" + qbtest::U32(2) + "\x07" + qbtest::U32(3) + "\x01" + qbtest::U32(1) + "\x01" +
                             qbtest::U32(2) + "\x07" + qbtest::U32(1) + "\x07" + qbtest::U32(1) + "\x01" +
                             qbtest::U32(5) + "\x07" + qbtest::U32(1) + "\x07" + qbtest::U32(1) + "\x01" + qbtest::U32(6);
  const qbtest::Ran inner = DumpBytes(DataFile(nested), {"dump", "--entries", "2"});
  EXPECT_EQ(Lines(inner.out).at(0), "loads as: [[1, 2, ... 1 more entry], [[6]]]");
  EXPECT_TRUE(Has(inner.out, "        integer 6\n")) << inner.out;
  EXPECT_FALSE(Has(inner.out, "integer 5")) << inner.out;
  for (const char* bad : {"0", "x", "-1"}) {
    const qbtest::Ran r = RunCommand({"dump", "--entries", bad, "five.dat"}, "", dir.path());
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(Has(r.err, "--entries takes a number from 1 up")) << r.err;
  }
}

TEST_F(Dump, HexShowsTheSlacksBytes) {
  const qbtest::Ran saved = RunCommand({"-e", "Quillbank_saveData(\"p.dat\", point(1, 2))"}, "", dir.path());
  ASSERT_EQ(saved.status, 0) << saved.err;
  const qbtest::Ran r = Dumped({"dump", "--hex"}, dir / "p.dat");
  EXPECT_TRUE(Has(r.out, "were expected here\n      35          00 00 00 00 00 00 00 00\nnesting: ")) << r.out;
}

// A count is named alike in the tree and in the fault: a property list's in
// pairs, a list's in elements.
TEST_F(Dump, ACountIsNamedAlikeInTheTreeAndTheFault) {
  const struct {
    std::string data;
    const char* line;
    const char* fault;
  } rows[] = {
      {std::string("\x0A\x03\0\0\0\0\0", 7), "      24       0  property list, 3 pairs claimed: more than the data area holds",
       "the property list claims 3 pairs"},
      {std::string("\x07\x03\0\0\0\0\0", 7), "      24       0  list, 3 elements claimed: more than the data area holds",
       "the list claims 3 elements"},
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = DumpBytes(DataFile(row.data));
    EXPECT_TRUE(Has(r.out, std::string(row.line) + "\n")) << r.out;
    EXPECT_TRUE(Has(LineStarting(r.out, "first fault: "), row.fault)) << r.out;
  }
}

// A file shorter than the header shows the fields it holds, the one it ends
// in, and with --hex its bytes.
TEST_F(Dump, AShortFileShowsTheFieldsItHoldsAndHexItsBytes) {
  const qbtest::Ran r = DumpBytes(kSavedList.substr(0, 10), {"dump", "--hex"});
  EXPECT_EQ(r.status, 1);
  const char* expected[] = {
      "loads as: VOID: file offset 10: the file ends inside the 24-byte header, after 10 bytes",
      "file: 10 bytes",
      "header (file offsets 0-23)",
      "   0  magic       6D 79 44 46 \"myDF\"        ok",
      "   4  headerSize  24                        ok",
      "   8  version     00 01 (2 of 4 bytes)      FAULT: the file ends inside it",
      "  12  dataSize    (missing)                 FAULT: the file ends before it",
      "  16  dataCrc     (missing)                 FAULT: the file ends before it",
      "  20  dataFlag    (missing)                 FAULT: the file ends before it",
      "       0          6D 79 44 46 18 00 00 00 00 01",
      "first fault: file offset 10: the file ends inside the 24-byte header, after 10 bytes",
  };
  EXPECT_EQ(Lines(r.out), std::vector<std::string>(std::begin(expected), std::end(expected))) << r.out;
  // 20 bytes: dataSize is there, dataCrc is not.
  const qbtest::Ran twenty = DumpBytes(kSavedList.substr(0, 20));
  EXPECT_EQ(LineStarting(twenty.out, "  12"), "  12  dataSize    35                        FAULT: the file ends inside the header");
  EXPECT_EQ(LineStarting(twenty.out, "  16"), "  16  dataCrc     0x5DCDEBDB                not checked: the file ends inside the header");
  // With the whole header, --hex shows its 24 bytes too.
  const qbtest::Ran whole = DumpBytes(kSavedList, {"dump", "--hex"});
  EXPECT_TRUE(Has(whole.out, "  20  dataFlag    0                         ok\n"
                             "       0          6D 79 44 46 18 00 00 00 00 01 00 00 23 00 00 00\n"
                             "      16          DB EB CD 5D 00 00 00 00\n"
                             "data area: ")) << whole.out;
}

// The dataCrc line for every header fault: the CRC whenever the data area
// is there whole, even where loading stops before it looks; else why not.
TEST_F(Dump, TheCrcLineIsRightForEveryHeaderFault) {
  auto with = [](size_t at, uint32_t v) {
    std::string f = kSavedList;
    PutU32(f, at, v);
    return f;
  };
  std::string versionAndData = with(8, 512);
  versionAndData[30] ^= 0x01;
  const struct {
    const char* name;
    std::string bytes;
    const char* crc;  // the check column of the dataCrc line
  } rows[] = {
      {"version 512", with(8, 512), "ok: computed 0x5DCDEBDB"},
      {"version 512, a data byte changed", versionAndData, "FAULT: computed 0x"},
      {"flag set", with(20, 1), "ok: computed 0x5DCDEBDB"},
      {"CRC changed", with(16, 7), "FAULT: computed 0x5DCDEBDB"},
      {"dataSize 0", with(12, 0), "not checked: there is no data area"},
      {"dataSize past 4 GiB", with(12, 0xFFFFFFF0u), "not checked: dataSize is more than a data file can hold"},
      {"dataSize past the end", with(12, 36), "not checked: the file holds 35 bytes of the 36-byte data area"},
      {"magic", "MyDF" + kSavedList.substr(4), "not checked: not a data file"},
      {"20 bytes", kSavedList.substr(0, 20), "not checked: the file ends inside the header"},
      {"18 bytes", kSavedList.substr(0, 18), "DB EB (2 of 4 bytes)      FAULT: the file ends inside it"},
      {"16 bytes", kSavedList.substr(0, 16), "(missing)                 FAULT: the file ends before it"},
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = DumpBytes(row.bytes);
    EXPECT_EQ(r.status, 1) << row.name;
    const std::string line = LineStarting(r.out, "  16  dataCrc");
    EXPECT_TRUE(Has(line, row.crc)) << row.name << ": " << line;
  }
}

// A header that gives no data area (not a data file's, or dataSize 0 or past
// 4 GiB) is answered from the header alone: nothing after it is read, so a
// pipe that goes on is not waited for.
TEST_F(Dump, AHeaderWithoutADataAreaIsAnsweredFromItAlone) {
  const qbtest::Ran text = DumpBytes(std::string(24, 'x') + std::string(1000, 'y'));
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(Lines(text.out).at(0), "loads as: VOID: file offset 0: magic is 78 78 78 78, not \"myDF\": not a data file");
  EXPECT_EQ(Lines(text.out).at(1),
            "file: not a data file (it does not start with \"myDF\"), so nothing after the header is read");
  EXPECT_FALSE(Has(text.out, "data area:")) << text.out;
  std::string zero = kSavedList;
  PutU32(zero, 12, 0);
  const qbtest::Ran none = DumpBytes(zero);
  EXPECT_EQ(Lines(none.out).at(1), "file: the header gives no data area, so nothing after it is read");
  EXPECT_FALSE(Has(none.out, "data area:")) << none.out;
}

TEST_F(Dump, BytesAfterTheDataAreaAreCountedAndIgnored) {
  const qbtest::Ran r = DumpBytes(kSavedList + "trail");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(LineStarting(r.out, "file: "), "file: 64 bytes");
  EXPECT_EQ(LineStarting(r.out, "  12"), "  12  dataSize    35                        ok; 5 bytes after the data area are ignored");
}

// A name in dump's error line is quoted and escaped as --why quotes it: no
// control byte of a name reaches the terminal, letters stay letters.
TEST_F(Dump, AFileNameIsEscapedAsWhyEscapesIt) {
  for (const std::string& name : {std::string("a\x1B[2Jb.dat"), std::string("tab\there.dat"), std::string("żółw.dat")}) {
    const qbtest::Ran r = RunCommand({"dump", name}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.rfind("quillhost: cannot dump \"", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\t'), std::string::npos) << r.err;
    const std::string quoted = r.err.substr(23, r.err.find("\": ") + 1 - 23);
    // --why on a load of that name (written in the notation as dump shows it).
    const qbtest::Ran why = RunCommand({"--why", "-e", "Quillbank_loadData(" + quoted + ")"}, "", dir.path());
    EXPECT_TRUE(Has(why.err, "note: Quillbank_loadData(" + quoted + ") gave VOID")) << quoted << "\n" << why.err;
  }
}

// Texts longer than shown are cut from their first bytes, their length and
// their end (the first 0 byte, or none) found over all of them.
TEST_F(Dump, LongTextsAreJudgedWholeAndShownCut) {
  const std::string a80(80, 'a');
  const struct {
    const char* name;
    std::string data;
    const char* loads;
    const char* line;
  } rows[] = {
      {"a 0 byte past the cut", "\x03" + qbtest::U32(300) + std::string(100, 'a') + std::string(1, '\0') + std::string(200, 'b'),
       "\"aaaa", "string, length 300: \"" },
      {"no 0 byte at all", "\x03" + qbtest::U32(199) + std::string(200, 'a'), "\"aaaa",
       "string, length 199: \""},
      {"a long symbol", "\x02" + qbtest::U32(201) + std::string(200, 's') + std::string(1, '\0'), "#\"ssss",
       "symbol, length 201: #\""},
  };
  for (const auto& row : rows) {
    const qbtest::Ran r = DumpBytes(DataFile(row.data));
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.out;
    EXPECT_EQ(Lines(r.out).at(0).rfind(std::string("loads as: ") + row.loads, 0), 0u) << row.name << "\n" << r.out;
    EXPECT_TRUE(Has(LineStarting(r.out, "      24"), row.line)) << row.name << "\n" << r.out;
  }
  const qbtest::Ran zero = DumpBytes(DataFile(rows[0].data));
  EXPECT_EQ(Lines(zero.out).at(0), "loads as: \"" + a80 + "…\" (100 bytes)");
  EXPECT_EQ(LineStarting(zero.out, "      24"),
            "      24       0  string, length 300: \"" + a80 + "…\" (100 bytes) (ends at its first 0 byte)");
  const qbtest::Ran open = DumpBytes(DataFile(rows[1].data));
  EXPECT_EQ(Lines(open.out).at(0), "loads as: \"" + a80 + "…\" (200 bytes)");
  EXPECT_TRUE(Has(open.out, "note: no 0 byte ends the text: loading takes all 200 bytes")) << open.out;
  const qbtest::Ran symbol = DumpBytes(DataFile(rows[2].data));
  EXPECT_EQ(Lines(symbol.out).at(0), "loads as: #\"" + std::string(80, 's') + "…\" (200 bytes)");
  EXPECT_TRUE(Has(symbol.out, "note: a name of 200 bytes")) << symbol.out;
  // Inside a list, before another entry; and one longer than the verdict's
  // own window takes whole.
  for (const size_t length : {size_t{200}, size_t{70000}}) {
    const std::string list = "\x07" + qbtest::U32(2) + "\x03" + qbtest::U32(static_cast<uint32_t>(length)) +
                             std::string(length, 'c') + std::string(1, '\0') + "\x01" + qbtest::U32(5);
    const qbtest::Ran r = DumpBytes(DataFile(list));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Lines(r.out).at(0), "loads as: [\"" + std::string(80, 'c') + "…\" (" +
                                      (length == 200 ? std::string("200") : std::string("70,000")) + " bytes), 5]");
    EXPECT_TRUE(Has(r.out, "    integer 5\n")) << r.out;
  }
  // --full shows them whole, as the plug-in loads them.
  const qbtest::Ran full = DumpBytes(DataFile(rows[2].data), {"dump", "--full"});
  EXPECT_EQ(Lines(full.out).at(0), "loads as: #" + std::string(200, 's'));
}

}  // namespace
