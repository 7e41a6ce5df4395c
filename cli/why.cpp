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
#include "persist/data_format.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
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

constexpr size_t kMaxNesting = static_cast<size_t>(qb::kMaxNesting);

// ---------------------------------------------------------------------------
// The system's reasons, in words: one table for the load and the save notes.
// A code the table lacks is given as the system words it.

struct Reason {
  long code;
  const char* words;
};

#ifdef _WIN32
constexpr Reason kReasons[] = {
    {ERROR_FILE_NOT_FOUND, "no such file"},
    {ERROR_PATH_NOT_FOUND, "no such folder"},
    {ERROR_ACCESS_DENIED, "permission denied"},
    {ERROR_SHARING_VIOLATION, "another program holds the file open"},
    {ERROR_LOCK_VIOLATION, "another program holds a lock on the file"},
    {ERROR_FILENAME_EXCED_RANGE, "name too long"},
    {ERROR_BUFFER_OVERFLOW, "name too long"},
    {ERROR_INVALID_NAME, "not a valid file name"},
    {ERROR_WRITE_PROTECT, "read-only file system"},
    {ERROR_DISK_FULL, "no space left on the device"},
    {ERROR_HANDLE_DISK_FULL, "no space left on the device"},
    {ERROR_FILE_TOO_LARGE, "file size limit"},
    {ERROR_DIRECTORY, "not a folder"},
};

std::string SystemReason(unsigned long code) {
  for (const Reason& r : kReasons)
    if (static_cast<unsigned long>(r.code) == code) return r.words;
  char words[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                 words, sizeof words, nullptr);
  std::string text(words, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "system error " + std::to_string(code) : text + " (system error " + std::to_string(code) + ")";
}
#else
constexpr Reason kReasons[] = {
    {ENAMETOOLONG, "name too long"},
    {ENOENT, "no such file or folder"},
    {ENOTDIR, "a part of the name is not a folder"},
    {EACCES, "permission denied"},
    {EPERM, "operation not permitted"},
    {EROFS, "read-only file system"},
    {ENOSPC, "no space left on the device"},
    {EDQUOT, "the disk quota is used up"},
    {EFBIG, "file size limit"},
    {ELOOP, "too many levels of symbolic links"},
    {EISDIR, "it is a folder"},
    {ETXTBSY, "the file is a running program"},
};

std::string SystemReason(int code) {
  for (const Reason& r : kReasons)
    if (r.code == code) return r.words;
  return std::strerror(code);
}
#endif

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
    look.what = SystemReason(error);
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

// The name opened for reading, once the system says it is a file on a disk.
std::FILE* OpenRegular(const std::string& name, std::string* why) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "it cannot be opened (" + SystemReason(GetLastError()) + ")";
    return nullptr;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *why = "it is not a regular file";
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  std::FILE* f = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) _close(fd);
    else CloseHandle(h);
    *why = "it cannot be read";
  }
  return f;
}

uint64_t LengthOf(std::FILE* f) {
  LARGE_INTEGER size{};
  GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), &size);
  return static_cast<uint64_t>(size.QuadPart);
}
#else
Look LookAt(const std::string& name) {
  Look look;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    look.type = errno == ENOENT ? Type::kMissing : errno == ENOTDIR ? Type::kNoFolder : Type::kUnknown;
    look.what = SystemReason(errno);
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

// The name opened for reading, without blocking, once fstat says it is a
// regular file.
std::FILE* OpenRegular(const std::string& name, std::string* why) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = "it cannot be opened (" + SystemReason(errno) + ")";
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "it is not a regular file";
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    close(fd);
    *why = "it cannot be read";
  }
  return f;
}

uint64_t LengthOf(std::FILE* f) {
  struct stat st {};
  return fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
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
  std::string why;
  std::FILE* file = OpenRegular(name, &why);
  if (file == nullptr) return why;
  const Verdict verdict = JudgeDataFile(file, LengthOf(file));
  std::fclose(file);
  if (!verdict.loads) return verdict.fault;
  const uint8_t top = verdict.topKind;
  if (top == qb::kKindVoid) return "it is a sound data file that holds a saved VOID";
  if (top == qb::kKindRecord16 || top == qb::kKindRecord64)
    return "it holds a " + std::string(top == qb::kKindRecord16 ? "16" : "64") +
           "-byte record, which loads as VOID where the host lacks its wide record service";
  if (qb::KindName(top) == nullptr) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", top);
    return std::string("its value is an entry of unknown kind ") + b + ", which loads as VOID";
  }
  return "quillhost sees nothing wrong with the file: the host may have had no memory for it";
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
    if (kind == Kind::kSymbol && host.text(v).size() > qb::kLongestSymbol)
      return "the value holds the symbol " + hostsim::Print(host, v) + ", whose name is longer than " +
             std::to_string(qb::kLongestSymbol) + " characters";
    if (!IsContainer(kind)) return "";
    if (stack.size() >= kMaxNesting)
      return "the value nests lists, property lists, points and rects deeper than " + std::to_string(kMaxNesting) + " "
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
