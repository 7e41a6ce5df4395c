// The notes of --why. Each repeats what the plug-in's own code does, through
// the plug-in's own functions (persist/), and puts what they met in words:
// a load that gave VOID opens the name as a load opens it and judges the
// file by the load's header rule and walk (cli/verdict.h); a save that
// answered 0 runs the save's size pass over the value, then the save's steps
// on the name (looking at the target, the file size limit, making a
// temporary file beside it under a name of the save's own naming, opening
// the target as the replace needs it, the folder), undoing each.
#include "cli/why.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/fault_text.h"
#include "cli/platform.h"
#include "cli/verdict.h"
#include "hostsim/notation.h"
#include "persist/data_file_platform.h"
#include "persist/replace_probe.h"
#include "persist/temp_names.h"
#include "persist/data_format.h"
#include "persist/serial.h"

#include "cli/win32_api.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace quillhost {

using hostsim::HostValue;
using hostsim::Kind;
using qb::CMMSerial;

namespace {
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
    {ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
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
    {EMFILE, "too many open files in the process"},
    {ENFILE, "too many open files in the system"},
};

std::string SystemReason(int code) {
  for (const Reason& r : kReasons)
    if (r.code == code) return r.words;
  return std::strerror(code);
}
#endif

// The reason the system gave for the call that failed last.
#ifdef _WIN32
std::string LastReason() { return SystemReason(GetLastError()); }
#else
std::string LastReason() { return SystemReason(errno); }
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
  // Opened as a load opens it.
  qb::files::FileHandle handle = qb::files::kNoFile;
  const uint32_t opened = qb::files::OpenForReading(name.c_str(), &handle);
  if (opened == CMMSerial::NotAFile) return "it is not a regular file";
  if (opened != CMMSerial::NoError) return "it cannot be opened (" + LastReason() + ")";
  std::FILE* file = FileOfHandle(handle);
  if (file == nullptr) return "it cannot be read";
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
// Saves: the value

// The name of the symbol `id`, as the host's value services give it.
std::string SymbolNameOf(hostsim::Host& host, int32_t id) {
  auto* values = reinterpret_cast<qb::IMoaMmValue*>(host.service(qb::kIID_ValueServices));
  std::string name(4096, '\0');
  if (values == nullptr || values->SymbolName(id, name.data(), static_cast<int32_t>(name.size())) != qb::kOk)
    return "";
  name.resize(std::strlen(name.c_str()));
  return name;
}

// What the save's own size pass meets in the value that keeps a data file
// from holding it, or "" with the data area's bytes in *dataSize.
std::string WhyValueCannotBeSaved(hostsim::Host& host, const HostValue& value, uint64_t* dataSize) {
  CMMSerial serial(reinterpret_cast<qb::IMoaCallback*>(host.callback()));
  CMMSerial::SizeReport report;
  if (serial.MeasureForSave(&value, &report)) {
    *dataSize = report.total;
    return "";
  }
  switch (report.what) {
    case CMMSerial::Unsavable::kNoEntry: return "the value is of a kind that a data file cannot hold";
    case CMMSerial::Unsavable::kTooDeep:
      return "the value nests lists, property lists, points and rects deeper than " +
             std::to_string(qb::kMaxNesting) + " (a list that holds itself does)";
    case CMMSerial::Unsavable::kLongSymbol:
      return "the value holds the symbol #" + SymbolNameOf(host, report.symbolId) + ", whose name is longer than " +
             std::to_string(qb::kLongestSymbol) + " characters";
    case CMMSerial::Unsavable::kTooLarge:
      return "its data file would pass 4 GiB: the data area takes at least " + std::to_string(report.total) +
             " bytes, and a data file holds at most " + std::to_string(qb::kMaxDataSize);
    case CMMSerial::Unsavable::kNone: break;
  }
  return serial.IsReady() ? "" : "the stand-in host gave the size pass no services";
}

// ---------------------------------------------------------------------------
// Saves: the steps on the file

// What a name that is there and is not a regular file is, in words.
std::string WhatItIs(const std::string& name) {
#ifdef _WIN32
  // A device name (CON, LPT1, NUL, CONIN$, \\.\NUL) is the system's own:
  // its full path is in the device space.
  char full[MAX_PATH * 2] = {};
  const DWORD fullLength = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  if (fullLength > 4 && fullLength < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0)
    return std::string("a device name (") + full + "), not a file on a disk";
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return "it is a folder, not a regular file";
  // Opened without access, which reads nothing and never waits.
  HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  const DWORD type = h != INVALID_HANDLE_VALUE ? GetFileType(h) : FILE_TYPE_UNKNOWN;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return std::string(type == FILE_TYPE_PIPE ? "a pipe" : "a device") + ", not a file on a disk";
#else
  const Look look = LookAt(name);
  if (look.type == Type::kFolder) return "it is a folder, not a regular file";
  return "it is " + look.what + ", not a regular file";
#endif
}

#ifdef _WIN32
// The longest path the system takes, and a name's full path when it is
// longer: the reason a name of 256 to 259 characters fails once the folder
// it lies in, or the temporary name's mark, is added.
std::string PastThePathLimit(const std::string& name) {
  char full[MAX_PATH + 1];
  const DWORD length = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  if (length != 0 ? length <= qb::files::kPathMax : GetLastError() != ERROR_FILENAME_EXCED_RANGE) return "";
  // The length through the wide call, which has no such limit.
  std::wstring wide(name.size() + 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  std::wstring fullWide(32768, L'\0');
  const DWORD wideLength = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(fullWide.size()), fullWide.data(), nullptr);
  return "its full path is " + (wideLength != 0 ? std::to_string(wideLength) + " characters, " : std::string()) +
         "more than the " + std::to_string(qb::files::kPathMax) + " Windows takes";
}
#endif

// The folder a save writes into is missing or gone: in words, or "".
std::string WhyFolderIsMissing(const std::string& name, const std::string& path) {
  const std::string folder = FolderOf(path);
  const Look look = LookAt(folder);
  const std::string where = path == name ? "" : " (where the link " + name + " leads)";
#ifndef _WIN32
  struct stat place {};
  if (look.type == Type::kFolder && stat(folder.c_str(), &place) == 0 && place.st_nlink == 0)
    return "the folder " + folder + where + ": it has been removed";
#endif
  if (look.type == Type::kMissing || look.type == Type::kNoFolder)
    return "the folder " + folder + where + ": " + look.what;
  if (look.type != Type::kFolder && look.type != Type::kUnknown) return "the folder " + folder + where + ": not a folder";
  return "";
}

// Why the step after the look at the target fails: the file size limit,
// the temporary file, the replace, the folder, the space.
std::string WhyWritingFails(const std::string& name, const qb::files::SaveTarget& target, uint64_t fileSize) {
  const std::string path = target.path;
  if (!qb::files::WithinFileSizeLimit(fileSize)) {
    std::string limit;
#ifndef _WIN32
    rlimit l{};
    if (getrlimit(RLIMIT_FSIZE, &l) == 0) limit = std::to_string(l.rlim_cur) + " bytes; ";
#endif
    return "writing: file size limit (" + limit + "the file takes " + std::to_string(fileSize) + ")";
  }
#ifdef _WIN32
  if (std::string longer = PastThePathLimit(path); !longer.empty()) return "the name: " + longer;
#endif
  qb::files::TempPattern pattern{};
  if (!target.severalLinks && qb::files::PatternOf(path.c_str(), path.size(), &pattern)) {
    std::string temp(pattern.Length() + 1, '\0');
    qb::files::FileHandle file = qb::files::kNoFile;
    const qb::files::Created created =
        qb::files::CreateTemporary(path.c_str(), pattern, target.exists, temp.data(), &file);
    if (created == qb::files::Created::kFile) {
      std::string why;
#ifdef _WIN32
      if (std::string longer = PastThePathLimit(temp.c_str()); !longer.empty())
        why = "the temporary file beside it: " + longer;
      else
#endif
      if (target.exists && !qb::files::CanReplace(path.c_str())) {
        why = "replacing the file: " + LastReason();
      } else if (std::string scratch(pattern.Length() + 1, '\0');
                 !qb::files::SyncFolderOf(path.c_str(), pattern.folderLength, scratch.data())) {
        why = "opening the folder to make the replace durable: " + LastReason();
      }
      qb::files::RemoveName(temp.c_str());
      qb::files::CloseFile(file);
      if (!why.empty()) return why;
    } else if (created != qb::files::Created::kRefused || !target.exists) {
      // (A folder that refuses new files has a file it holds written in place.)
      const std::string reason = LastReason();
#ifdef _WIN32
      if (std::string longer = PastThePathLimit(temp.c_str()); !longer.empty())
        return "creating the temporary file beside it: " + longer;
#endif
      if (std::string missing = WhyFolderIsMissing(name, path); !missing.empty()) return missing;
      return "creating the temporary file beside it: " + reason;
    }
  }
#ifndef _WIN32
  struct statvfs space {};
  if (statvfs(FolderOf(path).c_str(), &space) == 0 && uint64_t{space.f_bavail} * space.f_frsize < fileSize)
    return "writing: " + SystemReason(ENOSPC);
#endif
  return "";
}

// Why the save's look at the target refused it (`inspected`, its code),
// with the system's reason for the call that failed.
std::string WhyTargetIsRefused(const std::string& name, const qb::files::SaveTarget& target, uint32_t inspected,
                               const std::string& reason) {
  if (inspected == CMMSerial::NotAFile) return "the name: " + WhatItIs(name);
  if (inspected == CMMSerial::OutOfMemory) return "the name: the host had no memory for the path a link names";
#ifdef _WIN32
  if (const std::string what = WhatItIs(name); what.rfind("a device name", 0) == 0) return "the name: " + what;
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return "opening the file for writing: the file is read-only";
  if (attributes != INVALID_FILE_ATTRIBUTES) return "opening the file for writing: " + reason;
  if (std::string longer = PastThePathLimit(name); !longer.empty()) return "the name: " + longer;
  if (std::string missing = WhyFolderIsMissing(name, name); !missing.empty()) return missing;
#else
  if (target.exists) return "opening the file for writing: " + reason;
#endif
  return "the name: " + reason;
}

// Repeats a save's steps on `name` with the plug-in's own functions, undoing
// each, and answers the first that fails with the system's reason, or ""
// when each works.
std::string WhySaveStepFails(hostsim::Host& host, const std::string& name, uint64_t fileSize) {
  auto* memory = reinterpret_cast<qb::IMoaMemory*>(host.memory());
  qb::files::SaveTarget target;
  const uint32_t inspected = qb::files::InspectTarget(name.c_str(), memory, &target);
  const std::string reason = LastReason();
  const std::string why = inspected != CMMSerial::NoError ? WhyTargetIsRefused(name, target, inspected, reason)
                                                          : WhyWritingFails(name, target, fileSize);
  qb::files::ReleaseTarget(&target, memory);
  return why;
}

std::string WhySaveGaveZero(hostsim::Host& host, const HostValue& nameValue, const HostValue& data) {
  if (host.kind(nameValue) != Kind::kString) return "sFile is not a string, so there is no file name";
  uint64_t dataSize = 0;
  if (std::string why = WhyValueCannotBeSaved(host, data, &dataSize); !why.empty()) return why;
  const std::string name = host.text(nameValue);
  if (name.empty()) return "the file name is empty";
  if (name.find('\0') != std::string::npos) return "the file name holds a 0 byte";
  if (std::string why = WhySaveStepFails(host, name, qb::kDataFileHeaderSize + dataSize); !why.empty()) return why;
  return "quillhost sees no reason: each step of the save works when repeated here (the host may have "
         "had no memory, or the file changed since)";
}

}  // namespace

std::string WhyNote(hostsim::Host& host, std::string_view method,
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
