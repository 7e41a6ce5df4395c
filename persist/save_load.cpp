// Quillbank_saveData and Quillbank_loadData: the instance's serializer
// between a script value and a data file. Neither reports why it failed: a
// save answers 1 when the file was written and 0 when not, a failed load
// leaves the result void.
#include "methods/args.h"
#include "methods/script.h"
#include "persist/serial.h"

namespace qb {
namespace {

// The borrowed name of argument 1, or null where the host gave none or
// where the name holds a 0 byte before its end: such a name would open
// only the part before that byte, another file than the one named.
const char* FileNameOf(const MethodContext& ctx, const BorrowedText& name) {
  if (!name.obtained()) return nullptr;
  const char* text = name.text();
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length == ArgLength(ctx, 1) ? text : nullptr;
}

}  // namespace

// Argument 1 names the file, argument 2 is the value. The block is given
// back before returning.
Result QB_CALL CZebXtra_IMoaMmXScript::saveData(CallRecord* call) {
  const MethodContext ctx(owner(), call);
  bool written = false;
  {
    const BorrowedText fileName(ctx, 1);
    CMMSerial* serial = ctx.instance->serializer;
    if (serial != nullptr && serial->IsReady()) {
      // A failed encoding leaves no block, so the write then fails with
      // NotReady before touching any file.
      serial->EncodeValue(ctx.Arg(2));
      written = serial->WriteDataFile(FileNameOf(ctx, fileName));
      serial->ReleaseBuffer();
    }
  }
  return ctx.values->IntToValue(written ? 1 : 0, ctx.Result());
}

// Argument 1 names the file. The result is the loaded value, or void when
// the file cannot be loaded; the block stays with the serializer until its
// next operation.
Result QB_CALL CZebXtra_IMoaMmXScript::loadData(CallRecord* call) {
  const MethodContext ctx(owner(), call);
  const BorrowedText fileName(ctx, 1);
  CMMSerial* serial = ctx.instance->serializer;
  if (serial == nullptr || !serial->IsReady()) return kOk;
  serial->ReleaseBuffer();
  serial->ReadDataFile(FileNameOf(ctx, fileName));
  serial->DecodeValue(ctx.Result());
  return kOk;
}

}  // namespace qb
