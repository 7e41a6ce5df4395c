// The class table, its walk, and the five exports built on it.
#include "host/class_table.h"

#include <cstring>

#include "host/registration.h"
#include "methods/script.h"

namespace qb {

// Handed out by reference so that InterfaceObject can raise the count in Create and lower it on
// the last Release; DllCanUnloadNow reads the same number.
int32_t& LiveObjectCount() {
  static int32_t count = 0;
  return count;
}

namespace {

struct InterfaceEntry {
  const Guid* id;
  uint32_t version;
  InterfaceConstructor constructor;
};
// Row order is the order in which the host receives the interface records. DllGetClassInfo counts
// the rows on each call, so a new row needs no size changed elsewhere.
const InterfaceEntry kInterfaces[] = {
    {&kIID_IMoaRegister, kInterfaceVersion, &CreateRegisterInterface},
    {&kIID_IMoaMmXScript, kInterfaceVersion, &CreateScriptInterface},
};

// The record a class's own entry carries as its interface.
constexpr uint32_t kClassRecordInterfaceVersion = 1;

// Both counting visitors add to the same int32_t and answer kOk so that the walk reaches the end:
// one class and two interfaces give 3.
Result CountClass(const Guid*, uint32_t, int32_t, void*, void*, void* context) {
  ++*static_cast<int32_t*>(context);
  return kOk;
}
Result CountInterface(const Guid*, uint32_t, const Guid*, uint32_t, InterfaceConstructor,
                      void* context) {
  ++*static_cast<int32_t*>(context);
  return kOk;
}

// The context is the address of the caller's write position, not the position itself. Binding it
// by reference lets each visitor's advance carry over to the next visitor.
Result FillClass(const Guid* classId, uint32_t classVersion, int32_t, void*, void*, void* context) {
  auto*& at = *static_cast<ClassInfoRecord**>(context);
  *at++ = ClassInfoRecord{*classId, classVersion, kIID_IMoaUnknown, kClassRecordInterfaceVersion};
  return kOk;
}
Result FillInterface(const Guid* classId, uint32_t classVersion, const Guid* interfaceId,
                     uint32_t interfaceVersion, InterfaceConstructor, void* context) {
  auto*& at = *static_cast<ClassInfoRecord**>(context);
  *at++ = ClassInfoRecord{*classId, classVersion, *interfaceId, interfaceVersion};
  return kOk;
}

// Carries the caller's own out pointers through the walk's untyped context; they are written only
// when the class passes the filter.
struct FormRequest {
  int32_t* size;
  void** create;
  void** destroy;
};
Result GiveForm(const Guid*, uint32_t, int32_t instanceSize, void* create, void* destroy,
                void* context) {
  auto* form = static_cast<FormRequest*>(context);
  *form->size = instanceSize;
  *form->create = create;
  *form->destroy = destroy;
  return 1;  // found: ends the walk
}

struct InterfaceRequest {
  const Guid* wanted;
  InterfaceConstructor constructor;
};
// A mismatch answers kOk, which here means "keep looking". If no row matches, the request's
// constructor stays null, and DllGetInterface tests for that.
Result FindInterface(const Guid*, uint32_t, const Guid* interfaceId, uint32_t,
                     InterfaceConstructor constructor, void* context) {
  auto* request = static_cast<InterfaceRequest*>(context);
  if (*interfaceId != *request->wanted) return kOk;
  request->constructor = constructor;
  return 1;
}

}  // namespace

// A filter that names another class also ends in kOk, the same answer as a full walk. Callers
// therefore recognise a hit by a non-zero answer or by what a visitor left in the context.
Result WalkClassTable(const Guid* classFilter, ClassVisitor classVisitor,
                      InterfaceVisitor interfaceVisitor, void* context) {
  if (classFilter != nullptr && *classFilter != kCLSID_Quillbank) return kOk;
  if (classVisitor != nullptr) {
    const Result r = classVisitor(&kCLSID_Quillbank, kClassVersion, kInstanceSize,
                                  reinterpret_cast<void*>(&CreateInstance),
                                  reinterpret_cast<void*>(&DestroyInstance), context);
    if (r != kOk) return r;
  }
  if (interfaceVisitor != nullptr) {
    for (const InterfaceEntry& e : kInterfaces) {
      const Result r = interfaceVisitor(&kCLSID_Quillbank, kClassVersion, e.id, e.version,
                                        e.constructor, context);
      if (r != kOk) return r;
    }
  }
  return kOk;
}

}  // namespace qb

using namespace qb;

extern "C" QB_EXPORT Result QB_CALL DllGetClassInfo(void* memoryServices, /*out*/ void** records) {
  int32_t count = 0;
  WalkClassTable(nullptr, &CountClass, &CountInterface, &count);
  // One record more than the walk counts, for the terminator: 3 entries make 4 records of 40
  // bytes, 160 in all.
  const uint32_t bytes = static_cast<uint32_t>(count + 1) * sizeof(ClassInfoRecord);
  void* block = static_cast<IMoaMemory*>(memoryServices)->Alloc(bytes);
  *records = block;
  if (block == nullptr) return kErrOutOfMemory;
  std::memset(block, 0, bytes);  // the terminating record is all zero
  ClassInfoRecord* at = static_cast<ClassInfoRecord*>(block);
  // This walk must visit exactly what the counting walk visited, since the fill visitors check no
  // bounds. It leaves the last record untouched, still zero.
  WalkClassTable(nullptr, &FillClass, &FillInterface, &at);
  return kOk;
}

extern "C" QB_EXPORT Result QB_CALL DllGetClassForm(const Guid* classId, /*out*/ int32_t* size,
                                                    /*out*/ void** create, /*out*/ void** destroy) {
  FormRequest form{size, create, destroy};
  // The walk's answer is turned round here: GiveForm's 1 means found and becomes kOk, while a walk
  // that ran through becomes kErrNotFound. A null class id matches the class.
  return WalkClassTable(classId, &GiveForm, nullptr, &form) != kOk ? kOk : kErrNotFound;
}

extern "C" QB_EXPORT Result QB_CALL DllGetInterface(void* instance, const Guid* classId,
                                                    const Guid* interfaceId, /*out*/ void** object) {
  InterfaceRequest request{interfaceId, nullptr};
  // FindInterface dereferences the wanted identifier, so a null one skips the walk. An unknown
  // class and an unknown interface both end as kErrNoInterface.
  if (interfaceId != nullptr) WalkClassTable(classId, nullptr, &FindInterface, &request);
  if (request.constructor == nullptr) return kErrNoInterface;
  return request.constructor(static_cast<XtraInstance*>(instance), object);
}

extern "C" QB_EXPORT Result QB_CALL DllCanUnloadNow(void) {
  return LiveObjectCount() == 0 ? kOk : kErrStillInUse;
}

// Answers not found to every request and leaves the out pointer unwritten; interface objects are
// obtained through DllGetInterface.
extern "C" QB_EXPORT Result QB_CALL DllGetClassObject(const Guid*, const Guid*, void**) {
  return kErrNotFound;
}
