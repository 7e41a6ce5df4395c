// Argument access shared by every handler.
#include "methods/args.h"

namespace qb {

int32_t ArgInt(const MethodContext& ctx, int n) {
  int32_t value = 0;
  ctx.values->ValueToInt(ctx.Arg(n), &value);
  return value;
}

uint32_t ArgLength(const MethodContext& ctx, int n) {
  int32_t length = 0;
  ctx.values->StringLength(ctx.Arg(n), &length);
  return length > 0 ? static_cast<uint32_t>(length) : 0u;
}

BorrowedText::BorrowedText(const MethodContext& ctx, int n) : ctx_(ctx), value_(ctx.Arg(n)) {
  ctx.values->BorrowString(value_, &text_);
}

BorrowedText::~BorrowedText() { GiveBack(); }

void BorrowedText::GiveBack() {
  if (text_ != nullptr) ctx_.values->ReturnString(value_);
  text_ = nullptr;
}

TextCopy::TextCopy(const MethodContext& ctx, int n) : TextCopy(ctx, n, ArgLength(ctx, n)) {}

TextCopy::TextCopy(const MethodContext& ctx, int n, uint32_t length)
    : length_(length), buffer_(ctx, length + 1) {
  char* data = buffer_.data();
  if (data == nullptr) return;
  // Terminated before and after the copy, so the buffer is a text of at most
  // `length_` bytes even where the host copies nothing or reports an error.
  data[0] = '\0';
  data[length_] = '\0';
  ctx.values->CopyString(ctx.Arg(n), data, static_cast<int32_t>(length_ + 1));
  data[length_] = '\0';
}

}  // namespace qb
