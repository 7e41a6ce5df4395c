// Invoke and the two handlers that need nothing but the host: GetError and
// GetVersion. The other handlers live in a file each.
#include "methods/script.h"

#include "methods/args.h"
#include "methods/version.h"

namespace qb {

Result CreateScriptInterface(XtraInstance* instance, /*out*/ void** object) {
  return InterfaceObject<IMoaMmXScript>::Create<CZebXtra_IMoaMmXScript>(instance, object);
}

// Picks the handler by selector (taken unsigned, so negatives are out of the
// table) and always answers 0. No handler runs while the instance lacks its
// value or list services: the script then receives void.
Result QB_CALL CZebXtra_IMoaMmXScript::Invoke(CallRecord* call) {
  const XtraInstance* x = owner();
  if (call == nullptr || x->valueServices == nullptr || x->listServices == nullptr) return kOk;
  switch (static_cast<uint32_t>(call->selector)) {
    case kSelGetError: GetError(call); break;
    case kSelGetVersion: GetVersion(call); break;
    case kSelUrlDecode: urlDecode(call); break;
    case kSelOffset: Offset(call); break;
    case kSelHash: Hash(call); break;
    case kSelTrim: Trim(call); break;
    case kSelToLower: ChangeCase(call, 1); break;
    case kSelToUpper: ChangeCase(call, 0); break;
    case kSelExplode: explode(call); break;
    case kSelStrReplace: strReplace(call); break;
    case kSelSaveData: saveData(call); break;
    case kSelLoadData: loadData(call); break;
    default: break;
  }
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
