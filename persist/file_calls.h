// The calls that decide whether a saved file outlives a power cut, behind
// one table so that a test can watch their order or make one of them fail.
// A handle is a file descriptor on POSIX and a HANDLE on Windows.
#pragma once

#include <cstdint>

namespace qb {

struct DurableCalls {
  // Forces a written file's bytes to the disk: fsync, or FlushFileBuffers.
  bool (*syncFile)(intptr_t file);
  // Forces a folder's entries to the disk after a rename (POSIX: fsync of
  // the open folder; Windows has no such call and never calls this).
  bool (*syncFolder)(intptr_t folder);
  // Puts the file `from` in the place of `to` in one step: rename, or
  // MoveFileExA with write-through (see Replace in
  // data_file_windows.cpp for why not ReplaceFileA). `toExists` tells whether `to` was there.
  bool (*replace)(const char* from, const char* to, bool toExists);
};

// The table every save uses; the platform's own calls unless a test swapped
// some of them.
DurableCalls& Durable();
// The platform's own calls, for a test to pass calls on to.
const DurableCalls& PlatformDurable();

}  // namespace qb
