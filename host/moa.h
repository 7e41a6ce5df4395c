// The host's interfaces as the plug-in sees them, each operation in its slot,
// and the identifiers by which they are asked for. Slots the plug-in never
// calls are placeholders so that every later slot keeps its number.
// Interfaces have no data and no virtual destructor (it would shift slots).
#pragma once

#include "host/boundary.h"

namespace qb {

// Identifiers fixed by the host.
inline constexpr Guid kIID_IMoaUnknown = ParseGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr Guid kIID_MemoryServices = ParseGuid("{3A698C20-39C3-101C-9A9F-0000C0DDAA4B}");
inline constexpr Guid kIID_ValueServices = ParseGuid("{151A5780-32BD-11D0-8151-00AA005F3C08}");
inline constexpr Guid kIID_ListServices = ParseGuid("{AC96CF98-0045-5C0B-0000-0040105023FB}");
inline constexpr Guid kIID_Record4Service = ParseGuid("{F36721D0-11E7-11D2-9D18-00104B2797F3}");
inline constexpr Guid kIID_WideRecordService = ParseGuid("{D9484A78-D855-11D3-A49F-009027765A07}");
inline constexpr Guid kIID_AppInfoService = ParseGuid("{ACC7E2B8-000A-B4D0-0000-080007160DC3}");
inline constexpr Guid kIID_IMoaRegister = ParseGuid("{AC3E7803-0002-8FE5-0000-080007160DC3}");
inline constexpr Guid kIID_IMoaMmXScript = ParseGuid("{AC401FB6-0001-F9B0-0000-0800072C6326}");

// Slots 0-2 of every interface.
struct IMoaUnknown {
  virtual Result QB_CALL QueryInterface(const Guid* iid, /*out*/ void** object) = 0;  // 0
  virtual uint32_t QB_CALL AddRef() = 0;                                              // 1
  virtual uint32_t QB_CALL Release() = 0;                                             // 2
};

// The host callback in the instance header: only QueryInterface is used.
struct IMoaCallback : IMoaUnknown {};

// Memory services: the host allocator.
struct IMoaMemory : IMoaUnknown {
  virtual void* QB_CALL Alloc(uint32_t size) = 0;  // 3: a block or null
  virtual void QB_CALL Free(void* block) = 0;      // 4
};

// Value services.
struct IMoaMmValue : IMoaUnknown {
  virtual Result QB_CALL SymbolFromName(const char* name, /*out*/ int32_t* id) = 0;          // 3
  virtual Result QB_CALL SymbolName(int32_t id, /*out*/ char* buffer, int32_t size) = 0;     // 4
  virtual Result QB_CALL ValueKind(const HostValue* value, /*out*/ int32_t* kind) = 0;       // 5
  virtual Result QB_CALL Unused6() = 0;                                                      // 6
  virtual Result QB_CALL ReleaseValue(HostValue* value) = 0;                                 // 7
  virtual Result QB_CALL ValueToInt(const HostValue* value, /*out*/ int32_t* result) = 0;    // 8
  virtual Result QB_CALL ValueToSymbolId(const HostValue* value, /*out*/ int32_t* id) = 0;   // 9
  virtual Result QB_CALL ValueToDouble(const HostValue* value, /*out*/ double* result) = 0;  // 10
  virtual Result QB_CALL StringLength(const HostValue* value, /*out*/ int32_t* length) = 0;  // 11
  virtual Result QB_CALL CopyString(const HostValue* value, /*out*/ char* buffer,
                                    int32_t size) = 0;                                       // 12
  virtual Result QB_CALL BorrowString(const HostValue* value, /*out*/ const char** text) = 0;  // 13
  virtual Result QB_CALL ReturnString(const HostValue* value) = 0;                           // 14
  virtual Result QB_CALL Unused15() = 0;                                                     // 15
  virtual Result QB_CALL Unused16() = 0;                                                     // 16
  virtual Result QB_CALL IntToValue(int32_t number, /*out*/ HostValue* value) = 0;           // 17
  virtual Result QB_CALL SymbolIdToValue(int32_t id, /*out*/ HostValue* value) = 0;          // 18
  virtual Result QB_CALL DoubleToValue(double number, /*out*/ HostValue* value) = 0;         // 19
  virtual Result QB_CALL MakeString(const char* text, /*out*/ HostValue* value) = 0;         // 20
  virtual Result QB_CALL Unused21() = 0;                                                     // 21
  virtual Result QB_CALL MakePoint(int32_t x, int32_t y, /*out*/ HostValue* value) = 0;      // 22
  virtual Result QB_CALL MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                  /*out*/ HostValue* value) = 0;                             // 23
};

// List services; indexes count from 1. Points and rects answer 6 and 7,
// property lists 5, 6 and 12.
struct IMoaMmList : IMoaUnknown {
  virtual Result QB_CALL NewList(/*out*/ HostValue* list) = 0;                                  // 3
  virtual Result QB_CALL ListAppend(HostValue* list, const HostValue* value) = 0;               // 4
  virtual int32_t QB_CALL ListCount(const HostValue* list) = 0;                                 // 5
  virtual Result QB_CALL ListGetAt(const HostValue* list, int32_t index,
                                   /*out*/ HostValue* value) = 0;                               // 6
  virtual Result QB_CALL ListSetAt(HostValue* list, int32_t index, const HostValue* value) = 0;  // 7
  virtual Result QB_CALL NewPropList(/*out*/ HostValue* list) = 0;                              // 8
  virtual Result QB_CALL PropListAppend(HostValue* list, const HostValue* key,
                                        const HostValue* value) = 0;                            // 9
  virtual Result QB_CALL Unused10() = 0;                                                        // 10
  virtual Result QB_CALL Unused11() = 0;                                                        // 11
  virtual Result QB_CALL PropListKeyAt(const HostValue* list, int32_t index,
                                       /*out*/ HostValue* key) = 0;                             // 12
};

// Four-byte record service.
struct IMoaRecord4 : IMoaUnknown {
  virtual Result QB_CALL ValueToBytes4(const HostValue* value, /*out*/ uint8_t* bytes) = 0;  // 3
  virtual Result QB_CALL Bytes4ToValue(const uint8_t* bytes, /*out*/ HostValue* value) = 0;  // 4
};

// Wide record service (16- and 64-byte records); the host may lack it.
struct IMoaWideRecord : IMoaUnknown {
  virtual Result QB_CALL ValueToBytes16(const HostValue* value, /*out*/ uint8_t* bytes) = 0;  // 3
  virtual Result QB_CALL Bytes16ToValue(const uint8_t* bytes, /*out*/ HostValue* value) = 0;  // 4
  virtual Result QB_CALL Unused5() = 0;                                                       // 5
  virtual Result QB_CALL Unused6() = 0;                                                       // 6
  virtual Result QB_CALL Unused7() = 0;                                                       // 7
  virtual Result QB_CALL ValueToBytes64(const HostValue* value, /*out*/ uint8_t* bytes) = 0;  // 8
  virtual Result QB_CALL Bytes64ToValue(const uint8_t* bytes, /*out*/ HostValue* value) = 0;  // 9
};

// Application information service.
inline constexpr int32_t kAppInfoProductName = 5;
inline constexpr int32_t kAppInfoVersionText = 6;
struct IMoaAppInfo : IMoaUnknown {
  virtual Result QB_CALL GetAppInfo(int32_t item, /*out*/ char* buffer, int32_t size) = 0;  // 3
};

// Registry entry dictionary: Put copies the data.
inline constexpr int32_t kDictTypeText = 9;
struct IMoaDict : IMoaUnknown {
  virtual Result QB_CALL Unused3() = 0;  // 3
  virtual Result QB_CALL Unused4() = 0;  // 4
  virtual Result QB_CALL Unused5() = 0;  // 5
  virtual Result QB_CALL Put(int32_t type, const void* data, int32_t size, const char* key) = 0;  // 6
};

// Registration cache handed to Register.
struct IMoaCache : IMoaUnknown {
  virtual Result QB_CALL Unused3() = 0;  // 3
  virtual Result QB_CALL Unused4() = 0;  // 4
  virtual Result QB_CALL Unused5() = 0;  // 5
  virtual Result QB_CALL Unused6() = 0;  // 6
  virtual Result QB_CALL AddRegistryEntry(IMoaDict* xtraDict, const Guid* classId,
                                          const Guid* interfaceId,
                                          /*out*/ IMoaDict** entryDict) = 0;  // 7
};

// Interfaces the plug-in offers the host.
struct IMoaRegister : IMoaUnknown {
  virtual Result QB_CALL Register(IMoaCache* cache, IMoaDict* xtraDict) = 0;  // 3
};
struct IMoaMmXScript : IMoaUnknown {
  virtual Result QB_CALL Invoke(CallRecord* call) = 0;  // 3
};

}  // namespace qb
