// explode: for each element of Tags, the list of pieces of Source that
// stand between its opening and closing tag, in text order. An element that
// is not a list of two non-empty strings (each under 128 bytes) gives an
// empty list. A piece ends at the first closing tag after its opening tag;
// the next opening tag is sought after that closing tag. With AllowUnclosed
// 0 a piece without a closing tag runs to the end of the text, otherwise it
// is dropped. No memory for the working copy: void.
#include <cstring>
#include <initializer_list>

#include "methods/args.h"
#include "methods/script.h"
#include "methods/search.h"

namespace qb {

namespace {

constexpr int32_t kTagBuffer = 128;  // a tag holds at most 127 bytes

// The values the handler holds for the element in hand; each is void when
// it holds nothing, so releasing it again is harmless.
struct Holders {
  HostValue element = kVoidValue;
  HostValue subList = kVoidValue;
  HostValue open = kVoidValue;
  HostValue close = kVoidValue;

  void ReleaseAll(IMoaMmValue* values) {
    for (HostValue* v : {&element, &subList, &open, &close}) {
      values->ReleaseValue(v);
      *v = kVoidValue;
    }
  }
};

// Copies a tag into its buffer; false when the host reports an error. The
// tag is the bytes before the first 0, at most 127 of them.
bool CopyTag(IMoaMmValue* values, const HostValue* tag, char (&buffer)[kTagBuffer], size_t* length) {
  buffer[0] = '\0';
  if (values->CopyString(tag, buffer, kTagBuffer) != kOk) return false;
  buffer[kTagBuffer - 1] = '\0';
  *length = TextLength(buffer, kTagBuffer);
  return true;
}

// Appends the pieces of one pair to subList. Each search goes on where the
// last one stopped, so one pair costs time linear in the text.
void CutPieces(const MethodContext& ctx, char* text, size_t size, const char* openTag, size_t openLength,
               const char* closeTag, size_t closeLength, bool allowUnclosed, HostValue* subList) {
  Searcher open(openTag, openLength), close(closeTag, closeLength);
  size_t at = open.Find(text, size, 0);
  while (at != kNotFound) {
    const size_t pieceStart = at + openLength;
    size_t closing = close.Find(text, size, pieceStart);
    if (closing == kNotFound) {
      if (allowUnclosed) return;
      closing = size;
    }
    // The piece is made straight from the text, cut off by a 0 put in the
    // closing position for the moment.
    const char saved = text[closing];
    text[closing] = '\0';
    HostValue piece = kVoidValue;
    ctx.values->MakeString(text + pieceStart, &piece);
    text[closing] = saved;
    ctx.lists->ListAppend(subList, &piece);
    ctx.values->ReleaseValue(&piece);
    if (closeLength >= size - closing) return;  // the closing tag reaches the end
    at = open.Find(text, size, closing + closeLength);
  }
}

}  // namespace

Result QB_CALL CZebXtra_IMoaMmXScript::explode(CallRecord* call) {
  MethodContext ctx(owner(), call);
  const bool allowUnclosed = ArgInt(ctx, 3) != 0;
  TextCopy source(ctx, 1);
  if (!source.ok()) return kOk;
  // The text is the copy up to its first 0 (its terminator, where the host
  // copied the whole string).
  char* text = source.data();
  const size_t size = TextLength(text, source.length());

  const int32_t count = ctx.lists->ListCount(ctx.Arg(2));
  ctx.lists->NewList(ctx.Result());
  Holders held;
  char openTag[kTagBuffer], closeTag[kTagBuffer];
  for (int32_t i = 1; i <= count; ++i) {
    held.ReleaseAll(ctx.values);
    // Every element gets its list in the result before it is looked at.
    ctx.lists->NewList(&held.subList);
    ctx.lists->ListAppend(ctx.Result(), &held.subList);

    ctx.lists->ListGetAt(ctx.Arg(2), i, &held.element);
    int32_t kind = kKindVoid;
    ctx.values->ValueKind(&held.element, &kind);
    if (kind != kKindList) continue;
    if (ctx.lists->ListCount(&held.element) != 2) continue;
    ctx.lists->ListGetAt(&held.element, 1, &held.open);
    ctx.lists->ListGetAt(&held.element, 2, &held.close);
    size_t openLength = 0, closeLength = 0;
    if (!CopyTag(ctx.values, &held.open, openTag, &openLength)) continue;
    if (!CopyTag(ctx.values, &held.close, closeTag, &closeLength)) continue;
    if (openLength == 0 || closeLength == 0) continue;
    CutPieces(ctx, text, size, openTag, openLength, closeTag, closeLength, allowUnclosed, &held.subList);
  }
  held.ReleaseAll(ctx.values);
  source.Free();
  return kOk;
}

}  // namespace qb
