// urlDecode: Source decoded into a buffer of its length + 1 and made into
// the result string, which ends at the first 0 byte decoded ("%00", an
// invalid pair, a "%" at the end). No memory for the buffer: void.
// The decoder copies 32-byte blocks without "%" in one step (turning "+"
// into spaces) and takes blocks with escapes byte by byte.
#include "methods/url_decode.h"

#include <array>
#include <cstdint>

#include "methods/args.h"
#include "methods/script.h"

#include "methods/cpu.h"

namespace qb {
namespace {

// The value of a digit byte: '0'-'9' by value; bytes whose AND with 0x5F is
// 'A'-'F' are 10-15; everything else is 0.
consteval std::array<uint8_t, 256> MakeDigitValues() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b >= '0' && b <= '9') t[b] = static_cast<uint8_t>(b - '0');
    else if ((b & 0x5F) >= 'A' && (b & 0x5F) <= 'F') t[b] = static_cast<uint8_t>((b & 0x5F) - 0x37);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kDigitValue = MakeDigitValues();

// Decodes the one unit at *i (an escape, a plus or a plain byte) and
// advances *i past it.
inline void DecodeUnit(const unsigned char* in, size_t size, size_t* i, unsigned char* out, size_t* o) {
  const unsigned char c = in[*i];
  if (c == '%') {
    // Digits at or past the end count as 0 and are not read.
    const unsigned high = *i + 1 < size ? kDigitValue[in[*i + 1]] : 0;
    const unsigned low = *i + 2 < size ? kDigitValue[in[*i + 2]] : 0;
    out[(*o)++] = static_cast<unsigned char>(high * 16 + low);
    *i += 3;
  } else {
    out[(*o)++] = c == '+' ? ' ' : c;
    *i += 1;
  }
}

#if QB_X86
// Aligned to a cache line, so that its speed does not hang on how much code
// comes before it in the library: a shift of 16 bytes made 4 KiB texts 15%
// slower.
QB_TARGET_AVX2 __attribute__((aligned(64))) size_t DecodeAvx2(const unsigned char* in, size_t size,
                                                           unsigned char* out) {
  const __m256i percent = _mm256_set1_epi8('%');
  const __m256i plus = _mm256_set1_epi8('+');
  const __m256i space = _mm256_set1_epi8(' ');
  size_t i = 0, o = 0;
  // out never runs ahead of in, so a 32-byte store at o stays within size.
  while (i < size && size - i >= 32) {  // an escape may step past the end
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i spaced = _mm256_blendv_epi8(v, space, _mm256_cmpeq_epi8(v, plus));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, percent)) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), spaced);
      i += 32;
      o += 32;
      continue;
    }
    const size_t blockEnd = i + 32;
    if (size - blockEnd < 2) {
      while (i < blockEnd) DecodeUnit(in, size, &i, out, &o);
      continue;
    }
    // Both digits of an escape that starts in the block are in the text:
    // no bound to check, so the loop has two branches, not six (where a
    // CPU predicts only a few branches per fetch line, the loop's speed
    // then depends far less on where it lies).
    while (i < blockEnd) {
      const unsigned char c = in[i];
      if (c == '%') {
        out[o++] = static_cast<unsigned char>(kDigitValue[in[i + 1]] * 16 + kDigitValue[in[i + 2]]);
        i += 3;
      } else {
        out[o++] = c == '+' ? ' ' : c;
        i += 1;
      }
    }
  }
  while (i < size) DecodeUnit(in, size, &i, out, &o);
  return o;
}

#endif

}  // namespace

size_t UrlDecodeReference(const char* in, size_t size, char* out) {
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  auto* dst = reinterpret_cast<unsigned char*>(out);
  size_t i = 0, o = 0;
  while (i < size) DecodeUnit(src, size, &i, dst, &o);
  return o;
}

size_t UrlDecode(const char* in, size_t size, char* out) {
#if QB_X86
  if (CpuHasAvx2()) {
    return DecodeAvx2(reinterpret_cast<const unsigned char*>(in), size, reinterpret_cast<unsigned char*>(out));
  }
#endif
  return UrlDecodeReference(in, size, out);
}

Result QB_CALL CZebXtra_IMoaMmXScript::urlDecode(CallRecord* call) {
  MethodContext ctx(owner(), call);
  const uint32_t length = ArgLength(ctx, 1);
  BorrowedText source(ctx, 1);
  TextBuffer buffer(ctx, length + 1);
  if (!buffer.ok()) return kOk;
  // Where the host gave no text, the text is empty whatever its length said.
  const size_t size = source.obtained() ? length : 0;
  buffer.data()[UrlDecode(source.text(), size, buffer.data())] = '\0';
  ctx.values->MakeString(buffer.data(), ctx.Result());
  return kOk;
}

}  // namespace qb
