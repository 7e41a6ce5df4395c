// The notes of --why. A load that gave VOID: the file is looked at without
// opening anything but a regular file (so a FIFO or a device never blocks),
// then read whole and checked as the plug-in checks it. A save that
// answered 0: the value is walked for what a data file cannot take, then the
// name, its folder and the target are looked at.
#include "cli/why.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/data_format.h"
#include "hostsim/notation.h"
#include "persist/serial.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillhost {

using hostsim::HostValue;
using hostsim::Kind;

namespace {

// What the plug-in accepts, as its data file and value encoding define it.
constexpr size_t kMaxNesting = static_cast<size_t>(qb::kMaxNesting);  // containers inside one another
constexpr size_t kLongestSymbol = 31;

std::string Bytes(size_t n) { return Plural(n, "byte", "bytes"); }

std::string At(size_t dataOffset) { return "file offset " + std::to_string(kHeaderSize + dataOffset); }

// ---------------------------------------------------------------------------
// The file system, looked at without opening anything but regular files.

enum class Type { kMissing, kNoFolder, kRegular, kFolder, kOther, kUnknown };
struct Look {
  Type type = Type::kUnknown;
  std::string what;  // kOther: what it is; kUnknown: the system's reason
};

#ifdef _WIN32
Look LookAt(const std::string& name) {
  Look look;
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    look.type = error == ERROR_FILE_NOT_FOUND ? Type::kMissing
                : error == ERROR_PATH_NOT_FOUND ? Type::kNoFolder
                                                : Type::kUnknown;
    look.what = "system error " + std::to_string(error);
    return look;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    look.type = Type::kFolder;
    return look;
  }
  // Devices (CON, NUL, COM1) and pipes: opened without access, which reads
  // nothing and never waits, to ask what the name is.
  HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD kind = h != INVALID_HANDLE_VALUE ? GetFileType(h) : FILE_TYPE_DISK;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  look.type = kind == FILE_TYPE_DISK ? Type::kRegular : Type::kOther;
  look.what = kind == FILE_TYPE_PIPE ? "a pipe" : "a device";
  return look;
}

bool Writable(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
}

// Folders refuse new files through their access lists, which this does not
// read: a folder counts as open.
bool FolderTakesNewFiles(const std::string&) { return true; }

bool ReadWhole(const std::string& name, std::string* bytes, std::string* why) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "it cannot be opened (system error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  bool ok = GetFileType(h) == FILE_TYPE_DISK;
  char buffer[65536];
  DWORD got = 0;
  while (ok && ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes->append(buffer, got);
  CloseHandle(h);
  if (!ok) *why = "it is not a regular file";
  return ok;
}
#else
Look LookAt(const std::string& name) {
  Look look;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    look.type = errno == ENOENT ? Type::kMissing : errno == ENOTDIR ? Type::kNoFolder : Type::kUnknown;
    look.what = std::strerror(errno);
    return look;
  }
  if (S_ISREG(st.st_mode)) look.type = Type::kRegular;
  else if (S_ISDIR(st.st_mode)) look.type = Type::kFolder;
  else look.type = Type::kOther;
  look.what = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
  return look;
}

bool Writable(const std::string& name) { return access(name.c_str(), W_OK) == 0; }

bool FolderTakesNewFiles(const std::string& folder) {
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

bool ReadWhole(const std::string& name, std::string* bytes, std::string* why) {
  // Without blocking, and only once fstat says it is a regular file.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("it cannot be opened (") + std::strerror(errno) + ")";
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *why = "it is not a regular file";
  char buffer[65536];
  for (ssize_t got; ok && (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      ok = false;
      *why = std::string("it cannot be read (") + std::strerror(errno) + ")";
    } else {
      bytes->append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return ok;
}
#endif

// The folder part of a file name, as the file system resolves it.
std::string FolderOf(const std::string& name) {
#ifdef _WIN32
  const size_t slash = name.find_last_of("/\\:");
  if (slash != std::string::npos && name[slash] == ':') return name.substr(0, slash + 1) + ".";
#else
  const size_t slash = name.rfind('/');
#endif
  if (slash == std::string::npos) return ".";
  return slash == 0 ? name.substr(0, 1) : name.substr(0, slash);
}

// ---------------------------------------------------------------------------
// Loads

// Walks the entries of the data area as the plug-in reads them, without
// making values: the first thing that makes the read fail, or "" when the
// entries read whole. *topKind is the kind byte of the top entry.
std::string WhyEntriesFail(const uint8_t* data, size_t size, uint8_t* topKind) {
  std::vector<uint64_t> open;  // entries still to read in each open container
  size_t at = 0;
  for (bool first = true;; first = false) {
    if (!first) {
      while (!open.empty() && open.back() == 0) open.pop_back();
      if (open.empty()) return "";
      --open.back();
    }
    const size_t left = size - at;
    if (left == 0) return "the data ends at " + At(at) + ", inside a container that needs more entries";
    const uint8_t kind = data[at];
    if (first) *topKind = kind;
    auto cut = [&](uint64_t need, const char* what) {
      return "the data is cut short: the " + std::string(what) + " at " + At(at) + " needs " +
             std::to_string(need) + " bytes, the data area has " + Bytes(left) + " left";
    };
    uint64_t entry = 1;
    switch (kind) {
      case qb::kKindInteger: entry = 5; break;
      case qb::kKindFloat: entry = 9; break;
      case qb::kKindRecord4: entry = 5; break;
      case qb::kKindRecord16: entry = 17; break;
      case qb::kKindRecord64: entry = 65; break;
      case qb::kKindSymbol:
      case qb::kKindString: {
        if (left < 5) return cut(5, kind == qb::kKindSymbol ? "symbol" : "string");
        // A symbol's length counts its 0 byte, a string's does not.
        entry = 5 + uint64_t{U32(data + at + 1)} + (kind == qb::kKindString ? 1 : 0);
        break;
      }
      case qb::kKindList:
      case qb::kKindPropList:
      case qb::kKindPoint:
      case qb::kKindRect: {
        const char* what = kind == qb::kKindList       ? "list"
                           : kind == qb::kKindPropList ? "property list"
                           : kind == qb::kKindPoint    ? "point"
                                                       : "rect";
        if (open.size() >= kMaxNesting)
          return "containers nest deeper than " + std::to_string(kMaxNesting) + ": the " + what +
                 " at " + At(at) + " is inside " + std::to_string(kMaxNesting) + " others";
        if (kind == qb::kKindPoint || kind == qb::kKindRect) {
          open.push_back(kind == qb::kKindPoint ? 2 : 4);
          at += 1;
          continue;
        }
        if (left < 5) return cut(5, what);
        const uint32_t count = U32(data + at + 1);
        // Every entry takes a byte at least.
        const uint64_t perEntry = kind == qb::kKindPropList ? 2 : 1;
        if (count > (left - 5) / perEntry)
          return std::string("the ") + what + " at " + At(at) + " claims " + std::to_string(count) +
                 (kind == qb::kKindPropList ? " pairs" : " elements") + ", more than the " +
                 Bytes(left - 5) +
                 " after it can hold";
        open.push_back(count * perEntry);
        at += 5;
        continue;
      }
      default: break;  // unknown kinds and void: one byte, read as VOID
    }
    if (entry > left) {
      const char* what = kind == qb::kKindInteger  ? "integer"
                         : kind == qb::kKindFloat  ? "float"
                         : kind == qb::kKindSymbol ? "symbol"
                         : kind == qb::kKindString ? "string"
                                                   : "record";
      return cut(entry, what);
    }
    at += static_cast<size_t>(entry);
  }
}

std::string WhyLoadGaveVoid(const hostsim::Host& host, const HostValue& nameValue) {
  if (host.kind(nameValue) != Kind::kString) return "sFile is not a string, so there is no file name";
  const std::string all = host.text(nameValue);
  const std::string name = all.substr(0, all.find('\0'));
  if (name.empty()) return "the file name is empty";
  const Look look = LookAt(name);
  switch (look.type) {
    case Type::kMissing:
    case Type::kNoFolder: {
      const Type folder = LookAt(FolderOf(name)).type;
      if (folder == Type::kMissing || folder == Type::kNoFolder)
        return "there is no such file: its folder " + FolderOf(name) + " does not exist";
      return "there is no such file";
    }
    case Type::kFolder: return "it is a folder, not a regular file";
    case Type::kOther: return "it is " + look.what + ", not a regular file";
    case Type::kUnknown: return "it cannot be looked at (" + look.what + ")";
    case Type::kRegular: break;
  }
  std::string bytes, why;
  if (!ReadWhole(name, &bytes, &why)) return why;
  return WhyDataFileIsVoid(bytes);
}

// ---------------------------------------------------------------------------
// Saves

// Kinds that have an entry in a data file (the stand-in host always offers
// the wide record service).
bool HasEntry(Kind kind) { return kind != Kind::kOpaque; }

bool IsContainer(Kind kind) {
  return kind == Kind::kList || kind == Kind::kPropList || kind == Kind::kPoint || kind == Kind::kRect;
}

// What in the value keeps a data file from holding it, in the order the
// plug-in's size pass meets it, or "". Stops at the first find, so a list
// that holds itself costs 1001 levels and no more.
std::string WhyValueCannotBeSaved(const hostsim::Host& host, const HostValue& top) {
  if (!HasEntry(host.kind(top))) return "the value is of a kind that a data file cannot hold";
  struct Frame {
    std::vector<HostValue> items;  // borrowed; pairs as key, value
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto visit = [&](const HostValue& v) -> std::string {
    const Kind kind = host.kind(v);
    if (kind == Kind::kSymbol && host.text(v).size() > kLongestSymbol)
      return "the value holds the symbol " + hostsim::Print(host, v) + ", whose name is longer than " +
             std::to_string(kLongestSymbol) + " characters";
    if (!IsContainer(kind)) return "";
    if (stack.size() >= kMaxNesting)
      return "the value nests lists, property lists, points and rects deeper than 1000 "
             "(a list that holds itself does)";
    Frame f;
    if (kind == Kind::kList) {
      for (const HostValue& item : host.items(v))
        if (HasEntry(host.kind(item))) f.items.push_back(item);
    } else if (kind == Kind::kPropList) {
      for (const auto& [key, value] : host.pairs(v)) {
        if (!HasEntry(host.kind(key)) || !HasEntry(host.kind(value))) continue;
        f.items.push_back(key);
        f.items.push_back(value);
      }
    }
    stack.push_back(std::move(f));
    return "";
  };
  std::string why = visit(top);
  while (why.empty() && !stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.items.size()) {
      stack.pop_back();
      continue;
    }
    const HostValue item = f.items[f.next++];
    why = visit(item);
  }
  return why;
}

std::string WhySaveGaveZero(const hostsim::Host& host, const HostValue& nameValue, const HostValue& data) {
  if (host.kind(nameValue) != Kind::kString) return "sFile is not a string, so there is no file name";
  if (std::string why = WhyValueCannotBeSaved(host, data); !why.empty()) return why;
  const std::string name = host.text(nameValue);
  if (name.empty()) return "the file name is empty";
  if (name.find('\0') != std::string::npos) return "the file name holds a 0 byte";
  const std::string folder = FolderOf(name);
  const Look place = LookAt(folder);
  if (place.type == Type::kMissing || place.type == Type::kNoFolder)
    return "the folder " + folder + " does not exist";
  if (place.type != Type::kFolder && place.type != Type::kUnknown) return folder + " is not a folder";
  const Look target = LookAt(name);
  if (target.type == Type::kFolder) return "it is a folder, not a regular file";
  if (target.type == Type::kOther) return "it is " + target.what + ", not a regular file";
  if (target.type == Type::kRegular && !Writable(name)) return "the file is read-only";
  if (!FolderTakesNewFiles(folder))
    return "the folder " + folder + " does not let this process make a new file in it";
  return "quillhost sees no reason: writing the file failed (a full disk, a file size limit?) "
         "or the host had no memory";
}

}  // namespace

std::string WhyDataFileIsVoid(std::string_view file) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const size_t size = file.size();
  if (size < kHeaderSize)
    return "it is not a data file: it holds " + Bytes(size) + ", fewer than the 24 of a header";
  if (std::memcmp(bytes, "myDF", 4) != 0) {
    return "it is not a data file: it begins with " + HexBytes(bytes, 4, " ") + ", not \"myDF\"";
  }
  const uint32_t version = U32(bytes + 8);
  if (version != kFileVersion)
    return "it is a data file of version " + std::to_string(version) + "; Quillbank reads version 256";
  const uint32_t dataSize = U32(bytes + 12);
  if (dataSize == 0) return "its header says the data area is empty (dataSize 0)";
  if (uint64_t{kHeaderSize} + dataSize > size)
    return "its header promises more than the file holds: 24 + " + std::to_string(dataSize) +
           " bytes, and the file has " + Bytes(size);
  const uint32_t stored = U32(bytes + 16), computed = Crc32(bytes + kHeaderSize, dataSize);
  if (stored != computed)
    return "its data area is damaged: its CRC-32 is " + Hex32(computed) + ", the header says " +
           Hex32(stored);
  if (const uint32_t flag = U32(bytes + 20); flag != 0)
    return "its header flags the data as not to be decoded (dataFlag " + std::to_string(flag) + ")";
  uint8_t top = 0;
  if (std::string why = WhyEntriesFail(bytes + kHeaderSize, dataSize, &top); !why.empty()) return why;
  if (top == qb::kKindVoid) return "it is a sound data file that holds a saved VOID";
  if (top == qb::kKindRecord16 || top == qb::kKindRecord64)
    return "it holds a " + std::string(top == qb::kKindRecord16 ? "16" : "64") +
           "-byte record, which loads as VOID where the host lacks its wide record service";
  const bool known = top <= qb::kKindString || top == qb::kKindFloat ||
                     (top >= qb::kKindList && top <= qb::kKindPropList) || top == qb::kKindRecord4;
  if (!known) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", top);
    return std::string("its value is an entry of unknown kind ") + b + ", which loads as VOID";
  }
  return "quillhost sees nothing wrong with the file: the host may have had no memory for it";
}

std::string WhyNote(const hostsim::Host& host, std::string_view method,
                    const std::vector<HostValue>& args, const HostValue& result) {
  std::string why;
  if (method == "Quillbank_loadData" && args.size() == 1 && host.kind(result) == Kind::kVoid) {
    why = WhyLoadGaveVoid(host, args[0]);
    return "note: Quillbank_loadData(" + hostsim::Print(host, args[0]) + ") gave VOID: " + why;
  }
  if (method == "Quillbank_saveData" && args.size() == 2 && host.kind(result) == Kind::kInteger &&
      host.toInt(result) == 0) {
    why = WhySaveGaveZero(host, args[0], args[1]);
    return "note: Quillbank_saveData(" + hostsim::Print(host, args[0]) + ", ...) gave 0: " + why;
  }
  return "";
}

}  // namespace quillhost
