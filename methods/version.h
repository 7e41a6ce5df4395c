// The version text: the answer of GetVersion and the first line of the
// registered method table text.
#pragma once

#include <cstddef>

#include "methods/version_numbers.h"

namespace qb {

// "xtra Quillbank -- version 1.0.0.1d": the file version and a suffix, both
// set in the top CMakeLists.txt.
inline constexpr char kVersionText[] = QB_VERSION_TEXT;

// Copies the version text into buffer (cut to size, always terminated when
// size > 0); answers the full length without the terminator.
int FormatVersionText(char* buffer, size_t size);

}  // namespace qb
