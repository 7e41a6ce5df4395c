// `quillhost dump FILE`: the file read whole, without waiting on a FIFO or
// a device, and its report printed (cli/dump.h).
#include "cli/dump_command.h"

#include <cstdio>
#include <string>

#include "cli/codepage.h"
#include "cli/platform.h"

namespace quillhost {

bool RunDump(const std::string& path, const DumpOptions& options) {
  std::string why;
  std::FILE* f = OpenDataFile(path, &why);
  if (f == nullptr) {
    std::fprintf(stderr, "quillhost: cannot dump %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  std::string bytes;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool readFailed = std::ferror(f) != 0;
  std::fclose(f);
  if (readFailed) {
    std::fprintf(stderr, "quillhost: cannot read %s\n", path.c_str());
    return false;
  }
  hostsim::Host host;
  std::string report;
  const bool sound = DumpDataFile(host, bytes, options, &report);
  if (!options.raw) report = CodePageToUtf8(report);
  std::fputs(report.c_str(), stdout);
  return sound;
}

}  // namespace quillhost
