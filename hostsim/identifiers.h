// The identifiers of the host's services and of the interfaces it asks the
// plug-in for, as the host documents them. Tests and fuzz targets name
// services by these.
#pragma once

#include "host/boundary.h"

namespace hostsim {

using qb::Guid;

inline constexpr Guid kIidUnknown = qb::ParseGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr Guid kIidMemory = qb::ParseGuid("{3A698C20-39C3-101C-9A9F-0000C0DDAA4B}");
inline constexpr Guid kIidValues = qb::ParseGuid("{151A5780-32BD-11D0-8151-00AA005F3C08}");
inline constexpr Guid kIidLists = qb::ParseGuid("{AC96CF98-0045-5C0B-0000-0040105023FB}");
inline constexpr Guid kIidRecord4 = qb::ParseGuid("{F36721D0-11E7-11D2-9D18-00104B2797F3}");
inline constexpr Guid kIidWideRecords = qb::ParseGuid("{D9484A78-D855-11D3-A49F-009027765A07}");
inline constexpr Guid kIidAppInfo = qb::ParseGuid("{ACC7E2B8-000A-B4D0-0000-080007160DC3}");
inline constexpr Guid kIidRegister = qb::ParseGuid("{AC3E7803-0002-8FE5-0000-080007160DC3}");
inline constexpr Guid kIidScript = qb::ParseGuid("{AC401FB6-0001-F9B0-0000-0800072C6326}");

}  // namespace hostsim
