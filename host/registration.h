// The registration interface object and the method table text it files
// under "msgTable" once the host has shown it is Director 7 or later.
#pragma once

#include "host/interface_object.h"

namespace qb {

class CZebXtra_IMoaRegister : public InterfaceObject<IMoaRegister> {
 public:
  using InterfaceObject::InterfaceObject;
  Result QB_CALL Register(IMoaCache* cache, IMoaDict* xtraDict) override;  // 3
};

Result CreateRegisterInterface(XtraInstance* instance, /*out*/ void** object);

// Where line 1 of the method table text points users for more information.
inline constexpr const char* kMakerAddress = "https://quillbank.example.org/";

// Line 1 of the method table text ends with a maker address of at most this
// many characters.
inline constexpr uint32_t kLongestMakerAddress = 181;

// The size of the block that holds the method table text: the text with the
// longest maker address, and its terminator. Besides the address the text
// takes 1120 bytes; registration.cpp checks that against the method table.
inline constexpr uint32_t kMethodTableBlockSize = 1120 + kLongestMakerAddress;

// Writes the whole method table text, terminator included, into `out`
// (at least kMethodTableBlockSize bytes); answers its length without it.
size_t BuildMethodTableText(char* out);

}  // namespace qb
