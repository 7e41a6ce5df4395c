// The version text: the answer of GetVersion and the first line of the
// registered method table text.
#pragma once

#include <cstddef>

namespace qb {

inline constexpr int kVersionMajor = 1, kVersionMinor = 0, kVersionPatch = 0, kVersionBuild = 1;
inline constexpr const char* kVersionSuffix = "d";

// Formats "xtra Quillbank -- version 1.0.0.1d" into buffer (cut to size);
// answers the full length without the terminator.
int FormatVersionText(char* buffer, size_t size);

}  // namespace qb
