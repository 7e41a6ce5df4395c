// How handlers read their arguments and reach the host services: integers,
// borrowed texts and private copies, each given back on every path.
// Where the host gives no text, a handler sees an empty one.
#pragma once

#include "host/instance.h"

namespace qb {

// The services a handler works with, taken from its object's instance.
struct MethodContext {
  XtraInstance* instance;
  IMoaMmValue* values;
  IMoaMmList* lists;
  IMoaMemory* memory;
  CallRecord* call;

  MethodContext(XtraInstance* x, CallRecord* c)
      : instance(x), values(x->valueServices), lists(x->listServices), memory(x->memory), call(c) {}

  // Argument n, counted from 1.
  const HostValue* Arg(int n) const { return &call->args[n - 1]; }
  HostValue* Result() const { return &call->result; }
};

// Argument n read with ValueToInt; 0 where the host does not convert it.
int32_t ArgInt(const MethodContext& ctx, int n);

// StringLength of argument n: 0 where the host reports an error or a
// negative length.
uint32_t ArgLength(const MethodContext& ctx, int n);

// A text only read: BorrowString now, and ReturnString when destroyed, but
// only when the host gave a text: returning what was never borrowed would
// unbalance the host's count of borrows.
class BorrowedText {
 public:
  BorrowedText(const MethodContext& ctx, int n);
  ~BorrowedText();
  BorrowedText(const BorrowedText&) = delete;
  BorrowedText& operator=(const BorrowedText&) = delete;

  // The borrowed text, or "" where the host gave none.
  const char* text() const { return text_ != nullptr ? text_ : ""; }
  bool obtained() const { return text_ != nullptr; }

  // Gives the text back now, for handlers that return several texts in a
  // fixed order; the destructor then does nothing.
  void GiveBack();

 private:
  const MethodContext& ctx_;
  const HostValue* value_;
  const char* text_ = nullptr;
};

// A working buffer of `size` bytes from the instance's memory services,
// freed when destroyed. ok() is false when Alloc gave no memory.
class TextBuffer {
 public:
  TextBuffer(const MethodContext& ctx, uint32_t size)
      : memory_(ctx.memory), data_(static_cast<char*>(memory_->Alloc(size))) {}
  ~TextBuffer() { Free(); }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  bool ok() const { return data_ != nullptr; }
  char* data() const { return data_; }

  // Frees the buffer now, for handlers that free several in a fixed order.
  void Free() {
    if (data_ != nullptr) memory_->Free(data_);
    data_ = nullptr;
  }

 private:
  IMoaMemory* memory_;
  char* data_;
};

// A private copy of argument n: StringLength, Alloc(length + 1), CopyString.
// The buffer ends in a 0 byte at `length` whatever CopyString did. ok() is
// false when Alloc gave no memory; the buffer is freed when the copy is
// destroyed.
class TextCopy {
 public:
  TextCopy(const MethodContext& ctx, int n);
  // The same for a handler that asked ArgLength itself, earlier, and gives
  // its answer: its steps put other calls between that and the Alloc.
  TextCopy(const MethodContext& ctx, int n, uint32_t length);

  bool ok() const { return buffer_.ok(); }
  char* data() const { return buffer_.data(); }
  uint32_t length() const { return length_; }

  // Frees the buffer now, for handlers that free several in a fixed order.
  void Free() { buffer_.Free(); }

 private:
  uint32_t length_;
  TextBuffer buffer_;
};

}  // namespace qb
