// Trim: Source without the bytes of CharsToTrim at either end. The set is
// the bytes of CharsToTrim before its terminator (order and repeats do not
// matter; empty is the empty set); bytes of the set inside the result stay.
// Works on a private copy; no memory for it: void. The length of Source
// is asked before CharsToTrim is borrowed, the copy made after.
#include "methods/args.h"
#include "methods/byte_set.h"
#include "methods/script.h"
#include "methods/search.h"

namespace qb {

Result QB_CALL CZebXtra_IMoaMmXScript::Trim(CallRecord* call) {
  MethodContext ctx(owner(), call);
  const uint32_t length = ArgLength(ctx, 1);
  BorrowedText chars(ctx, 2);
  TextCopy source(ctx, 1, length);
  if (!source.ok()) return kOk;
  char* buffer = source.data();

  const ByteSet set(chars.text());
  // Front first, then back down to (never before) the front. The front
  // needs not the text's end: a 0 is never in the set, so the scan stops
  // at the first 0 at the latest, and the end is looked for from there.
  const size_t start = set.SkipFront(buffer, length);
  const size_t end = start + TextLength(buffer + start, length - start);
  const size_t last = start + set.SkipBack(buffer + start, end - start);  // one past the last byte kept
  buffer[last] = '\0';

  ctx.values->MakeString(buffer + start, ctx.Result());
  return kOk;
}

}  // namespace qb
