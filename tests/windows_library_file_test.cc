// Reads Quillbank.x32 as the host's loader and a user's tools see it: a
// 32-bit Windows DLL with exactly the five exports, imports from Windows'
// own DLLs only, and the version resource. The file is parsed here, not by
// the platform, so the same checks run natively and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <thread>
#endif

namespace {

// The file under test: QB_PE_FILE when set, else the plug-in this build
// loads when it is the Windows one, else the win32 build's in the source tree.
std::string LibraryFile() {
  if (const char* p = std::getenv("QB_PE_FILE"); p && *p) return p;
  if (const char* p = std::getenv("QB_PLUGIN")) {
    std::string_view v(p);
    if (v.size() >= 4 && v.substr(v.size() - 4) == ".x32") return p;
  }
  // QB_FIXTURES_DIR is <source>/tests/fixtures, which may not exist on disk.
  std::string source = QB_FIXTURES_DIR;
  for (int up = 0; up < 2; ++up) source.erase(std::min(source.size(), source.find_last_of('/')));
  return source + "/build/win32/Quillbank.x32";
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
constexpr int kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2;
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
    const uint32_t optionalSize = b_.u16(coff + 16);
    characteristics = b_.u16(coff + 18);
    opt_ = coff + 20;
    optionalMagic = b_.u16(opt_);
    if (optionalMagic != kOptionalMagicPe32) return;
    entryRva = b_.u32(opt_ + 16);
    directoryCount_ = b_.u32(opt_ + 92);
    for (uint64_t s = opt_ + optionalSize, i = 0; i < sections; ++i, s += 40)
      sections_.push_back({b_.u32(s + 12), b_.u32(s + 16), b_.u32(s + 20)});
    parsed_ = !b_.bad();
  }

  bool parsed() const { return parsed_; }
  bool bad() const { return b_.bad(); }

  uint32_t machine = 0, characteristics = 0, optionalMagic = 0, entryRva = 0;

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

class WindowsLibraryFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = LibraryFile();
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

TEST_F(WindowsLibraryFile, ImportsOnlyFromWindowsItself) {
  PeFile pe(data_);
  ASSERT_TRUE(pe.parsed());
  // What every Windows installation has; the compiler's runtime DLLs
  // (libgcc_s, libstdc++, libwinpthread) must not appear: they are linked in.
  const std::vector<std::string> system = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll",
                                           "advapi32.dll"};
  const std::vector<std::string> dlls = pe.importDlls();
  EXPECT_FALSE(pe.bad());
  bool kernel32 = false;
  for (std::string dll : dlls) {
    std::transform(dll.begin(), dll.end(), dll.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    kernel32 |= dll == "kernel32.dll";
    EXPECT_NE(std::find(system.begin(), system.end(), dll), system.end())
        << "imports from " << dll << ", which Windows does not ship";
  }
  EXPECT_TRUE(kernel32) << "no imports read at all";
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
