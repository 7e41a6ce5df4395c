// Trim: Source without the bytes of CharsToTrim at either end. The set is
// the bytes of CharsToTrim before its terminator (order and repeats do not
// matter; empty is the empty set); bytes of the set inside the result stay.
// Works on a private copy; no memory for it: void.
#include "methods/args.h"
#include "methods/byte_set.h"
#include "methods/script.h"
#include "methods/search.h"

namespace qb {

Result QB_CALL CZebXtra_IMoaMmXScript::Trim(CallRecord* call) {
  MethodContext ctx(owner(), call);
  const uint32_t length = ArgLength(ctx, 1);
  BorrowedText chars(ctx, 2, BorrowedText::Return::kIfObtained);
  auto* buffer = static_cast<char*>(ctx.memory->Alloc(length + 1));
  if (buffer == nullptr) return kOk;
  // Terminated before and after the copy, whatever the host copies.
  buffer[0] = '\0';
  buffer[length] = '\0';
  ctx.values->CopyString(ctx.Arg(1), buffer, static_cast<int32_t>(length + 1));
  buffer[length] = '\0';

  const ByteSet set(chars.text());
  const size_t end = TextLength(buffer, length);
  // Front first, then back down to (never before) the front.
  const size_t start = set.SkipFront(buffer, end);
  const size_t last = start + set.SkipBack(buffer + start, end - start);  // one past the last byte kept
  buffer[last] = '\0';

  ctx.values->MakeString(buffer + start, ctx.Result());
  ctx.memory->Free(buffer);
  return kOk;
}

}  // namespace qb
