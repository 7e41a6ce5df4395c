// urlDecode: Source decoded into a buffer of its length + 1 and made into
// the result string, which ends at the first 0 byte decoded ("%00", an
// invalid pair, a "%" at the end). No memory for the buffer: void.
// The decoder copies blocks without "%" in one step (32 bytes with AVX2, 16
// with SSE2, turning "+" into spaces) and takes blocks with escapes byte by
// byte.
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
// The bytes of a block with escapes, one by one. Both digits of an escape
// that starts in the block are in the text (the caller checks): no bound to
// check, so the loop has two branches, not six (where a CPU predicts only a
// few branches per fetch line, the loop's speed then depends far less on
// where it lies).
inline void DecodeBlockBytes(const unsigned char* in, size_t blockEnd, size_t* i, unsigned char* out, size_t* o) {
  while (*i < blockEnd) {
    const unsigned char c = in[*i];
    if (c == '%') {
      out[(*o)++] = static_cast<unsigned char>(kDigitValue[in[*i + 1]] * 16 + kDigitValue[in[*i + 2]]);
      *i += 3;
    } else {
      out[(*o)++] = c == '+' ? ' ' : c;
      *i += 1;
    }
  }
}

// The block loop of both tiers: `copied` decodes the block at in + i into
// out + o when it holds no "%" and answers whether it did. out never runs
// ahead of in, so a block's store at o stays within size.
template <size_t kWidth, typename CopyBlock>
inline size_t DecodeBlocks(const unsigned char* in, size_t size, unsigned char* out, CopyBlock copied) {
  size_t i = 0, o = 0;
  while (i < size && size - i >= kWidth) {  // an escape may step past the end
    if (copied(in + i, out + o)) {
      i += kWidth;
      o += kWidth;
      continue;
    }
    const size_t blockEnd = i + kWidth;
    if (size - blockEnd < 2) {
      while (i < blockEnd) DecodeUnit(in, size, &i, out, &o);
      continue;
    }
    DecodeBlockBytes(in, blockEnd, &i, out, &o);
  }
  while (i < size) DecodeUnit(in, size, &i, out, &o);
  return o;
}

// Aligned to a cache line, so that its speed does not hang on how much code
// comes before it in the library: where the loop's branches fall across
// fetch lines changes how well a CPU predicts them.
QB_TARGET_AVX2 __attribute__((aligned(64))) size_t DecodeAvx2(const unsigned char* in, size_t size,
                                                           unsigned char* out) {
  const __m256i percent = _mm256_set1_epi8('%');
  const __m256i plus = _mm256_set1_epi8('+');
  const __m256i space = _mm256_set1_epi8(' ');
  return DecodeBlocks<32>(in, size, out, [&](const unsigned char* from, unsigned char* to) QB_TARGET_AVX2 {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, percent)) != 0) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_blendv_epi8(v, space, _mm256_cmpeq_epi8(v, plus)));
    return true;
  });
}

// The same 16 bytes a block; "+" becomes a space by adding the difference
// where it stands (SSE2 has no blend).
QB_TARGET_SSE2 QB_REALIGN __attribute__((aligned(64))) size_t DecodeSse2(const unsigned char* in, size_t size,
                                                           unsigned char* out) {
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i toSpace = _mm_set1_epi8(static_cast<char>(' ' - '+'));
  return DecodeBlocks<16>(in, size, out, [&](const unsigned char* from, unsigned char* to) QB_TARGET_SSE2 {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, percent)) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi8(v, _mm_and_si128(_mm_cmpeq_epi8(v, plus), toSpace)));
    return true;
  });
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
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  auto* dst = reinterpret_cast<unsigned char*>(out);
  if (CpuHasAvx2()) return DecodeAvx2(src, size, dst);
  if (CpuHasSse2()) return DecodeSse2(src, size, dst);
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
