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

#include "cli/fault_text.h"
#include "cli/verdict.h"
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif
#include <cstdlib>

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

std::string TemporaryBeside(const std::string& path);

#ifndef _WIN32
// Creating and removing the temporary file beside `path` as the save makes
// it (exclusive, not through a link), then the room its bytes need: the
// process's file size limit and the space the folder's file system has.
std::string WhyTemporaryFails(const std::string& path, const std::string& folder, uint64_t size) {
  const std::string temp = TemporaryBeside(path);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "creating the temporary file beside it: " + SystemReason(errno);
  close(fd);
  unlink(temp.c_str());
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < size)
    return "writing: " + SystemReason(EFBIG) + " (" + std::to_string(limit.rlim_cur) + " bytes; the file takes " +
           std::to_string(size) + ")";
  struct statvfs space {};
  if (statvfs(folder.c_str(), &space) == 0 && uint64_t{space.f_bavail} * space.f_frsize < size)
    return "writing: " + SystemReason(ENOSPC);
  return "";
}
#endif

// The bytes of the file a save writes for *v: the header and the entries,
// a point's or rect's coordinates counted as floats (as the save sizes them).
uint64_t SavedSize(const hostsim::Host& host, const HostValue& v) {
  struct Walk {
    const hostsim::Host& host;
    uint64_t Of(const HostValue& v) const {
      const Kind kind = host.kind(v);
      switch (kind) {
        case Kind::kString:
        case Kind::kSymbol: return host.text(v).size() + qb::kTextOverhead;
        case Kind::kPoint: return qb::kPointEntry;
        case Kind::kRect: return qb::kRectEntry;
        case Kind::kList: {
          uint64_t n = qb::kCountedHead;
          for (const HostValue& item : host.items(v)) n += Of(item);
          return n;
        }
        case Kind::kPropList: {
          uint64_t n = qb::kCountedHead;
          for (const auto& [key, value] : host.pairs(v)) n += Of(key) + Of(value);
          return n;
        }
        default: return qb::FixedEntry(static_cast<int32_t>(kind));
      }
    }
  };
  return qb::kDataFileHeaderSize + Walk{host}.Of(v);
}

// The temporary file a save makes beside `path` is named by the target's
// name, as much of it as fits a folder entry, then ".", 8 hex digits and
// ".qbtmp". One such name, for the probe.
std::string TemporaryBeside(const std::string& path) {
  constexpr size_t kNameMax = 255, kMark = 15;
#ifdef _WIN32
  const size_t separator = path.find_last_of("/\\:");
#else
  const size_t separator = path.rfind('/');
#endif
  const size_t leafStart = separator == std::string::npos ? 0 : separator + 1;
  std::string leaf = path.substr(leafStart);
  if (leaf.size() + kMark > kNameMax) leaf.resize(kNameMax - kMark);
  return path.substr(0, leafStart) + leaf + ".7157a5e0.qbtmp";
}

#ifdef _WIN32
// Repeats a save's steps on `name`, as the save takes them (what the name
// is, the folder, opening the file for writing, creating the temporary file
// beside it), and answers the first the system refuses with its reason, or
// "" when each works.
std::string WhySaveStepFails(const std::string& name, uint64_t) {
  const std::string folder = FolderOf(name);
  // A device name (CON, LPT1, NUL, CONIN$, \\.\NUL) is the system's own: its
  // full path is in the device space.
  char full[MAX_PATH * 2] = {};
  const DWORD fullLength = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  if (fullLength > 4 && fullLength < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0)
    return std::string("the name: a device name (") + full + "), not a file on a disk";
  HANDLE probe = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) return "the folder " + folder + ": " + SystemReason(error);
    if (error != ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = GetFileAttributesA(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "the name: it is a folder, not a regular file";
      return "the name: " + SystemReason(error);
    }
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "the folder " + folder + ": " + SystemReason(GetLastError());
  } else {
    const DWORD type = GetFileType(probe);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(probe, &info) != 0;
    CloseHandle(probe);
    if (type != FILE_TYPE_DISK)
      return std::string("the name: ") + (type == FILE_TYPE_PIPE ? "a pipe" : "a device") +
             ", not a file on a disk";
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return "the name: it is a folder, not a regular file";
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return "opening the file for writing: the file is read-only";
    HANDLE writer = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return "opening the file for writing: " + SystemReason(GetLastError());
    CloseHandle(writer);
  }
  const std::string temp = TemporaryBeside(name);
  HANDLE t = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (t == INVALID_HANDLE_VALUE) return "creating the temporary file beside it: " + SystemReason(GetLastError());
  CloseHandle(t);
  return "";
}
#else
std::string WhySaveStepFails(const std::string& name, uint64_t size) {
  std::string folder = FolderOf(name);
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    const int error = errno;
    if (error != ENOENT) return "the name: " + SystemReason(error);
    struct stat place {};
    if (stat(folder.c_str(), &place) != 0) return "the folder " + folder + ": " + SystemReason(errno);
    if (!S_ISDIR(place.st_mode)) return "the folder " + folder + ": not a folder";
    if (place.st_nlink == 0) return "the folder " + folder + ": it has been removed";
  } else if (!S_ISREG(st.st_mode)) {
    const char* what = S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
    return std::string("the name: it is ") + what + ", not a regular file";
  } else {
    // Opened for writing as the save opens it, without waiting and without
    // changing it.
    const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "opening the file for writing: " + SystemReason(errno);
    close(fd);
    // A symlink's file is replaced in its own folder.
    if (char* real = realpath(name.c_str(), nullptr); real != nullptr) {
      folder = FolderOf(real);
      const std::string target = real;
      std::free(real);
      return WhyTemporaryFails(target, folder, size);
    }
  }
  return WhyTemporaryFails(name, folder, size);
}
#endif

std::string WhySaveGaveZero(const hostsim::Host& host, const HostValue& nameValue, const HostValue& data) {
  if (host.kind(nameValue) != Kind::kString) return "sFile is not a string, so there is no file name";
  if (std::string why = WhyValueCannotBeSaved(host, data); !why.empty()) return why;
  const std::string name = host.text(nameValue);
  if (name.empty()) return "the file name is empty";
  if (name.find('\0') != std::string::npos) return "the file name holds a 0 byte";
  if (std::string why = WhySaveStepFails(name, SavedSize(host, data)); !why.empty()) return why;
  return "quillhost sees no reason: each step of the save works when repeated here (the host may have "
         "had no memory, or the file changed since)";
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
