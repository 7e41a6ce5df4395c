#include "cli/dump_input.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "cli/fault_text.h"
#include "cli/platform.h"
#include "persist/serial.h"

#include "cli/win32_api.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

namespace quillhost {
namespace {

constexpr size_t kPiece = 64 * 1024;

// A file for the copy that no one else sees and that goes with the command:
// on POSIX unlinked as soon as it is made, on Windows deleted when its
// handle closes (also when the process is killed).
std::FILE* TemporaryFile(std::string* why) {
#ifdef _WIN32
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"qhd", 0, name) == 0) {
    *why = "no temporary file to hold its copy (system error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "no temporary file to hold its copy (system error " + std::to_string(GetLastError()) + ")";
    DeleteFileW(name);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "w+b");
  if (f == nullptr) {
    if (fd >= 0) _close(fd);
    else CloseHandle(h);
    *why = "no temporary file to hold its copy";
  }
  return f;
#else
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quillhost-dump-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *why = "no temporary file to hold its copy (" + std::string(std::strerror(errno)) + ")";
    return nullptr;
  }
  unlink(name.c_str());
  std::FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) {
    close(fd);
    *why = "no temporary file to hold its copy";
  }
  return f;
#endif
}

// Why writing the copy failed, from errno.
std::string CopyFailed(uint64_t copied) {
  const int error = errno;
  const std::string after = " (after " + Plural(copied, "byte", "bytes") + ")";
  if (error == EFBIG) return "its copy passes the file size limit" + after;
  if (error == ENOSPC) return "no space left on the disk for its copy" + after;
#ifdef EDQUOT
  if (error == EDQUOT) return "the disk quota is used up by its copy" + after;
#endif
  return "its copy could not be written (" + std::string(std::strerror(error)) + ")" + after;
}

}  // namespace

DumpInput OpenStandardInput(std::string* why) {
  DumpInput in;
  if (IsRegular(stdin)) {
    in.file = stdin;
    in.length = LengthOf(stdin);
    return in;
  }
#ifndef _WIN32
  // A copy past the file size limit is a failed write, not the end of the command.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::FILE* copy = TemporaryFile(why);
  if (copy == nullptr) return in;
  auto fail = [&](const std::string& reason) {
    *why = reason;
    std::fclose(copy);
    return DumpInput{};
  };
  uint8_t header[qb::kDataFileHeaderSize];
  const size_t got = std::fread(header, 1, sizeof header, stdin);
  if (std::fwrite(header, 1, got, copy) != got) return fail(CopyFailed(0));
  uint64_t total = got;
  qb::DataFileHeader h;
  std::memcpy(&h, header, sizeof h);
  // The header rule decides whether the data area is copied: dump reads
  // one only when the rule's fields give it (HeaderFields::GivesDataArea).
  if (qb::JudgeHeaderFields(header, got).GivesDataArea()) {
    std::vector<uint8_t> piece(kPiece);
    // The data area, copied.
    for (uint64_t left = h.dataSize; left > 0;) {
      const size_t n = std::fread(piece.data(), 1, static_cast<size_t>(std::min<uint64_t>(left, kPiece)), stdin);
      if (n == 0) break;
      if (std::fwrite(piece.data(), 1, n, copy) != n) return fail(CopyFailed(total));
      total += n;
      left -= n;
    }
    // What follows it, counted.
    for (size_t n; (n = std::fread(piece.data(), 1, kPiece, stdin)) > 0;) {
      total += n;
      if (total > kMostDumpInput)
        return fail("it gives more than " + Plural(kMostDumpInput, "byte", "bytes") +
                    ", where the data file its header describes ends after " +
                    Plural(qb::DataAreaEnd(h), "byte", "bytes"));
    }
  }
  if (std::ferror(stdin)) return fail("it could not be read (" + std::string(std::strerror(errno)) + ")");
  if (std::fflush(copy) != 0) return fail(CopyFailed(total));
  std::rewind(copy);
  in.file = copy;
  in.length = total;
  return in;
}

}  // namespace quillhost
