// strReplace: Source with every occurrence of What replaced by New, taken
// left to right without overlap (the scan goes on right behind each match,
// so touching occurrences are all replaced). Empty Source or What: void.
// The output is sized exactly by a counting pass; a result longer than a
// host string can be, or no memory for it: void, nothing kept.
#include <cstring>

#include "methods/args.h"
#include "methods/cpu.h"
#include "methods/script.h"
#include "methods/search.h"

namespace qb {

namespace {
// Match positions the counting pass keeps for the writing pass; past these
// the writing pass searches again, stepping exactly as the counting pass did.
constexpr size_t kRememberedMatches = 512;
// The longest text a host string holds: its length is a signed 32-bit count.
constexpr uint64_t kLongestResult = 0x7FFFFFFF;
// Pieces up to this long are copied as one fixed-size block.
constexpr ptrdiff_t kShortPiece = 32;

// What the writing pass reads: Source, What's length, New, and where the
// counting pass found the matches. Counts and lengths in size_t: the
// matches never outnumber Source's bytes, and the result is checked to fit
// a host string before the pass, so 64-bit counters (a pair of registers
// each on 32-bit x86, which has few) would buy nothing.
struct Matches {
  const char* src;
  size_t ls, lw;
  const char* repl;
  size_t ln;
  size_t count;
  bool single;  // a one-byte What, whose places a block scan gives
  const size_t* remembered;
  Searcher* searcher;
};

// The writing pass: the pieces of Source between the matches, each match
// replaced by New, then the rest and the terminator; out holds
// resultLength + 1 bytes. Short pieces are copied as one 32-byte block where
// source and output both have the room; the bytes past a piece are
// overwritten by the next. One loop for each way of finding the places
// (kSingle: the block scan), so a step tests neither.
template <bool kSingle>
__attribute__((always_inline)) inline void WritePiecesBy(const Matches& m, char* out, size_t resultLength) {
  const char* src = m.src;
  const size_t ls = m.ls, lw = m.lw, ln = m.ln;
  const char* outEnd = out + resultLength + 1;
  char replBlock[kShortPiece] = {};
  const bool shortRepl = ln <= kShortPiece;
  if (shortRepl) std::memcpy(replBlock, m.repl, ln);
  ByteMatches places(src, ls, m.searcher->needle()[0]);
  char* o = out;
  size_t pos = 0;  // first byte of Source not yet written
  for (size_t k = 0; k < m.count; ++k) {
    const size_t at = kSingle ? places.Next()
                      : k < kRememberedMatches ? m.remembered[k]
                                               : m.searcher->Find(src, ls, pos);
    const size_t piece = at - pos;
    if (piece <= kShortPiece && ls - pos >= kShortPiece && outEnd - o >= 2 * kShortPiece) {
      std::memcpy(o, src + pos, kShortPiece);
    } else {
      std::memcpy(o, src + pos, piece);
    }
    o += piece;
    if (shortRepl && outEnd - o >= kShortPiece) {
      std::memcpy(o, replBlock, kShortPiece);
    } else {
      std::memcpy(o, m.repl, ln);
    }
    o += ln;
    pos = at + lw;
  }
  std::memcpy(o, src + pos, ls - pos);
  o[ls - pos] = '\0';
}

__attribute__((always_inline)) inline void WritePieces(const Matches& m, char* out, size_t resultLength) {
  if (m.single) {
    WritePiecesBy<true>(m, out, resultLength);
  } else {
    WritePiecesBy<false>(m, out, resultLength);
  }
}

void WritePiecesPlain(const Matches& m, char* out, size_t resultLength) { WritePieces(m, out, resultLength); }

#if defined(__i386__)
// The same for CPUs with SSE2, which the 32-bit base instruction set lacks:
// each fixed-size copy is then two 16-byte moves, not eight 4-byte ones.
QB_TARGET_SSE2 QB_REALIGN void WritePiecesSse2(const Matches& m, char* out, size_t resultLength) {
  WritePieces(m, out, resultLength);
}
#endif
}  // namespace

Result QB_CALL CZebXtra_IMoaMmXScript::strReplace(CallRecord* call) {
  MethodContext ctx(owner(), call);
  const uint32_t sourceLength = ArgLength(ctx, 1);
  const uint32_t whatLength = ArgLength(ctx, 2);
  const uint32_t newLength = ArgLength(ctx, 3);
  BorrowedText source(ctx, 1), what(ctx, 2), replacement(ctx, 3);
  auto giveBack = [&] {
    source.GiveBack();
    what.GiveBack();
    replacement.GiveBack();
  };
  // Where the host gave no text, the text is empty whatever its length said.
  const size_t ls = source.obtained() ? sourceLength : 0;
  const size_t lw = what.obtained() ? whatLength : 0;
  const size_t ln = replacement.obtained() ? newLength : 0;
  if (ls == 0 || lw == 0) {
    giveBack();
    return kOk;
  }

  const char* src = source.text();
  const char* repl = replacement.text();
  // One byte to replace is found by a block scan, longer texts by the
  // searcher; both give the places of the one left-to-right scan.
  const bool single = lw == 1;
  Searcher searcher(what.text(), lw);
  size_t remembered[kRememberedMatches];
  size_t count = 0;  // at most ls
  if (single) {
    count = CountByte(src, ls, what.text()[0]);
  } else {
    for (size_t at = searcher.Find(src, ls, 0); at != kNotFound; at = searcher.Find(src, ls, at + lw)) {
      if (count < kRememberedMatches) remembered[count] = at;
      ++count;
    }
  }
  // In 64 bits: count * lw <= ls, so the size is at least 1 and exact.
  const uint64_t longResult = ls - uint64_t{count} * lw + uint64_t{count} * ln;
  if (longResult > kLongestResult) {
    giveBack();
    return kOk;
  }
  const auto resultLength = static_cast<size_t>(longResult);
  TextBuffer out(ctx, static_cast<uint32_t>(resultLength + 1));
  if (!out.ok()) {
    giveBack();
    return kOk;
  }

  const Matches matches{src, ls, lw, repl, ln, count, single, remembered, &searcher};
#if defined(__i386__)
  static const bool sse2 = CpuHasSse2();
  if (sse2) {
    WritePiecesSse2(matches, out.data(), resultLength);
  } else {
    WritePiecesPlain(matches, out.data(), resultLength);
  }
#else
  WritePiecesPlain(matches, out.data(), resultLength);
#endif
  ctx.values->MakeString(out.data(), ctx.Result());
  out.Free();
  giveBack();
  return kOk;
}

}  // namespace qb
