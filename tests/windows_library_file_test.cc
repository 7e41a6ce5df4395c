// Reads Quillbank.x32 as the host's loader and a user's tools see it: a
// 32-bit Windows DLL with exactly the five exports, imports that Windows XP
// SP3 has (an explicit allow-list, windows_imports_allowed.h), and the
// version resource; and as it is shipped: stripped, its debug file beside it,
// at most 256 KiB, with no time stamp and no build path in either file. The
// file is parsed here, not by the platform, so the same checks run natively
// and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/plain_crc32.h"

#if defined(_WIN32)
#include <windows.h>

#include <thread>
#endif

namespace {

// The source folder of this build: QB_FIXTURES_DIR is <source>/tests/fixtures.
std::string SourceFolder() {
  std::string source = QB_FIXTURES_DIR;
  for (int up = 0; up < 2; ++up) source.erase(std::min(source.size(), source.find_last_of('/')));
  return source;
}

// The file under test: QB_PE_FILE when set, else the plug-in this build
// loads when it is the Windows one, else the win32 build's in the source tree.
std::string LibraryFile() {
  if (const char* p = std::getenv("QB_PE_FILE"); p && *p) return p;
  if (const char* p = std::getenv("QB_PLUGIN")) {
    std::string_view v(p);
    if (v.size() >= 4 && v.substr(v.size() - 4) == ".x32") return p;
  }
  return SourceFolder() + "/build/win32/Quillbank.x32";
}

// Little-endian reads over the whole file. A read out of range answers 0
// and latches bad(), so a damaged file fails the checks instead of crashing.
class Bytes {
 public:
  explicit Bytes(std::vector<uint8_t> data) : data_(std::move(data)) {}
  bool bad() const { return bad_; }
  bool need(uint64_t off, uint64_t n) {
    if (off > data_.size() || n > data_.size() - off) bad_ = true;
    return !bad_;
  }
  uint32_t u16(uint64_t off) { return need(off, 2) ? data_[off] | data_[off + 1] << 8 : 0; }
  uint32_t u32(uint64_t off) { return need(off, 4) ? u16(off) | u16(off + 2) << 16 : 0; }
  // A 0-terminated text that must end inside the file.
  std::string text(uint64_t off) {
    std::string s;
    for (; need(off, 1) && data_[off] != 0; ++off) s += static_cast<char>(data_[off]);
    return s;
  }
  const uint8_t* at(uint64_t off, uint64_t n) { return need(off, n) ? data_.data() + off : nullptr; }

 private:
  std::vector<uint8_t> data_;
  bool bad_ = false;
};

// PE layout constants for the fields read below.
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kMachineI386 = 0x014C;
constexpr uint32_t kOptionalMagicPe32 = 0x010B;
constexpr uint32_t kFileDll = 0x2000;
constexpr uint32_t kFile32BitMachine = 0x0100;
constexpr int kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2, kDebugDirectory = 6,
              kDelayImportDirectory = 13;
constexpr uint32_t kImportByOrdinal = 0x80000000u;
constexpr uint32_t kResourceTypeVersion = 16;  // RT_VERSION
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr uint32_t kFileTypeDll = 2;  // VFT_DLL

class PeFile {
 public:
  explicit PeFile(std::vector<uint8_t> data) : b_(std::move(data)) {
    if (b_.u16(0) != 0x5A4D) return;  // "MZ"
    const uint32_t pe = b_.u32(0x3C);
    if (b_.u32(pe) != kPeSignature) return;
    const uint64_t coff = pe + 4;
    machine = b_.u16(coff);
    const uint32_t sections = b_.u16(coff + 2);
    timeStamp = b_.u32(coff + 4);
    symbolCount = b_.u32(coff + 12);
    // Long section names ("/4") are offsets into the string table after the symbols.
    const uint64_t strings = uint64_t(b_.u32(coff + 8)) + 18ull * b_.u32(coff + 12);
    const uint32_t optionalSize = b_.u16(coff + 16);
    characteristics = b_.u16(coff + 18);
    opt_ = coff + 20;
    optionalMagic = b_.u16(opt_);
    if (optionalMagic != kOptionalMagicPe32) return;
    entryRva = b_.u32(opt_ + 16);
    osVersion = {b_.u16(opt_ + 40), b_.u16(opt_ + 42)};
    subsystemVersion = {b_.u16(opt_ + 48), b_.u16(opt_ + 50)};
    directoryCount_ = b_.u32(opt_ + 92);
    for (uint64_t s = opt_ + optionalSize, i = 0; i < sections; ++i, s += 40) {
      const uint8_t* raw = b_.at(s, 8);
      std::string name = raw ? std::string(reinterpret_cast<const char*>(raw), 8) : "";
      name.resize(std::min(name.size(), name.find('\0')));
      if (name.size() > 1 && name[0] == '/') name = b_.text(strings + std::strtoul(name.c_str() + 1, nullptr, 10));
      sections_.push_back({std::move(name), b_.u32(s + 12), b_.u32(s + 16), b_.u32(s + 20)});
    }
    parsed_ = !b_.bad();
  }

  bool parsed() const { return parsed_; }
  bool bad() const { return b_.bad(); }

  uint32_t machine = 0, characteristics = 0, optionalMagic = 0, entryRva = 0, timeStamp = 0,
           symbolCount = 0;
  std::pair<uint32_t, uint32_t> osVersion, subsystemVersion;  // major, minor

  std::vector<std::string> sectionNames() const {
    std::vector<std::string> names;
    for (const Section& s : sections_) names.push_back(s.name);
    return names;
  }
  // The bytes of the section called `name`, or none.
  std::vector<uint8_t> section(std::string_view name) {
    for (const Section& s : sections_)
      if (s.name == name && b_.at(s.rawPtr, s.rawSize))
        return std::vector<uint8_t>(b_.at(s.rawPtr, s.rawSize), b_.at(s.rawPtr, s.rawSize) + s.rawSize);
    return {};
  }
  // Whether data directory `i` is there at all (a non-zero address).
  bool hasDirectory(int i) { return uint32_t(i) < directoryCount_ && b_.u32(opt_ + 96 + 8 * i) != 0; }
  // The time stamps the export and resource directories carry.
  uint32_t exportTimeStamp() {
    const uint64_t dir = directory(kExportDirectory);
    return dir ? b_.u32(dir + 4) : 0;
  }
  uint32_t resourceTimeStamp() {
    const uint64_t dir = directory(kResourceDirectory);
    return dir ? b_.u32(dir + 4) : 0;
  }

  // Export directory: the DLL name, the number of functions, and the names.
  std::string exportDllName() {
    const uint64_t dir = directory(kExportDirectory);
    return dir ? b_.text(offsetOf(b_.u32(dir + 12))) : "";
  }
  uint32_t exportFunctionCount() {
    const uint64_t dir = directory(kExportDirectory);
    return dir ? b_.u32(dir + 20) : 0;
  }
  std::vector<std::string> exportNames() {
    std::vector<std::string> names;
    const uint64_t dir = directory(kExportDirectory);
    if (!dir) return names;
    const uint32_t count = b_.u32(dir + 24);
    const uint64_t table = offsetOf(b_.u32(dir + 32));
    for (uint32_t i = 0; i < count && b_.need(table + 4 * i, 4); ++i)
      names.push_back(b_.text(offsetOf(b_.u32(table + 4 * i))));
    return names;
  }

  // Import directory: the name of every DLL imported from.
  std::vector<std::string> importDlls() {
    std::vector<std::string> dlls;
    const uint64_t dir = directory(kImportDirectory);
    for (uint64_t d = dir; dir && b_.need(d, 20); d += 20) {
      const uint32_t name = b_.u32(d + 12);
      if (name == 0 && b_.u32(d) == 0 && b_.u32(d + 16) == 0) break;  // the all-zero end
      dlls.push_back(b_.text(offsetOf(name)));
    }
    return dlls;
  }

  // Every function imported, by DLL. A function imported by ordinal has
  // the name "#<ordinal>".
  struct Import {
    std::string dll, name;
  };
  std::vector<Import> imports() {
    std::vector<Import> all;
    const uint64_t dir = directory(kImportDirectory);
    for (uint64_t d = dir; dir && b_.need(d, 20); d += 20) {
      const uint32_t name = b_.u32(d + 12);
      if (name == 0 && b_.u32(d) == 0 && b_.u32(d + 16) == 0) break;
      const std::string dll = b_.text(offsetOf(name));
      // The lookup table, or the address table when the linker left that out.
      const uint32_t table = b_.u32(d) ? b_.u32(d) : b_.u32(d + 16);
      for (uint64_t t = offsetOf(table); b_.need(t, 4) && b_.u32(t) != 0; t += 4) {
        const uint32_t entry = b_.u32(t);
        std::string function;
        if (entry & kImportByOrdinal) {
          function.append("#").append(std::to_string(entry & 0xFFFF));
        } else {
          const uint64_t hint = offsetOf(entry);  // a 16-bit hint, then the name
          function = b_.text(hint == UINT64_MAX ? hint : hint + 2);
        }
        all.push_back({dll, std::move(function)});
      }
    }
    return all;
  }

  // The bytes of the first version resource (type, then name, then
  // language: the first entry of each), or none.
  std::vector<uint8_t> versionResource() {
    const uint64_t root = directory(kResourceDirectory);
    if (!root) return {};
    uint32_t entry = FindEntry(root, kResourceTypeVersion);
    for (int level = 0; level < 2 && (entry & kSubdirectoryFlag); ++level)
      entry = FindEntry(root + (entry & ~kSubdirectoryFlag), ~0u);
    if (entry == 0 || (entry & kSubdirectoryFlag)) return {};
    const uint64_t data = root + entry;
    const uint32_t size = b_.u32(data + 4);
    const uint8_t* p = b_.at(offsetOf(b_.u32(data)), size);
    return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>{};
  }

 private:
  struct Section {
    std::string name;
    uint32_t va, rawSize, rawPtr;
  };

  // File offset of an address relative to the image, or past the end.
  uint64_t offsetOf(uint32_t rva) {
    for (const Section& s : sections_)
      if (rva >= s.va && rva - s.va < s.rawSize) return uint64_t(s.rawPtr) + (rva - s.va);
    return UINT64_MAX;
  }
  // File offset of data directory `i`, or 0 when the image has none.
  uint64_t directory(int i) {
    if (!parsed_ || uint32_t(i) >= directoryCount_) return 0;
    const uint32_t rva = b_.u32(opt_ + 96 + 8 * i);
    const uint64_t off = rva ? offsetOf(rva) : 0;
    return off == UINT64_MAX ? 0 : off;
  }
  // The entry of resource directory `dir` with numeric id `id` (~0: the
  // first entry of any id): its data-or-subdirectory word, or 0.
  uint32_t FindEntry(uint64_t dir, uint32_t id) {
    const uint32_t entries = b_.u16(dir + 12) + b_.u16(dir + 14);
    for (uint32_t i = 0; i < entries && b_.need(dir + 16 + 8 * i, 8); ++i) {
      const uint64_t e = dir + 16 + 8 * i;
      if (id == ~0u || b_.u32(e) == id) return b_.u32(e + 4);
    }
    return 0;
  }

  Bytes b_;
  uint64_t opt_ = 0;
  uint32_t directoryCount_ = 0;
  std::vector<Section> sections_;
  bool parsed_ = false;
};

// One block of a version resource: a key, a value, child blocks. Keys and
// text values are UTF-16; only ASCII is expected in them.
struct VersionBlock {
  std::string key;
  std::vector<uint8_t> value;
  bool isText = false;
  std::vector<VersionBlock> children;
};

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

std::string Utf16Ascii(const uint8_t* p, size_t bytes) {
  std::string s;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint32_t c = Le16(p + i);
    if (c == 0) break;
    s += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return s;
}

// Parses the block at the front of [p, p + size); false when it does not fit.
bool ParseBlock(const uint8_t* p, size_t size, int depth, VersionBlock* out) {
  if (size < 6 || depth > 4) return false;
  const size_t length = Le16(p), valueLength = Le16(p + 2);
  out->isText = Le16(p + 4) == 1;
  if (length < 6 || length > size) return false;
  size_t pos = 6;
  while (pos + 1 < length && Le16(p + pos) != 0) pos += 2;
  if (pos + 1 >= length) return false;
  out->key = Utf16Ascii(p + 6, pos - 6);
  pos = Align4(pos + 2);
  const size_t valueBytes = out->isText ? 2 * valueLength : valueLength;
  if (pos > length || valueBytes > length - pos) return false;
  out->value.assign(p + pos, p + pos + valueBytes);
  pos = Align4(pos + valueBytes);
  while (pos + 6 <= length) {
    VersionBlock child;
    const size_t childLength = Le16(p + pos);
    if (childLength == 0 || !ParseBlock(p + pos, length - pos, depth + 1, &child)) return false;
    out->children.push_back(std::move(child));
    pos += Align4(childLength);
  }
  return true;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> data(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) return {};
  return data;
}

std::string Lower(std::string s) {
  for (char& c : s) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  return s;
}

bool Contains(const std::vector<uint8_t>& data, std::string_view text) {
  return !text.empty() &&
         std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

// The allow-list of imports (windows_imports_allowed.h), DLL names with
// their ".dll".
struct AllowedImport {
  const char* dll;
  const char* name;
};
constexpr AllowedImport kAllowedImports[] = {
#define QB_IMPORT(dll, name) {#dll ".dll", #name},
#define QB_IMPORT_BY_HAND(dll, name) {#dll ".dll", #name},
#include "tests/windows_imports_allowed.h"
#undef QB_IMPORT
#undef QB_IMPORT_BY_HAND
};
// What quillhost.exe may import besides (windows_command_imports_allowed.h).
constexpr AllowedImport kCommandImports[] = {
#define QB_IMPORT(dll, name) {#dll ".dll", #name},
#define QB_IMPORT_BY_HAND(dll, name) {#dll ".dll", #name},
#include "tests/windows_command_imports_allowed.h"
#undef QB_IMPORT
#undef QB_IMPORT_BY_HAND
};

// What to do about an import the allow-list lacks.
std::string NewImportAdvice(const std::string& dll, const std::string& name) {
  return "Quillbank.x32 imports " + dll + "!" + name +
         ", which tests/windows_imports_allowed.h does not allow. The file must load on Windows XP SP3. "
         "Find out which Windows first exported " + name + " from " + dll +
         ". If Windows XP SP3 has it, add QB_IMPORT(" + dll.substr(0, dll.find('.')) + ", " + name +
         ") to that list, with that Windows in its comment (QB_IMPORT_BY_HAND when no public header "
         "declares it). If not, find what calls it (link build/win32/plugin with -Wl,-Map,Quillbank.map: "
         "the map's first part names the object that needed it) and do without it.";
}

class WindowsLibraryFile : public testing::Test {
 protected:
  // The file the tests read; a fixture for another shipped file names it.
  virtual std::string FileUnderTest() const { return LibraryFile(); }
  void SetUp() override {
    path_ = FileUnderTest();
    data_ = ReadFile(path_);
    if (data_.empty()) {
#if defined(_WIN32)
      FAIL() << "cannot read " << path_;
#else
      GTEST_SKIP() << "no Windows build at " << path_;
#endif
    }
  }
  std::string path_;
  std::vector<uint8_t> data_;
};

TEST_F(WindowsLibraryFile, IsA32BitDll) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed()) << path_ << " is not a PE32 file";
  EXPECT_EQ(pe.machine, kMachineI386);
  EXPECT_EQ(pe.optionalMagic, kOptionalMagicPe32);
  EXPECT_TRUE(pe.characteristics & kFileDll);
  EXPECT_TRUE(pe.characteristics & kFile32BitMachine);
}

TEST_F(WindowsLibraryFile, ExportsExactlyTheFivePlainNames) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  std::vector<std::string> names = pe.exportNames();
  std::sort(names.begin(), names.end());
  // No stdcall decoration (a trailing @n or a leading underscore), nothing else.
  const std::vector<std::string> expected = {"DllCanUnloadNow", "DllGetClassForm", "DllGetClassInfo",
                                             "DllGetClassObject", "DllGetInterface"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(pe.exportFunctionCount(), 5u) << "an export without a name";
  EXPECT_EQ(pe.exportDllName(), "Quillbank.x32");
  EXPECT_FALSE(pe.bad());
}

TEST_F(WindowsLibraryFile, ImportsOnlyFromKernel32AndMsvcrt) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  // Both are in every Windows; the compiler's runtime DLLs (libgcc_s,
  // libstdc++, libwinpthread) must not appear: they are linked in.
  std::set<std::string> dlls;
  for (const std::string& dll : pe.importDlls()) dlls.insert(Lower(dll));
  EXPECT_FALSE(pe.bad());
  EXPECT_EQ(dlls, (std::set<std::string>{"kernel32.dll", "msvcrt.dll"}));
  // Imports the loader resolves only when first called would escape the list.
  EXPECT_FALSE(pe.hasDirectory(kDelayImportDirectory)) << "delay-loaded imports";
}

TEST_F(WindowsLibraryFile, ImportsOnlyFunctionsTheAllowListNames) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  std::set<std::pair<std::string, std::string>> allowed;
  for (const AllowedImport& a : kAllowedImports) allowed.insert({Lower(a.dll), a.name});
  const std::vector<PeFile::Import> imports = pe.imports();
  EXPECT_FALSE(pe.bad());
  EXPECT_GT(imports.size(), 10u) << "the import table read short";
  for (const PeFile::Import& import : imports)
    EXPECT_TRUE(allowed.count({Lower(import.dll), import.name})) << NewImportAdvice(import.dll, import.name);
}

// The loader of Windows XP (5.1) refuses a file that asks for a later one.
TEST_F(WindowsLibraryFile, AsksForNoWindowsLaterThanXp) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  const std::pair<uint32_t, uint32_t> xp{5, 1};
  EXPECT_LE(pe.osVersion, xp) << pe.osVersion.first << "." << pe.osVersion.second;
  EXPECT_LE(pe.subsystemVersion, xp) << pe.subsystemVersion.first << "." << pe.subsystemVersion.second;
}

// The shipped file: no symbols and no debug sections, at most 256 KiB, and
// .gnu_debuglink naming the debug file beside it with that file's CRC-32
// (the zlib polynomial, as PlainCrc32 computes it), which holds the debug
// sections.
TEST_F(WindowsLibraryFile, IsStrippedWithItsDebugFileBeside) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  EXPECT_LE(data_.size(), 256u * 1024) << "bytes";
  EXPECT_EQ(pe.symbolCount, 0u) << "a symbol table";
  for (const std::string& name : pe.sectionNames())
    EXPECT_TRUE(name.rfind(".debug", 0) != 0 && name.rfind(".zdebug", 0) != 0) << "section " << name;

  const std::vector<uint8_t> link = pe.section(".gnu_debuglink");
  ASSERT_GE(link.size(), 24u) << "no .gnu_debuglink";
  const std::string debugName(reinterpret_cast<const char*>(link.data()));
  EXPECT_EQ(debugName, "Quillbank.x32.debug");
  const size_t crcAt = Align4(debugName.size() + 1);
  ASSERT_LE(crcAt + 4, link.size());
  const uint32_t crc = Le16(&link[crcAt]) | Le16(&link[crcAt + 2]) << 16;

  const std::string debugPath = path_.substr(0, path_.find_last_of("/\\") + 1) + debugName;
  const std::vector<uint8_t> debug = ReadFile(debugPath);
  ASSERT_FALSE(debug.empty()) << "cannot read " << debugPath;
  EXPECT_EQ(qbtest::PlainCrc32(debug.data(), debug.size()), crc)
      << debugPath << " is not the file's own debug file";
  PeFile debugPe(debug);
  ASSERT_TRUE(debugPe.parsed());
  const std::vector<std::string> names = debugPe.sectionNames();
  EXPECT_NE(std::find(names.begin(), names.end(), ".debug_info"), names.end()) << debugPath;
}

// Two builds of one commit give the same bytes: no time stamp in the
// headers, and no folder of the machine that built them in the file or its
// debug file. A debug directory would carry a time stamp and a path.
TEST_F(WindowsLibraryFile, CarriesNoTimeStampOrBuildPath) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  EXPECT_EQ(pe.timeStamp, 0u) << "PE header";
  EXPECT_EQ(pe.exportTimeStamp(), 0u) << "export directory";
  EXPECT_EQ(pe.resourceTimeStamp(), 0u) << "resource directory";
  EXPECT_FALSE(pe.hasDirectory(kDebugDirectory));

  // The folders as the compiler would write them: the source files under
  // the source folder, and the build folder (the compiler's working folder)
  // whole or as the start of a path. The runtime's own paths, from the
  // toolchain's build, are the same on every machine and may stay.
  const std::string source = SourceFolder(), build = path_.substr(0, path_.find_last_of("/\\"));
  ASSERT_GT(source.size(), 1u);
  ASSERT_GT(build.size(), 1u);
  const std::string paths[] = {source + "/host/", source + "/methods/", source + "/persist/",
                               source + "/module/", build + '\0', build + "/"};
  const std::vector<uint8_t> debug = ReadFile(path_ + ".debug");
  ASSERT_FALSE(debug.empty()) << "cannot read " << path_ << ".debug";
  for (const std::string& path : paths) {
    EXPECT_FALSE(Contains(data_, path)) << path_ << " holds " << path.c_str();
    EXPECT_FALSE(Contains(debug, path)) << path_ << ".debug holds " << path.c_str();
  }
}

// The allow-list itself: only the two DLLs, no name twice, and none of the
// later functions that the header check would let through.
TEST(WindowsImportAllowList, NamesOnlyWhatWindowsXpHas) {
  // Declared by the MinGW-w64 headers at Windows XP's level too, or (the
  // last) the function the header check must refuse.
  const std::set<std::pair<std::string, std::string>> later = {
      {"kernel32.dll", "GetSystemTimePreciseAsFileTime"},  // Windows 8
      {"msvcrt.dll", "_fseeki64"},                         // Windows Vista's msvcrt.dll
      {"msvcrt.dll", "_ftelli64"},                         // Windows Vista's msvcrt.dll
      {"kernel32.dll", "GetTickCount64"},                  // Windows Vista
  };
  std::set<std::pair<std::string, std::string>> seen;
  for (const AllowedImport& a : kAllowedImports) {
    const std::pair<std::string, std::string> entry{Lower(a.dll), a.name};
    EXPECT_TRUE(entry.first == "kernel32.dll" || entry.first == "msvcrt.dll") << a.dll;
    EXPECT_TRUE(seen.insert(entry).second) << a.name << " twice";
    EXPECT_EQ(later.count(entry), 0u) << a.dll << "!" << a.name << " is not in Windows XP SP3";
    const std::string_view name = a.name;
    EXPECT_FALSE(entry.first == "msvcrt.dll" && name.size() > 2 && name.substr(name.size() - 2) == "_s")
        << a.name << ": the _s functions came with Windows Vista's msvcrt.dll";
  }
}

TEST_F(WindowsLibraryFile, VersionResourceNamesTheProduct) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  const std::vector<uint8_t> resource = pe.versionResource();
  ASSERT_FALSE(resource.empty()) << "no version resource";
  VersionBlock root;
  ASSERT_TRUE(ParseBlock(resource.data(), resource.size(), 0, &root)) << "malformed version resource";
  EXPECT_EQ(root.key, "VS_VERSION_INFO");

  // The fixed part: numeric versions, each as a high and a low 32-bit word.
  ASSERT_EQ(root.value.size(), 52u);
  auto word = [&](size_t off) { return Le16(&root.value[off]) | Le16(&root.value[off + 2]) << 16; };
  EXPECT_EQ(word(0), kFixedInfoSignature);
  EXPECT_EQ(word(8), 0x00010000u) << "file version 1.0";
  EXPECT_EQ(word(12), 0x00000001u) << "file version .0.1";
  EXPECT_EQ(word(16), 0x00080005u) << "product version 8.5";
  EXPECT_EQ(word(20), 0x00010000u) << "product version .1.0";
  EXPECT_EQ(word(36), kFileTypeDll);

  // The texts of every string table.
  std::map<std::string, std::string> strings;
  for (const VersionBlock& info : root.children)
    if (info.key == "StringFileInfo")
      for (const VersionBlock& table : info.children)
        for (const VersionBlock& s : table.children)
          strings[s.key] = Utf16Ascii(s.value.data(), s.value.size());
  const std::pair<const char*, const char*> expected[] = {
      {"ProductName", "Quillbank"},        {"FileDescription", "Quillbank"},
      {"InternalName", "Quillbank"},       {"OriginalFilename", "Quillbank.x32"},
      {"FileVersion", "1.0.0.1"},          {"ProductVersion", "8.5.1.0"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(strings[key], value) << key;
}

#if defined(_WIN32)
// The loader calls the entry point for the process and for every thread; an
// answer other than success for the process would make LoadLibrary fail.
TEST_F(WindowsLibraryFile, EntryPointAnswersSuccessForEveryNotification) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  HMODULE module = LoadLibraryA(path_.c_str());
  ASSERT_NE(module, nullptr) << "LoadLibrary failed with " << GetLastError();
  std::thread([] {}).join();  // thread attach and detach through the loader

  using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
  const auto entry = reinterpret_cast<Entry>(reinterpret_cast<uintptr_t>(module) + pe.entryRva);
  EXPECT_TRUE(entry(module, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(entry(module, DLL_THREAD_DETACH, nullptr));
  EXPECT_TRUE(FreeLibrary(module));
}
#endif

}  // namespace

namespace {

// The quillhost.exe that ships beside the plug-in (built with it, on its
// thread model, into shipped/ of the Windows tree): a 32-bit console
// program for Windows XP SP3 that imports only what the two allow-lists
// name, stripped.
class WindowsCommandFile : public WindowsLibraryFile {
 protected:
  std::string FileUnderTest() const override {
    const std::string library = LibraryFile();
    return library.substr(0, library.find_last_of("/\\") + 1) + "shipped/quillhost.exe";
  }
};

TEST_F(WindowsCommandFile, ImportsOnlyFunctionsTheAllowListsName) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed()) << path_ << " is not a PE32 file";
  EXPECT_EQ(pe.machine, kMachineI386);
  EXPECT_FALSE(pe.characteristics & kFileDll);
  std::set<std::pair<std::string, std::string>> allowed;
  for (const AllowedImport& a : kAllowedImports) allowed.insert({Lower(a.dll), a.name});
  for (const AllowedImport& a : kCommandImports) allowed.insert({Lower(a.dll), a.name});
  std::set<std::string> dlls;
  for (const std::string& dll : pe.importDlls()) dlls.insert(Lower(dll));
  EXPECT_EQ(dlls, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "shell32.dll"}));
  EXPECT_FALSE(pe.hasDirectory(kDelayImportDirectory)) << "delay-loaded imports";
  const std::vector<PeFile::Import> imports = pe.imports();
  EXPECT_FALSE(pe.bad());
  EXPECT_GT(imports.size(), 10u) << "the import table read short";
  for (const PeFile::Import& import : imports)
    EXPECT_TRUE(allowed.count({Lower(import.dll), import.name}))
        << "quillhost.exe imports " << import.dll << "!" << import.name
        << ": if Windows XP SP3 has it, add it to tests/windows_command_imports_allowed.h; if not, do "
           "without it";
  const std::pair<uint32_t, uint32_t> xp{5, 1};
  EXPECT_LE(pe.osVersion, xp);
  EXPECT_LE(pe.subsystemVersion, xp);
}

TEST_F(WindowsCommandFile, IsStripped) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  EXPECT_EQ(pe.symbolCount, 0u) << "a symbol table";
  for (const std::string& name : pe.sectionNames())
    EXPECT_TRUE(name.rfind(".debug", 0) != 0 && name.rfind(".zdebug", 0) != 0) << "section " << name;
  EXPECT_EQ(pe.timeStamp, 0u) << "PE header";
}

}  // namespace
