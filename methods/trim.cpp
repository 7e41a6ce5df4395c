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
  // Front first, then back down to (never before) the front. Neither scan
  // needs the text's end first: a 0 is never in the set, so the front scan
  // stops at the first 0 at the latest, and the back scan from the buffer's
  // end stops past the last 0. The end is then looked for only in what is
  // left between them; where one lies there, the back scan starts again
  // from it.
  const size_t start = set.SkipFront(buffer, length);
  size_t last = start + set.SkipBack(buffer + start, length - start);  // one past the last byte kept
  const size_t end = start + TextLength(buffer + start, last - start);
  if (end < last) last = start + set.SkipBack(buffer + start, end - start);
  buffer[last] = '\0';

  ctx.values->MakeString(buffer + start, ctx.Result());
  return kOk;
}

}  // namespace qb
