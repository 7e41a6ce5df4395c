// The module's one class and its two interfaces, the walk over them, and the
// five exports through which the host learns what the module offers.
#pragma once

#include "host/instance.h"

#if defined(_WIN32)
#define QB_EXPORT
#else
#define QB_EXPORT __attribute__((visibility("default")))
#endif

namespace qb {

// The module's class identifier, used wherever the module names its class.
inline constexpr Guid kCLSID_Quillbank = ParseGuid("{7A1C3E52-5B0D-4F8E-9C21-3D6B8A4F0E17}");
inline constexpr uint32_t kClassVersion = 0x01000001;
inline constexpr uint32_t kInterfaceVersion = 0x01000001;

using InterfaceConstructor = Result (*)(XtraInstance* instance, /*out*/ void** object);
using ClassVisitor = Result (*)(const Guid* classId, uint32_t classVersion, int32_t instanceSize,
                                void* create, void* destroy, void* context);
using InterfaceVisitor = Result (*)(const Guid* classId, uint32_t classVersion,
                                    const Guid* interfaceId, uint32_t interfaceVersion,
                                    InterfaceConstructor constructor, void* context);

// Visits the class (when it passes the filter, null for any) and then its
// interfaces in table order; a visitor's non-zero answer ends the walk and
// becomes its result.
Result WalkClassTable(const Guid* classFilter, ClassVisitor classVisitor,
                      InterfaceVisitor interfaceVisitor, void* context);

// The instance size the host allocates.
inline constexpr int32_t kInstanceSize = static_cast<int32_t>(sizeof(XtraInstance));

}  // namespace qb

extern "C" {
QB_EXPORT qb::Result QB_CALL DllGetClassInfo(void* memoryServices, /*out*/ void** records);
QB_EXPORT qb::Result QB_CALL DllGetClassForm(const qb::Guid* classId, /*out*/ int32_t* size,
                                             /*out*/ void** create, /*out*/ void** destroy);
QB_EXPORT qb::Result QB_CALL DllGetInterface(void* instance, const qb::Guid* classId,
                                             const qb::Guid* interfaceId, /*out*/ void** object);
QB_EXPORT qb::Result QB_CALL DllCanUnloadNow(void);
QB_EXPORT qb::Result QB_CALL DllGetClassObject(const qb::Guid* classId, const qb::Guid* interfaceId,
                                               /*out*/ void** object);
}
