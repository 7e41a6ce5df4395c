// The dump form of the command: quillhost dump FILE.
#pragma once

#include <string>

#include "cli/dump.h"

namespace quillhost {

// Reads the file at `path` and prints its dump; false (with a line on
// standard error when the file cannot be read) unless the file is sound.
bool RunDump(const std::string& path, const DumpOptions& options);

}  // namespace quillhost
