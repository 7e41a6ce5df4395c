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

BorrowedText::BorrowedText(const MethodContext& ctx, int n, Return rule)
    : ctx_(ctx), value_(ctx.Arg(n)), rule_(rule) {
  ctx.values->BorrowString(value_, &text_);
}

BorrowedText::~BorrowedText() { GiveBack(); }

void BorrowedText::GiveBack() {
  if (given_) return;
  given_ = true;
  if (rule_ == Return::kAlways || text_ != nullptr) ctx_.values->ReturnString(value_);
}

TextCopy::TextCopy(const MethodContext& ctx, int n) : memory_(ctx.memory) {
  length_ = ArgLength(ctx, n);
  data_ = static_cast<char*>(memory_->Alloc(length_ + 1));
  if (data_ == nullptr) return;
  // Terminated before and after the copy, so the buffer is a text of at most
  // `length_` bytes even where the host copies nothing or reports an error.
  data_[0] = '\0';
  data_[length_] = '\0';
  ctx.values->CopyString(ctx.Arg(n), data_, static_cast<int32_t>(length_ + 1));
  data_[length_] = '\0';
}

TextCopy::~TextCopy() { Free(); }

void TextCopy::Free() {
  if (data_ != nullptr) memory_->Free(data_);
  data_ = nullptr;
}

}  // namespace qb
