// The library file's own entry point, and a check that the exports and the
// instance callbacks keep the calling convention the host calls them with.
#include <cstdlib>
#include <type_traits>

#include "host/class_table.h"
#include "host/instance.h"

#if defined(_WIN32)
// Lean: the full header declares COM's own DllGetClassObject and
// DllCanUnloadNow, which differ from this module's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Success for every notification. At the first load the library pins
// itself: the C++ runtime linked into it takes a thread-local storage index
// each time the file is loaded and gives none back when it is unloaded, so a
// host that unloads and reloads the library would run out of indexes (the
// process has about 1,000) and end. Pinned, later loads find it in place and
// unloading leaves it there until the process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(instance), &pinned);
  }
  return TRUE;
}
#endif

#if defined(_WIN32)
// What std::terminate does when nothing catches an exception: end the
// process at once. The C++ runtime's own handler first prints the
// exception's type to standard error, through the runtime's name demangler
// and its printf, about 50 KB of code in a file that must stay small; a
// plug-in inside the host has no standard error anyone reads. Defined here,
// it keeps the runtime's handler out of the link.
namespace __gnu_cxx {
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
#endif

#if QB_BUILD_WIN32
// The host calls every export and callback with the COM convention; the
// export list names the stdcall symbols by their argument bytes, so a
// signature that changes also fails the link.
static_assert(std::is_same_v<decltype(&DllGetClassInfo), qb::Result(__stdcall*)(void*, void**)>);
static_assert(std::is_same_v<decltype(&DllGetClassForm),
                             qb::Result(__stdcall*)(const qb::Guid*, int32_t*, void**, void**)>);
static_assert(std::is_same_v<decltype(&DllGetInterface),
                             qb::Result(__stdcall*)(void*, const qb::Guid*, const qb::Guid*, void**)>);
static_assert(std::is_same_v<decltype(&DllCanUnloadNow), qb::Result(__stdcall*)()>);
static_assert(std::is_same_v<decltype(&DllGetClassObject),
                             qb::Result(__stdcall*)(const qb::Guid*, const qb::Guid*, void**)>);
static_assert(std::is_same_v<decltype(&qb::CreateInstance), qb::Result(__stdcall*)(void*)>);
static_assert(std::is_same_v<decltype(&qb::DestroyInstance), void(__stdcall*)(void*)>);
// The same signature without the convention is a different type here.
static_assert(!std::is_same_v<decltype(&DllCanUnloadNow), qb::Result(__cdecl*)()>);
#endif
