// urlDecode: Source decoded into a buffer of its length + 1 and made into
// the result string, which ends at the first 0 byte decoded ("%00", an
// invalid pair, a "%" at the end). No memory for the buffer: void.
// The decoder copies blocks without "%" in one step (32 bytes with AVX2, 16
// with SSE2 and SSSE3, turning "+" into spaces) and takes blocks with
// escapes byte by byte.
#include "methods/url_decode.h"

#include <cstdint>

#include "methods/args.h"
#include "methods/cpu.h"
#include "methods/kernels.h"
#include "methods/script.h"
#include "methods/vector_ops.h"

namespace qb {
namespace {

// The value of a digit byte: '0'-'9' by value; bytes whose AND with 0x5F is
// 'A'-'F' are 10-15; everything else is 0.
// A plain array: the vector paths' loops read it (methods/cpu.h).
struct DigitValues {
  uint8_t of[256];
};
consteval DigitValues MakeDigitValues() {
  DigitValues d{};
  uint8_t* t = d.of;
  for (int b = 0; b < 256; ++b) {
    if (b >= '0' && b <= '9') t[b] = static_cast<uint8_t>(b - '0');
    else if ((b & 0x5F) >= 'A' && (b & 0x5F) <= 'F') t[b] = static_cast<uint8_t>((b & 0x5F) - 0x37);
  }
  return d;
}
constexpr DigitValues kDigits = MakeDigitValues();
constexpr const uint8_t* kDigitValue = kDigits.of;

// Decodes the one unit at *i (an escape, a plus or a plain byte) and
// advances *i past it.
QB_INLINE void DecodeUnit(const unsigned char* in, size_t size, size_t* i, unsigned char* out, size_t* o) {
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
QB_INLINE void DecodeBlockBytes(const unsigned char* in, size_t blockEnd, size_t* i, unsigned char* out, size_t* o) {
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

QB_BEGIN_AVX2
namespace decode_avx2 {
using namespace ::qb::avx2;
constexpr CpuTier kTier = CpuTier::kAvx2;
#include "methods/url_decode_vector.inc"
}  // namespace decode_avx2
QB_END_TARGET

QB_BEGIN_SSE2
namespace decode_sse2 {
using namespace ::qb::sse2;
constexpr CpuTier kTier = CpuTier::kSse2;
#include "methods/url_decode_vector.inc"
}  // namespace decode_sse2
QB_END_TARGET
#endif

// Out of line: the plain tier and the reference share it.
__attribute__((noinline)) size_t DecodePlain(const unsigned char* in, size_t size, unsigned char* out) {
  size_t i = 0, o = 0;
  while (i < size) DecodeUnit(in, size, &i, out, &o);
  return o;
}

size_t DecodePlainTier(const unsigned char* in, size_t size, unsigned char* out) {
  kernel_paths::Took(Kernel::kUrlDecode, CpuTier::kPlain);
  return DecodePlain(in, size, out);
}

}  // namespace

// SSSE3 adds nothing the block test needs: that tier decodes as SSE2 does.
size_t (*kernel_paths::UrlDecode(CpuTier tier))(const unsigned char*, size_t, unsigned char*) {
#if QB_X86
  if (tier == CpuTier::kAvx2) return decode_avx2::Decode;
  if (tier >= CpuTier::kSse2) return decode_sse2::Decode;
#endif
  (void)tier;
  return DecodePlainTier;
}

size_t UrlDecodeReference(const char* in, size_t size, char* out) {
  return DecodePlain(reinterpret_cast<const unsigned char*>(in), size, reinterpret_cast<unsigned char*>(out));
}

size_t UrlDecode(const char* in, size_t size, char* out) {
  return Kernels().urlDecode(reinterpret_cast<const unsigned char*>(in), size, reinterpret_cast<unsigned char*>(out));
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
