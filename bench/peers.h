// The C++ peers: the best plain way to do each method's work with the
// libraries at hand, measured in the same binary and run as the plug-in.
// Each produces a fresh result, as the methods do, and never touches the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the target has: the 32-bit Windows build has neither libdeflate nor
// memmem; there the fastest CRC is zlib's and MemmemFind is
// std::string_view::find (and so are the searches inside TwoPassReplace and
// ExplodeLoop).
#ifdef _WIN32
#define QB_BENCH_LIBDEFLATE 0
#define QB_BENCH_MEMMEM 0
#else
#define QB_BENCH_LIBDEFLATE 1
#define QB_BENCH_MEMMEM 1
#endif

namespace bench {

// The implementation names of the two in benchmark names.
inline constexpr const char* kBestCrc32 = QB_BENCH_LIBDEFLATE ? "libdeflate" : "zlib";
inline constexpr const char* kMemmem = QB_BENCH_MEMMEM ? "memmem" : "sv_find";

// A result buffer from malloc, uninitialised until written; freed by the holder.
struct FreeDeleter {
  void operator()(char* p) const;
};
using Buffer = std::unique_ptr<char[], FreeDeleter>;
Buffer NewBuffer(size_t n);

uint32_t ZlibCrc32(std::string_view s);
#if QB_BENCH_LIBDEFLATE
uint32_t LibdeflateCrc32(std::string_view s);
#endif
// libdeflate's where there is one, zlib's otherwise.
uint32_t BestCrc32(std::string_view s);

// 1-based position of the first `needle` in `base`, 0 when absent.
int32_t MemmemFind(std::string_view base, std::string_view needle);
int32_t StringViewFind(std::string_view base, std::string_view needle);

// The 256-entry tables of the folding: ASCII letters and the nine Polish pairs.
const std::array<uint8_t, 256>& LowerTable();
const std::array<uint8_t, 256>& UpperTable();
// Translates `s` through `table` into a fresh buffer of s.size() + 1 bytes.
Buffer TableTranslate(std::string_view s, const std::array<uint8_t, 256>& table);

// Counts with memmem, allocates the exact output once, then copies with
// memmem again. Answers the buffer and the output length.
std::pair<Buffer, size_t> TwoPassReplace(std::string_view s, std::string_view what, std::string_view with);

// The plain decoding loop: "%XY" to a byte (a non-digit counts 0), '+' to a
// space; the output ends at the first 0 byte it would hold.
std::pair<Buffer, size_t> UrlDecodeLoop(std::string_view s);

// The bytes of `s` without the bytes of `set` at both ends, in a fresh buffer.
std::pair<Buffer, size_t> TrimLoop(std::string_view s, std::string_view set);

// For each (open, close) pair: the pieces between them, found with memmem,
// each copied into a string; an unclosed piece runs to the end when
// `allowUnclosed` is 0 and is dropped otherwise.
std::vector<std::vector<std::string>> ExplodeLoop(std::string_view s,
                                                  const std::vector<std::pair<std::string, std::string>>& tags,
                                                  bool allowUnclosed);

}  // namespace bench
