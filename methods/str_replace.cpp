// strReplace: Source with every occurrence of What replaced by New, taken
// left to right without overlap (the scan goes on right behind each match,
// so touching occurrences are all replaced). Empty Source or What: void.
// The output is sized exactly by a counting pass; a result longer than a
// host string can be, or no memory for it: void, nothing kept.
#include <cstring>

#include "methods/args.h"
#include "methods/script.h"
#include "methods/search.h"

namespace qb {

namespace {
// Match positions the counting pass keeps for the writing pass; past these
// the writing pass searches again, stepping exactly as the counting pass did.
constexpr size_t kRememberedMatches = 512;
// The longest text a host string holds: its length is a signed 32-bit count.
constexpr uint64_t kLongestResult = 0x7FFFFFFF;
}  // namespace

Result QB_CALL CZebXtra_IMoaMmXScript::strReplace(CallRecord* call) {
  MethodContext ctx(owner(), call);
  const uint32_t sourceLength = ArgLength(ctx, 1);
  const uint32_t whatLength = ArgLength(ctx, 2);
  const uint32_t newLength = ArgLength(ctx, 3);
  constexpr auto kIfObtained = BorrowedText::Return::kIfObtained;
  BorrowedText source(ctx, 1, kIfObtained), what(ctx, 2, kIfObtained), replacement(ctx, 3, kIfObtained);
  auto giveBack = [&] {
    source.GiveBack();
    what.GiveBack();
    replacement.GiveBack();
  };
  // Where the host gave no text, the text is empty whatever its length said.
  const size_t ls = source.obtained() ? sourceLength : 0;
  const size_t lw = what.obtained() ? whatLength : 0;
  const size_t ln = replacement.obtained() ? newLength : 0;
  if (ls == 0 || lw == 0) return giveBack(), kOk;

  const char* src = source.text();
  Searcher searcher(what.text(), lw);
  size_t remembered[kRememberedMatches];
  uint64_t count = 0;
  for (size_t at = searcher.Find(src, ls, 0); at != kNotFound; at = searcher.Find(src, ls, at + lw)) {
    if (count < kRememberedMatches) remembered[count] = at;
    ++count;
  }
  // In 64 bits: count * lw <= ls, so the size is at least 1 and exact.
  const uint64_t resultLength = ls - count * lw + count * ln;
  if (resultLength > kLongestResult) return giveBack(), kOk;
  auto* out = static_cast<char*>(ctx.memory->Alloc(static_cast<uint32_t>(resultLength + 1)));
  if (out == nullptr) return giveBack(), kOk;

  char* o = out;
  size_t pos = 0;  // first byte of Source not yet written
  const char* repl = replacement.text();
  for (uint64_t k = 0; k < count; ++k) {
    const size_t at = k < kRememberedMatches ? remembered[k] : searcher.Find(src, ls, pos);
    std::memcpy(o, src + pos, at - pos);
    o += at - pos;
    std::memcpy(o, repl, ln);
    o += ln;
    pos = at + lw;
  }
  std::memcpy(o, src + pos, ls - pos);
  o[ls - pos] = '\0';
  ctx.values->MakeString(out, ctx.Result());
  ctx.memory->Free(out);
  giveBack();
  return kOk;
}

}  // namespace qb
