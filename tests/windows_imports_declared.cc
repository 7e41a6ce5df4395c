// The second check of the import allow-list (windows_imports_allowed.h):
// compiled, not run, against the MinGW-w64 headers set to Windows XP
// (_WIN32_WINNT 0x0501), where they hide what later Windows versions
// added. A listed function that XP lacks then fails to compile here with
// "'::Name' has not been declared". The headers miss some (see the list's
// head), so this check backs the hand check up and does not replace it.
//
// With QB_PROBE_VISTA_FUNCTION defined it names GetTickCount64 (Windows
// Vista), which must fail to compile: the proof that the headers gate.
#define _WIN32_WINNT 0x0501
#define WINVER 0x0501
#include <windows.h>
#include <shellapi.h>

#include <assert.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <signal.h>

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

namespace xp {
#define QB_IMPORT(dll, name) using ::name;
#define QB_IMPORT_BY_HAND(dll, name)
#include "tests/windows_imports_allowed.h"
#include "tests/windows_command_imports_allowed.h"
#if defined(QB_PROBE_VISTA_FUNCTION)
using ::GetTickCount64;
#endif
}  // namespace xp
