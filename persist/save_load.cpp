// Quillbank_saveData and Quillbank_loadData: the instance's serializer
// between a script value and a data file. Neither reports why it failed: a
// save answers 1 when the file was written and 0 when not, a failed load
// leaves the result void.
#include "methods/args.h"
#include "methods/script.h"
#include "persist/serial.h"

namespace qb {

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
      written = serial->WriteDataFile(fileName.obtained() ? fileName.text() : nullptr);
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
  serial->ReadDataFile(fileName.obtained() ? fileName.text() : nullptr);
  serial->DecodeValue(ctx.Result());
  return kOk;
}

}  // namespace qb
