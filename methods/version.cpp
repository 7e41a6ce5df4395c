#include "methods/version.h"

#include <cstdio>

namespace qb {

int FormatVersionText(char* buffer, size_t size) {
  return std::snprintf(buffer, size, "xtra Quillbank -- version %d.%d.%d.%d%s", kVersionMajor,
                       kVersionMinor, kVersionPatch, kVersionBuild, kVersionSuffix);
}

}  // namespace qb
