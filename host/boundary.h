// Plain types that cross the boundary between the host and the plug-in:
// result codes, identifiers, the host value slot and the call record.
// No behaviour lives here; the interfaces themselves are in moa.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Every interface operation and export uses this one calling convention:
// the COM convention on 32-bit Windows, the platform default elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define QB_CALL __stdcall
#else
#define QB_CALL
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define QB_BUILD_WIN32 1
#else
#define QB_BUILD_WIN32 0
#endif

namespace qb {

// 32-bit result codes of every boundary operation.
using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kErrOutOfMemory = static_cast<Result>(0x80040002u);
inline constexpr Result kErrStillInUse = static_cast<Result>(0x80040003u);
inline constexpr Result kErrNoInterface = static_cast<Result>(0x80040004u);  // also "bad host"
inline constexpr Result kErrNotFound = static_cast<Result>(0x80040005u);
inline constexpr Result kErrHostTooOld = static_cast<Result>(0x80040014u);

// A 16-byte identifier in the Windows layout: little-endian 32-bit and two
// 16-bit numbers, then 8 bytes as they stand in the text.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16, "identifier is 16 bytes");

inline bool operator==(const Guid& a, const Guid& b) {
  return std::memcmp(&a, &b, sizeof(Guid)) == 0;
}
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

namespace detail {
constexpr uint32_t HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? uint32_t(c - '0')
         : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
         : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
                                  : throw "identifier: not a hex digit";
}
constexpr uint32_t Hex(const char* s, int digits) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + HexDigit(s[i]);
  return v;
}
}  // namespace detail

// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time, so each
// identifier is written in the code exactly as the host documents it.
consteval Guid ParseGuid(const char (&t)[39]) {
  if (t[0] != '{' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-' || t[37] != '}')
    throw "identifier: wrong shape";
  Guid g{};
  g.data1 = detail::Hex(t + 1, 8);
  g.data2 = static_cast<uint16_t>(detail::Hex(t + 10, 4));
  g.data3 = static_cast<uint16_t>(detail::Hex(t + 15, 4));
  g.data4[0] = static_cast<uint8_t>(detail::Hex(t + 20, 2));
  g.data4[1] = static_cast<uint8_t>(detail::Hex(t + 22, 2));
  for (int i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<uint8_t>(detail::Hex(t + 25 + 2 * i, 2));
  return g;
}

// The host's opaque value slot: 8 bytes, all zero is void. Two 32-bit words so
// that the slot needs no more than 4-byte alignment inside the call record.
struct HostValue {
  uint32_t word[2];
};
static_assert(sizeof(HostValue) == 8, "host value is 8 bytes");
inline constexpr HostValue kVoidValue{{0, 0}};
inline bool IsVoid(const HostValue& v) { return v.word[0] == 0 && v.word[1] == 0; }

// Value kinds as the host numbers them; the data file stores these codes.
enum ValueKind : int32_t {
  kKindVoid = 0,
  kKindInteger = 1,
  kKindSymbol = 2,
  kKindString = 3,
  kKindFloat = 6,
  kKindList = 7,
  kKindPoint = 8,
  kKindRect = 9,
  kKindPropList = 10,
  kKindRecord4 = 18,
  kKindRecord16 = 22,
  kKindRecord64 = 23,
};

// The host's record of one script call. Only the selector, the result slot
// and the argument array are read; the argument count is the host's.
struct CallRecord {
  int32_t hostReserved[2];
  int32_t selector;
  HostValue result;  // preset void by the host
  int32_t argCount;  // never read by the plug-in
  HostValue* args;
};
static_assert(offsetof(CallRecord, selector) == 8);
static_assert(offsetof(CallRecord, result) == 12);
static_assert(offsetof(CallRecord, args) == 24);
#if QB_BUILD_WIN32
static_assert(sizeof(CallRecord) == 28);
#endif

// One element of the array that the class info export hands to the host.
struct ClassInfoRecord {
  Guid classId;
  uint32_t classVersion;
  Guid interfaceId;
  uint32_t interfaceVersion;
};
static_assert(sizeof(ClassInfoRecord) == 40, "class info record is 40 bytes");
static_assert(offsetof(ClassInfoRecord, classVersion) == 16);
static_assert(offsetof(ClassInfoRecord, interfaceId) == 20);
static_assert(offsetof(ClassInfoRecord, interfaceVersion) == 36);

}  // namespace qb
