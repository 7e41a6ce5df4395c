// Hash: the CRC-32 of Source, or of its lower-case fold when CaseSensitive
// is 0, handed to the script as a signed 32-bit integer. The exact mode
// hashes the borrowed text; the folding mode a private copy, and gives void
// when there is no memory for it.

#include "methods/args.h"
#include "methods/case_fold.h"
#include "methods/crc32.h"
#include "methods/script.h"
#include "methods/search.h"

namespace qb {

namespace {

// Bytes measured and hashed at a time, so that each byte is fetched from
// memory once: the text's end is found as the hash goes.
constexpr size_t kHashBlock = size_t{64} << 10;

// The CRC-32 of a 0-terminated text read no further than `limit` bytes.
uint32_t HashText(const char* text, size_t limit) {
  uint32_t crc = 0;
  for (size_t done = 0;;) {
    const size_t want = limit - done < kHashBlock ? limit - done : kHashBlock;
    const size_t got = TextLength(text + done, want);
    crc = Crc32(text + done, got, crc);
    done += got;
    if (got < want || done == limit) return crc;
  }
}

}  // namespace

Result QB_CALL CZebXtra_IMoaMmXScript::Hash(CallRecord* call) {
  MethodContext ctx(owner(), call);
  const int32_t caseSensitive = ArgInt(ctx, 2);
  if (caseSensitive != 0) {
    BorrowedText source(ctx, 1);
    const uint32_t crc = HashText(source.text(), static_cast<size_t>(-1));
    ctx.values->IntToValue(static_cast<int32_t>(crc), ctx.Result());
    return kOk;
  }
  TextCopy source(ctx, 1);
  if (!source.ok()) return kOk;
  // Folded as it is hashed (the copy may be folded in place on the way).
  size_t length = 0;
  const uint32_t crc = FoldLowerTextCrc32(source.data(), source.length(), &length);
  ctx.values->IntToValue(static_cast<int32_t>(crc), ctx.Result());
  return kOk;
}

}  // namespace qb
