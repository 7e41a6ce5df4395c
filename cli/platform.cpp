// The platform helpers of quillhost (cli/platform.h).
#include "cli/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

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
  // The first call of each pair below only measures. The length it gives counts the ending zero,
  // so "é" gives n = 3 and a string of 2 bytes; the zero then lands on the string's own
  // terminator. A failed split leaves `wide` null, and the list comes back empty.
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
  // The buffer has room for the ending zero that -1 asks for, and the resize drops it again. When
  // the conversion fails, n is 0 and the one-character buffer shrinks to an empty path.
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  wide.resize(wide.size() - 1);
  return wide;
}

// Wide text (a path, a name) as UTF-8.
std::string Utf8Of(const std::wstring& wide) {
  // The length is passed instead of -1, so no ending zero is counted or written and n is the exact
  // size of the result.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// The console behind a stream, or nullptr when it is a pipe, a file or a
// device such as NUL (which _isatty takes for a terminal).
HANDLE ConsoleOf(std::FILE* f) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, which is what tells NUL and pipes apart from
  // a real console.
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

}  // namespace

void SetUpConsole() {
  // In text mode the runtime would turn each \n written into \r\n and take a Ctrl-Z byte in the
  // input as its end.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
}

bool Write(std::FILE* stream, std::string_view utf8, bool flush) {
  const HANDLE console = ConsoleOf(stream);
  if (console == nullptr) {
    const bool all = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    // The flush comes first in the condition so that it is tried even after a short write; either
    // failure makes the answer false.
    return (!flush || std::fflush(stream) == 0) && all;
  }
  std::fflush(stream);  // what went out through the stream before comes first
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // Zero units is right for empty text, which counts as written; for any other text it means that
  // the conversion failed.
  if (n <= 0) return utf8.empty();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  // In pieces: older consoles refuse one call of more than about 64 KB, and
  // a piece never ends between the two halves of a surrogate pair.
  for (size_t at = 0; at < wide.size();) {
    size_t piece = std::min<size_t>(wide.size() - at, 8192);
    // If unit 8191 of a full piece is a high surrogate, the piece shrinks to 8191 units and the
    // pair opens the next one. This happens only when more text follows, so a piece never shrinks
    // to nothing.
    if (at + piece < wide.size() && wide[at + piece - 1] >= 0xD800 && wide[at + piece - 1] <= 0xDBFF) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(piece), &written, nullptr) || written == 0)
      return false;
    // Advances by what the console took, not by what was offered, so a partial write resumes where
    // it stopped. The check for zero above keeps the loop from running forever.
    at += written;
  }
  return true;
}

std::FILE* BytesAsFile(std::string_view bytes) {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  // With 0 as its number, GetTempFileNameW picks a free name and creates the file, so a failed
  // open below has to delete it by hand.
  if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"qh", 0, name) == 0) return nullptr;
  // D: the runtime deletes the file when it is closed.
  std::FILE* f = _wfopen(name, L"w+bD");
  if (f == nullptr) {
    DeleteFileW(name);
    return nullptr;
  }
  // The flush brings a full disk to light here, while nullptr can still be returned, and not later
  // as a script that is cut short.
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0) {
    std::fclose(f);
    return nullptr;
  }
  std::rewind(f);
  return f;
}

std::FILE* OpenForReading(const std::string& path) { return _wfopen(WidePath(path).c_str(), L"rb"); }

std::string DefaultLibrary() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A path that doesn't fit returns the whole buffer size, so only a smaller n is complete. A
    // failure gives 0, which also ends the loop, and leaves the bare library name as the result.
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);  // cut short: a longer path than MAX_PATH
  }
  const size_t slash = self.find_last_of(L"\\/");
  return Utf8Of((slash == std::wstring::npos ? L"" : self.substr(0, slash + 1)) + L"Quillbank.x32");
}

std::string LibraryPath(const std::string& given) {
  // A full path as it is: C:\..., \\server\..., and under Wine /... (a file
  // of the Unix side).
  const bool full = (!given.empty() && (given[0] == '\\' || given[0] == '/')) ||
                    (given.size() > 1 && given[1] == ':');
  if (full) return given;
  const std::wstring wide = WidePath(given);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return given;
  std::wstring path(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, path.data(), nullptr);
  // The measuring call counts the ending zero and the filling call doesn't, so success means got <
  // n. A larger number means the buffer was too small, and the name is then used as given.
  if (got == 0 || got >= n) return given;
  path.resize(got);
  return Utf8Of(path);
}

std::string AsShipped(std::string text) {
  static const std::pair<std::string_view, std::string_view> kShipped[] = {
      {"docs/methods.md", "methods.txt"},     {"docs/data-file.md", "data-file.txt"},
      {"docs/installing.md", "INSTALLING.txt"}, {"methods.md", "methods.txt"},
      {"data-file.md", "data-file.txt"},      {"installing.md", "INSTALLING.txt"},
      {"quillhost dump ", "quillhost.exe dump "}};
  // The order of the table matters: "docs/methods.md" has to go before "methods.md", or the
  // shorter name would match first and leave "docs/methods.txt". Each search resumes after the
  // replacement, so new text isn't scanned again.
  for (const auto& [name, shipped] : kShipped)
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + shipped.size()))
      text.replace(at, name.size(), shipped);
  return text;
}

bool IsTerminal(std::FILE* f) { return ConsoleOf(f) != nullptr; }
#else
void SetUpConsole() {}

bool Write(std::FILE* stream, std::string_view utf8, bool flush) {
  const bool all = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  return (!flush || std::fflush(stream) == 0) && all;
}

std::FILE* BytesAsFile(std::string_view bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0) {
    std::fclose(f);
    return nullptr;
  }
  std::rewind(f);
  return f;
}

std::string LibraryPath(const std::string& given) {
  // dlopen takes a name with a slash as a path but looks a bare one up in the system's library
  // folders; "./" makes it a file of the current folder.
  if (given.find('/') != std::string::npos) return given;
  return "./" + given;
}

std::string AsShipped(std::string text) { return text; }

std::vector<std::string> CommandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::string DefaultLibrary() {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  // readlink writes no ending zero, so its count sets the length. /usr/bin/quillhost gives
  // /usr/bin/Quillbank.so; a failure (-1) gives an empty path and so "./Quillbank.so".
  self.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1)) + "Quillbank.so";
}

bool IsTerminal(std::FILE* f) { return isatty(fileno(f)) != 0; }
#endif

std::FILE* OpenDataFile(const std::string& path, std::string* why) {
#ifdef _WIN32
  // Sharing both ways lets the open succeed while another program has the file open for writing.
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
  // From here the descriptor owns the handle: closing the descriptor closes both, so CloseHandle
  // is right only when this call fails.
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
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting forever, so that the type
  // check below is reached. O_NOCTTY keeps a terminal device from becoming the controlling one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // After a failed fstat the mode is still zero, which matches none of the named kinds and falls
    // through to "not a regular file".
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
  // Non-blocking mode was wanted for the open alone; the reads that follow are ordinary ones.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
#endif
}

// Takes the handle over: on success fclose on the result closes it, and on failure it is closed
// here, so the caller must not close it in either case. Outside Windows the number is a file
// descriptor.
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
  // A failure also gives 0, so a caller can't tell it from an empty file. The read position isn't
  // moved.
  return fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
#endif
}

bool ColourFor(std::FILE* stream) {
  // The terminal test comes first, so redirected output gets no colour whatever the environment
  // says. An empty NO_COLOR counts as unset, and an unset TERM doesn't turn colour off.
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
  // The flag is added to the mode just read, so the console's other settings stay. A console that
  // refuses it gets plain text instead of visible escape codes.
  if (!GetConsoleMode(h, &mode) || !SetConsoleMode(h, mode | kVirtualTerminal)) return false;
#endif
  return true;
}

}  // namespace quillhost
