// Invoke and the two handlers that need nothing but the host: GetError and
// GetVersion. The other handlers live in a file each.
#include "methods/script.h"

#include "methods/args.h"
#include "methods/method_table.h"
#include "methods/version.h"

namespace qb {

Result CreateScriptInterface(XtraInstance* instance, /*out*/ void** object) {
  return InterfaceObject<IMoaMmXScript>::Create<CZebXtra_IMoaMmXScript>(instance, object);
}

// Calls the handler of the selector's row of the method table (the selector
// taken unsigned, so negatives are past its end) and always answers 0. No
// handler runs while the instance lacks its value or list services: the
// script then receives void.
Result QB_CALL CZebXtra_IMoaMmXScript::Invoke(CallRecord* call) {
  const XtraInstance* x = owner();
  if (call == nullptr || x->valueServices == nullptr || x->listServices == nullptr) return kOk;
  const uint32_t selector = static_cast<uint32_t>(call->selector);
  if (selector < kMethodTable.size()) kMethodTable[selector].handler.Call(*this, call);
  return kOk;
}

// A new, empty property list on every call.
Result QB_CALL CZebXtra_IMoaMmXScript::GetError(CallRecord* call) {
  return owner()->listServices->NewPropList(&call->result);
}

Result QB_CALL CZebXtra_IMoaMmXScript::GetVersion(CallRecord* call) {
  char text[64];
  FormatVersionText(text, sizeof text);
  return owner()->valueServices->MakeString(text, &call->result);
}

}  // namespace qb
