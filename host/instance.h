// The per-instance record the host allocates (56 bytes in the 32-bit build):
// the host's header, then the plug-in's service references and serializer.
// CreateInstance and DestroyInstance are the host's callbacks for it.
#pragma once

#include "host/moa.h"

namespace qb {

class CMMSerial;

struct XtraInstance {
  // Host header: never written by the plug-in; only these three are read.
  const void* hostTable;       // the instance's own QueryInterface/AddRef/Release table
  int32_t hostReserved0;
  IMoaCallback* callback;      // QueryInterface on it yields the host services
  IMoaMemory* memory;          // the host allocator
  int32_t hostReserved1[2];
  // Plug-in fields: null until CreateInstance sets them.
  IMoaMmValue* valueServices;
  IMoaMmList* listServices;
  CMMSerial* serializer;
  int32_t reserved[5];         // rest of the record the host allocates
};
static_assert(offsetof(XtraInstance, callback) == 2 * sizeof(void*));
#if QB_BUILD_WIN32
static_assert(sizeof(XtraInstance) == 56, "instance record is 56 bytes");
static_assert(offsetof(XtraInstance, callback) == 8);
static_assert(offsetof(XtraInstance, memory) == 12);
static_assert(offsetof(XtraInstance, valueServices) == 24);
static_assert(offsetof(XtraInstance, listServices) == 28);
static_assert(offsetof(XtraInstance, serializer) == 32);
#endif

// The instance as the host object it is: its table sits at offset 0.
inline IMoaUnknown* AsUnknown(XtraInstance* x) { return reinterpret_cast<IMoaUnknown*>(x); }

extern "C" {
// Obtains the value and list services and creates the serializer. Always 0.
Result QB_CALL CreateInstance(void* instance);
// Releases the services and deletes the serializer; safe to call twice.
void QB_CALL DestroyInstance(void* instance);
}

}  // namespace qb
