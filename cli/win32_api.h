// The Windows API as quillhost's sources take it: <windows.h> without the
// parts they never use. Nothing elsewhere.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
