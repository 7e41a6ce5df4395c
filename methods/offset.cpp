// Offset: the 1-based position of SubStr in Base at or after Start, or 0.
// Exact mode searches the borrowed texts; case-insensitive mode searches
// lower-case folded private copies (same length, so the same positions).
// Start below 1 counts as 1; a Start at or past the end finds nothing; an
// empty SubStr is found at Start itself. No memory for a copy: void.
#include <optional>

#include "methods/args.h"
#include "methods/case_fold.h"
#include "methods/script.h"
#include "methods/search.h"

namespace qb {

namespace {

int32_t Position(size_t at) { return at == kNotFound ? 0 : static_cast<int32_t>(at + 1); }

}  // namespace

Result QB_CALL CZebXtra_IMoaMmXScript::Offset(CallRecord* call) {
  MethodContext ctx(owner(), call);
  const int32_t start = ArgInt(ctx, 3);
  const int32_t caseSensitive = ArgInt(ctx, 4);
  // Start - 1 taken only for Start >= 1, so the smallest integer cannot wrap.
  const size_t from = start < 1 ? 0 : static_cast<size_t>(start) - 1;

  if (caseSensitive != 0) {
    BorrowedText sub(ctx, 1);
    BorrowedText base(ctx, 2);
    Searcher searcher(sub.text(), TextLength(sub.text(), kNotFound));
    const int32_t position = Position(FindInText(searcher, base.text(), from));
    ctx.values->IntToValue(position, ctx.Result());
    sub.GiveBack();
    base.GiveBack();
    return kOk;
  }

  std::optional<TextCopy> sub, base;
  sub.emplace(ctx, 1);
  if (!sub->ok()) return kOk;
  base.emplace(ctx, 2);
  if (!base->ok()) {
    sub->Free();
    return kOk;
  }
  // SubStr is folded whole; Base as far as the search reads it (the rest
  // of the copy is never looked at, so folding it would change nothing).
  FoldLower(sub->data(), sub->length());
  Searcher searcher(sub->data(), TextLength(sub->data(), sub->length()));
  const size_t at = FindInText(searcher, base->data(), base->length(), from, true);
  ctx.values->IntToValue(Position(at), ctx.Result());
  sub->Free();
  base->Free();
  return kOk;
}

}  // namespace qb
