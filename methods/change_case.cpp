// toLower and toUpper: a private copy of Source, folded in place, made into
// the result string. No memory for the copy: void, nothing else asked.
#include "methods/args.h"
#include "methods/case_fold.h"
#include "methods/script.h"

namespace qb {

Result QB_CALL CZebXtra_IMoaMmXScript::ChangeCase(CallRecord* call, int32_t toLower) {
  MethodContext ctx(owner(), call);
  TextCopy source(ctx, 1);
  if (!source.ok()) return kOk;
  if (toLower) FoldLower(source.data(), source.length());
  else FoldUpper(source.data(), source.length());
  ctx.values->MakeString(source.data(), ctx.Result());
  return kOk;
}

}  // namespace qb
