// The C++ peers of the benchmark (see peers.h).
#include "bench/peers.h"

#if QB_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace bench {

void FreeDeleter::operator()(char* p) const { std::free(p); }

// Never asks malloc for 0 bytes, for which it may return null. The memory must go back through
// free, as FreeDeleter does, not through delete.
Buffer NewBuffer(size_t n) { return Buffer(static_cast<char*>(std::malloc(n == 0 ? 1 : n))); }

uint32_t ZlibCrc32(std::string_view s) {
  // zlib takes a 32-bit length (uInt); feed it in slices.
  uLong crc = crc32(0L, Z_NULL, 0);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t left = s.size();
  while (left > 0) {
    // Each slice holds at most 1 GiB, which fits uInt. Passing the previous result back in makes
    // the slices count as one text: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    uInt n = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = crc32(crc, p, n);
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(crc);
}

#if QB_BENCH_LIBDEFLATE
// The length is a size_t here, so no slicing is needed; 0 is the starting value.
uint32_t LibdeflateCrc32(std::string_view s) { return libdeflate_crc32(0, s.data(), s.size()); }
uint32_t BestCrc32(std::string_view s) { return LibdeflateCrc32(s); }
#else
uint32_t BestCrc32(std::string_view s) { return ZlibCrc32(s); }
#endif

#if !QB_BENCH_MEMMEM
namespace {
// Stands in where the build has no memmem of its own, with the same arguments and result, so the
// callers below are the same either way.
const void* memmem(const void* haystack, size_t size, const void* needle, size_t length) {
  const std::string_view h(static_cast<const char*>(haystack), size);
  const size_t at = h.find(std::string_view(static_cast<const char*>(needle), length));
  return at == std::string_view::npos ? nullptr : h.data() + at;
}
}  // namespace
#endif

int32_t MemmemFind(std::string_view base, std::string_view needle) {
  const void* at = memmem(base.data(), base.size(), needle.data(), needle.size());
  // Turns the pointer into a 1-based position, leaving 0 free to mean "not found"; a match at the
  // first byte gives 1. The position must fit in an int32_t.
  return at == nullptr ? 0 : static_cast<int32_t>(static_cast<const char*>(at) - base.data() + 1);
}

int32_t StringViewFind(std::string_view base, std::string_view needle) {
  size_t at = base.find(needle);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

namespace {
// The two arrays run in parallel: entry i of one is the other case of entry i in the other, so
// they must be changed together.
constexpr uint8_t kPolishUpper[9] = {0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0xAF, 0x8F};
constexpr uint8_t kPolishLower[9] = {0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C, 0xBF, 0x9F};

// Starts from the identity, so a byte without a case pair maps to itself. Then only one direction
// is filled in: the lower table changes 'A' (0x41) to 0x61 and leaves 'a' alone, and the upper
// table does the reverse.
constexpr std::array<uint8_t, 256> MakeFoldTable(bool lower) {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
  for (int b = 'A'; b <= 'Z'; ++b) {
    if (lower) t[b] = static_cast<uint8_t>(b + 0x20);
    else t[b + 0x20] = static_cast<uint8_t>(b);
  }
  for (int i = 0; i < 9; ++i) {
    if (lower) t[kPolishUpper[i]] = kPolishLower[i];
    else t[kPolishLower[i]] = kPolishUpper[i];
  }
  return t;
}
constexpr std::array<uint8_t, 256> kLowerTable = MakeFoldTable(true);
constexpr std::array<uint8_t, 256> kUpperTable = MakeFoldTable(false);
}  // namespace

const std::array<uint8_t, 256>& LowerTable() { return kLowerTable; }
const std::array<uint8_t, 256>& UpperTable() { return kUpperTable; }

// Four bytes looked up a step and stored as one word: the fastest form of
// a 256-entry table measured here. The byte loop `o[i] = table[in[i]]`
// runs at about 0.6x of it natively, where GCC at -O3 builds vectors of it
// out of single-byte loads and inserts.
Buffer TableTranslate(std::string_view s, const std::array<uint8_t, 256>& table) {
  // One byte more than the text, for the closing 0.
  Buffer out = NewBuffer(s.size() + 1);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(s.data());
  uint8_t* o = reinterpret_cast<uint8_t*>(out.get());
  const uint8_t* t = table.data();
  const size_t n = s.size();
  size_t i = 0;
  // i never passes n, so the unsigned difference cannot wrap around.
  for (; n - i >= 4; i += 4) {
    uint32_t w;
    // memcpy allows any alignment. Each looked-up byte returns to the bit position it came from,
    // so the result does not depend on the machine's byte order.
    std::memcpy(&w, in + i, 4);
    const uint32_t r = uint32_t{t[w & 0xFF]} | uint32_t{t[(w >> 8) & 0xFF]} << 8 |
                       uint32_t{t[(w >> 16) & 0xFF]} << 16 | uint32_t{t[w >> 24]} << 24;
    std::memcpy(o + i, &r, 4);
  }
  for (; i < n; ++i) o[i] = t[in[i]];
  o[n] = 0;
  return out;
}

// The first pass counts the matches so that the second can write into a buffer of the exact size.
// Both go left to right without overlaps and must find the same matches. `what` must not be empty,
// since each step moves on by its length.
std::pair<Buffer, size_t> TwoPassReplace(std::string_view s, std::string_view what, std::string_view with) {
  const char* end = s.data() + s.size();
  size_t count = 0;
  for (const char* p = s.data();;) {
    const char* at = static_cast<const char*>(memmem(p, end - p, what.data(), what.size()));
    if (at == nullptr) break;
    ++count;
    p = at + what.size();
  }
  // Replacing the one space of "a b" by "%20" gives 3 + 3 - 1 = 5.
  size_t outSize = s.size() + count * with.size() - count * what.size();
  Buffer out = NewBuffer(outSize + 1);
  char* o = out.get();
  for (const char* p = s.data();;) {
    // Once every counted match is used up, the rest is copied without searching it again.
    const char* at = count == 0 ? nullptr : static_cast<const char*>(memmem(p, end - p, what.data(), what.size()));
    if (at == nullptr) {
      std::memcpy(o, p, end - p);
      o += end - p;
      break;
    }
    --count;
    std::memcpy(o, p, at - p);
    o += at - p;
    std::memcpy(o, with.data(), with.size());
    o += with.size();
    p = at + what.size();
  }
  *o = 0;
  return {std::move(out), outSize};
}

namespace {
// Digits are tested first because the mask would change them. It folds lower case into upper: 'a'
// is 0x61, becomes 0x41, and less 0x37 gives 10.
inline unsigned HexValue(unsigned char d) {
  if (d >= '0' && d <= '9') return d - '0';
  unsigned u = d & 0x5F;
  if (u >= 'A' && u <= 'F') return u - 0x37;
  return 0;
}
}  // namespace

std::pair<Buffer, size_t> UrlDecodeLoop(std::string_view s) {
  // Decoding never lengthens the text, so the input size plus the closing 0 is enough.
  Buffer out = NewBuffer(s.size() + 1);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  char* o = out.get();
  size_t i = 0;
  while (i < n) {
    unsigned char c = in[i];
    if (c == '%') {
      // Digits missing at the end of the text count as 0: a final "%4" decodes to 0x40, while a
      // lone final '%' gives 0 and ends the output.
      unsigned hi = i + 1 < n ? HexValue(in[i + 1]) : 0;
      unsigned lo = i + 2 < n ? HexValue(in[i + 2]) : 0;
      unsigned char v = static_cast<unsigned char>(hi * 16 + lo);
      if (v == 0) break;  // the text ends at a decoded 0 byte
      *o++ = static_cast<char>(v);
      i += 3;
    } else {
      *o++ = c == '+' ? ' ' : static_cast<char>(c);
      ++i;
    }
  }
  *o = 0;
  return {std::move(out), static_cast<size_t>(o - out.get())};
}

std::pair<Buffer, size_t> TrimLoop(std::string_view s, std::string_view set) {
  // A table makes the test for each byte one lookup, however many bytes the set has.
  bool inSet[256] = {};
  for (unsigned char c : set) inSet[c] = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t begin = 0, end = s.size();
  while (begin < end && inSet[p[begin]]) ++begin;
  while (end > begin && inSet[p[end - 1]]) --end;
  // If every byte is in the set, begin meets end and the result is an empty text with its closing
  // 0.
  Buffer out = NewBuffer(end - begin + 1);
  std::memcpy(out.get(), s.data() + begin, end - begin);
  out[end - begin] = 0;
  return {std::move(out), end - begin};
}

std::vector<std::vector<std::string>> ExplodeLoop(std::string_view s,
                                                  const std::vector<std::pair<std::string, std::string>>& tags,
                                                  bool allowUnclosed) {
  // One list for each tag pair, in the order of `tags`; a pair that is skipped or never found
  // keeps an empty list.
  std::vector<std::vector<std::string>> result(tags.size());
  const char* end = s.data() + s.size();
  auto find = [end](const char* from, const std::string& tag) {
    return static_cast<const char*>(memmem(from, end - from, tag.data(), tag.size()));
  };
  for (size_t t = 0; t < tags.size(); ++t) {
    const std::string& open = tags[t].first;
    const std::string& close = tags[t].second;
    if (open.empty() || close.empty()) continue;
    // Each pair scans the whole text from the start, so a piece lying inside another pair's piece
    // is found as well.
    const char* at = find(s.data(), open);
    while (at != nullptr) {
      const char* piece = at + open.size();
      // The first closing tag ends the piece, with no regard to nesting: "<p>a<p>b</p>" yields
      // "a<p>b".
      const char* stop = find(piece, close);
      if (stop == nullptr) {
        if (allowUnclosed) break;
        stop = end;
      }
      // Copies the text between the tags, without the tags; "<p></p>" adds an empty string.
      result[t].emplace_back(piece, stop - piece);
      const char* after = stop + close.size();
      if (after >= end) break;
      at = find(after, open);
    }
  }
  return result;
}

}  // namespace bench
