// The scripting interface object: Invoke and the handlers it dispatches to.
// Slots 0-3 are what the host calls; slots 4-14 are reached only by Invoke,
// through the object's own table, by way of the method table
// (methods/method_table.h). Each handler lives in a file of its own.
#pragma once

#include "host/interface_object.h"

namespace qb {

class CZebXtra_IMoaMmXScript : public InterfaceObject<IMoaMmXScript> {
 public:
  using InterfaceObject::InterfaceObject;

  Result QB_CALL Invoke(CallRecord* call) override;        // 3
  virtual Result QB_CALL GetError(CallRecord* call);       // 4
  virtual Result QB_CALL GetVersion(CallRecord* call);     // 5
  virtual Result QB_CALL urlDecode(CallRecord* call);      // 6
  virtual Result QB_CALL Offset(CallRecord* call);         // 7
  virtual Result QB_CALL Hash(CallRecord* call);           // 8
  virtual Result QB_CALL Trim(CallRecord* call);           // 9
  virtual Result QB_CALL ChangeCase(CallRecord* call, int32_t toLower);  // 10
  virtual Result QB_CALL explode(CallRecord* call);        // 11
  virtual Result QB_CALL strReplace(CallRecord* call);     // 12
  virtual Result QB_CALL saveData(CallRecord* call);       // 13
  virtual Result QB_CALL loadData(CallRecord* call);       // 14
};

// The interface constructor of the class table.
Result CreateScriptInterface(XtraInstance* instance, /*out*/ void** object);

}  // namespace qb
