// Hash: the CRC-32 of Source, or of its lower-case fold when CaseSensitive
// is 0, handed to the script as a signed 32-bit integer. The exact mode
// hashes the borrowed text; the folding mode a private copy, and gives void
// when there is no memory for it.
#include <cstring>

#include "methods/args.h"
#include "methods/case_fold.h"
#include "methods/crc32.h"
#include "methods/script.h"
#include "methods/search.h"

namespace qb {

Result QB_CALL CZebXtra_IMoaMmXScript::Hash(CallRecord* call) {
  MethodContext ctx(owner(), call);
  const int32_t caseSensitive = ArgInt(ctx, 2);
  uint32_t crc = 0;
  if (caseSensitive != 0) {
    BorrowedText source(ctx, 1, BorrowedText::Return::kIfObtained);
    crc = Crc32(source.text(), std::strlen(source.text()));
    ctx.values->IntToValue(static_cast<int32_t>(crc), ctx.Result());
    return kOk;
  }
  TextCopy source(ctx, 1);
  if (!source.ok()) return kOk;
  FoldLower(source.data(), source.length());
  crc = Crc32(source.data(), TextLength(source.data(), source.length()));
  ctx.values->IntToValue(static_cast<int32_t>(crc), ctx.Result());
  return kOk;
}

}  // namespace qb
