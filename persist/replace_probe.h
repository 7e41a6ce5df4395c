// What the save's replace (Replace in data_file_windows.cpp and
// data_file_posix.cpp) needs of an existing target, asked without replacing
// anything: for --why, which repeats a save's steps. Inline, so that the
// plug-in, which never asks, carries none of it.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace qb::files {

// True when the existing file `to` can now be opened as the replace needs
// it: on Windows for deleting, which a handle of another program that does
// not share deleting refuses (the system's reason is then the last error).
// POSIX asks nothing of the file: its folder decides, and the temporary
// file's creation there has asked it.
inline bool CanReplace(const char* to) {
#if defined(_WIN32)
  const HANDLE h = CreateFileA(to, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
#else
  (void)to;
  return true;
#endif
}

}  // namespace qb::files
