// CreateInstance and DestroyInstance: the instance's own service references
// and its serializer. Refused services leave their field null.
#include "host/instance.h"

#include <new>

#include "persist/serial.h"

namespace qb {

extern "C" Result QB_CALL CreateInstance(void* instance) {
  auto* x = static_cast<XtraInstance*>(instance);
  // Cleared before anything is asked for, because a refused service leaves its field as it is and
  // DestroyInstance decides by null what to release.
  x->valueServices = nullptr;
  x->listServices = nullptr;
  x->serializer = nullptr;
  void* object = nullptr;
  if (x->callback->QueryInterface(&kIID_ValueServices, &object) == kOk)
    x->valueServices = static_cast<IMoaMmValue*>(object);
  object = nullptr;
  if (x->callback->QueryInterface(&kIID_ListServices, &object) == kOk)
    x->listServices = static_cast<IMoaMmList*>(object);
  // With nothrow, a failed allocation leaves the serializer null instead of throwing, and the
  // instance is still reported as created.
  x->serializer = new (std::nothrow) CMMSerial(x->callback);
  return kOk;
}

extern "C" void QB_CALL DestroyInstance(void* instance) {
  auto* x = static_cast<XtraInstance*>(instance);
  if (x->listServices != nullptr) x->listServices->Release();
  if (x->valueServices != nullptr) x->valueServices->Release();
  delete x->serializer;
  // Clearing the fields is what makes a second call harmless: the null tests skip both releases,
  // and deleting null does nothing.
  x->valueServices = nullptr;
  x->listServices = nullptr;
  x->serializer = nullptr;
}

}  // namespace qb
