// The platform helpers of quillhost (cli/platform.h).
#include "cli/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillhost {

#ifdef _WIN32
// The arguments as UTF-8: the narrow argv would be in the ANSI code page.
std::vector<std::string> CommandArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), n, nullptr, nullptr);
    args.push_back(std::move(s));
  }
  LocalFree(wide);
  return args;
}

namespace {

// A UTF-8 path as the wide text the file API takes.
std::wstring WidePath(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  return wide;
}

}  // namespace

void SetUpConsole() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  if (IsTerminal(stdout)) SetConsoleOutputCP(CP_UTF8);
  if (IsTerminal(stdin)) SetConsoleCP(CP_UTF8);
}

std::FILE* OpenForReading(const std::string& path) { return _wfopen(WidePath(path).c_str(), L"rb"); }

std::string DefaultLibrary() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
  std::wstring self(buffer, n);
  const size_t slash = self.find_last_of(L"\\/");
  std::wstring path = (slash == std::wstring::npos ? L"" : self.substr(0, slash + 1)) + L"Quillbank.x32";
  const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

bool IsTerminal(std::FILE* f) { return _isatty(_fileno(f)) != 0; }
#else
void SetUpConsole() {}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::string DefaultLibrary() {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  self.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1)) + "Quillbank.so";
}

bool IsTerminal(std::FILE* f) { return isatty(fileno(f)) != 0; }
#endif

std::string InCurrentFolder(const std::string& name) {
#ifdef _WIN32
  if (name.find_first_of("\\/:") != std::string::npos) return name;
  return ".\\" + name;
#else
  if (name.find('/') != std::string::npos) return name;
  return "./" + name;
#endif
}

std::FILE* OpenDataFile(const std::string& path, std::string* why) {
#ifdef _WIN32
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = GetLastError() == ERROR_ACCESS_DENIED ? "access denied (or a folder)" : "no such file";
    return nullptr;
  }
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(h);
    *why = type == FILE_TYPE_PIPE ? "a pipe, not a file: nothing read"
                                  : "a device, not a file: nothing read";
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    *why = "cannot be read";
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (f == nullptr) _close(fd);
  return f;
#else
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t m = st.st_mode;
    *why = std::string(S_ISFIFO(m)  ? "a FIFO (named pipe)"
                       : S_ISDIR(m) ? "a folder"
                       : S_ISCHR(m) ? "a character device"
                       : S_ISBLK(m) ? "a block device"
                       : S_ISSOCK(m) ? "a socket"
                                     : "not a regular file") +
           ", not a data file: nothing read";
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
#endif
}

std::FILE* FileOfHandle(intptr_t handle) {
#ifdef _WIN32
  const int fd = _open_osfhandle(handle, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (f == nullptr) _close(fd);
  return f;
#else
  const int fd = static_cast<int>(handle);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
#endif
}

bool IsRegular(std::FILE* f) {
#ifdef _WIN32
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) == FILE_TYPE_DISK;
#else
  struct stat st {};
  return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

uint64_t LengthOf(std::FILE* f) {
#ifdef _WIN32
  LARGE_INTEGER size{};
  GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), &size);
  return static_cast<uint64_t>(size.QuadPart);
#else
  struct stat st {};
  return fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
#endif
}

bool ColourFor(std::FILE* stream) {
  if (!IsTerminal(stream)) return false;
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
#ifdef _WIN32
  // The console shows escape sequences only when asked to.
  HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  if (!GetConsoleMode(h, &mode) || !SetConsoleMode(h, mode | kVirtualTerminal)) return false;
#endif
  return true;
}

}  // namespace quillhost
