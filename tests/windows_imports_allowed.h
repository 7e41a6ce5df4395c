// The functions Quillbank.x32 may import: each one checked by hand as
// exported by the KERNEL32.dll and msvcrt.dll of Windows XP SP3, the oldest
// Windows the file must load on. A function the file imports that is not
// here fails WindowsLibraryFile.ImportsOnlyAllowListedFunctions.
//
// Before adding a line, find out which Windows first exported the function
// (the function's own documentation gives the oldest Windows it runs on)
// and add it only if Windows XP SP3 had it. The MinGW-w64 headers are a
// second check, not the first: at _WIN32_WINNT 0x0501 they hide most of
// what came later, which windows_imports_declared.cc holds against this
// list, but they declare some later functions at every level (for example
// GetSystemTimePreciseAsFileTime, Windows 8), and msvcrt's names are not
// gated at all (the _s functions came with Windows Vista's msvcrt.dll).
//
// QB_IMPORT(dll, name): declared by the headers at _WIN32_WINNT 0x0501,
//   so the header check covers it too.
// QB_IMPORT_BY_HAND(dll, name): the runtime's own start-up functions and
//   data, which no public header declares by that name; checked by hand only.
//
// The comment on each line is the Windows that first had the function.

// KERNEL32.dll
QB_IMPORT(KERNEL32, CloseHandle)                 // NT 3.1
QB_IMPORT(KERNEL32, CreateFileA)                 // NT 3.1; data files (persist/)
QB_IMPORT(KERNEL32, CreateSemaphoreW)            // NT 3.1; the C++ runtime's locks
QB_IMPORT(KERNEL32, DeleteCriticalSection)       // NT 3.1
QB_IMPORT(KERNEL32, DeleteFileA)                 // NT 3.1; data files
QB_IMPORT(KERNEL32, EnterCriticalSection)        // NT 3.1
QB_IMPORT(KERNEL32, FindClose)                   // NT 3.1; data files: the sweep of left temporary files
QB_IMPORT(KERNEL32, FindFirstFileA)              // NT 3.1; data files: the sweep
QB_IMPORT(KERNEL32, FindNextFileA)               // NT 3.1; data files: the sweep
QB_IMPORT(KERNEL32, FlushFileBuffers)            // NT 3.1; data files
QB_IMPORT(KERNEL32, FreeLibrary)                 // NT 3.1
QB_IMPORT(KERNEL32, GetCurrentProcessId)         // NT 3.1; data files' temporary names
QB_IMPORT(KERNEL32, GetCurrentThreadId)          // NT 3.1
QB_IMPORT(KERNEL32, GetEnvironmentVariableA)     // NT 3.1; the processor tier switch (QUILLBANK_CPU)
QB_IMPORT(KERNEL32, GetFileAttributesA)          // NT 3.1; data files
QB_IMPORT(KERNEL32, GetFileInformationByHandle)  // NT 3.1; data files: links and size
QB_IMPORT(KERNEL32, GetFileSize)                 // NT 3.1; data files
QB_IMPORT(KERNEL32, GetFileType)                 // NT 3.1; data files
QB_IMPORT(KERNEL32, GetLastError)                // NT 3.1
QB_IMPORT(KERNEL32, GetModuleHandleA)            // NT 3.1
QB_IMPORT(KERNEL32, GetModuleHandleExW)          // XP; the entry point pins the library
QB_IMPORT(KERNEL32, GetModuleHandleW)            // NT 3.1
QB_IMPORT(KERNEL32, GetProcAddress)              // NT 3.1
QB_IMPORT(KERNEL32, InitializeCriticalSection)   // NT 3.1
QB_IMPORT(KERNEL32, IsDBCSLeadByteEx)            // 2000
QB_IMPORT(KERNEL32, LeaveCriticalSection)        // NT 3.1
QB_IMPORT(KERNEL32, LoadLibraryA)                // NT 3.1
QB_IMPORT(KERNEL32, MoveFileExA)                 // NT 3.1; data files
QB_IMPORT(KERNEL32, MultiByteToWideChar)         // NT 3.1
QB_IMPORT(KERNEL32, QueryPerformanceCounter)     // NT 3.1; data files' temporary names
QB_IMPORT(KERNEL32, ReadFile)                    // NT 3.1; data files
QB_IMPORT(KERNEL32, ReleaseSemaphore)            // NT 3.1
QB_IMPORT(KERNEL32, SetEndOfFile)                // NT 3.1; data files
QB_IMPORT(KERNEL32, SetFileAttributesA)          // NT 3.1; data files: a replaced file's attributes
QB_IMPORT(KERNEL32, SetFilePointer)              // NT 3.1; data files
QB_IMPORT(KERNEL32, SetFileTime)                 // NT 3.1; data files: a replaced file's creation time
QB_IMPORT(KERNEL32, SetLastError)                // NT 3.1
QB_IMPORT(KERNEL32, Sleep)                       // NT 3.1
QB_IMPORT(KERNEL32, TlsAlloc)                    // NT 3.1; the C++ runtime's thread-local data
QB_IMPORT(KERNEL32, TlsFree)                     // NT 3.1
QB_IMPORT(KERNEL32, TlsGetValue)                 // NT 3.1
QB_IMPORT(KERNEL32, TlsSetValue)                 // NT 3.1
QB_IMPORT(KERNEL32, VirtualProtect)              // NT 3.1; the runtime's start-up relocations
QB_IMPORT(KERNEL32, VirtualQuery)                // NT 3.1
QB_IMPORT(KERNEL32, WaitForSingleObject)         // NT 3.1
QB_IMPORT(KERNEL32, WideCharToMultiByte)         // NT 3.1
QB_IMPORT(KERNEL32, WriteFile)                   // NT 3.1; data files

// msvcrt.dll: XP SP3's is version 7.0. All of these are in every msvcrt.dll
// Windows has shipped (NT 4.0 on).
QB_IMPORT_BY_HAND(msvcrt, __mb_cur_max)         // data; stdlib.h reaches it through a macro
QB_IMPORT_BY_HAND(msvcrt, _amsg_exit)           // start-up
QB_IMPORT(msvcrt, _errno)
QB_IMPORT_BY_HAND(msvcrt, _initterm)            // start-up: runs the static constructors
QB_IMPORT_BY_HAND(msvcrt, _iob)                 // data: stdin, stdout, stderr
QB_IMPORT_BY_HAND(msvcrt, _lock)                // start-up
QB_IMPORT_BY_HAND(msvcrt, _unlock)              // start-up
QB_IMPORT(msvcrt, abort)
QB_IMPORT(msvcrt, atoi)
QB_IMPORT(msvcrt, calloc)
QB_IMPORT(msvcrt, clock)
QB_IMPORT(msvcrt, fclose)
QB_IMPORT(msvcrt, ferror)
QB_IMPORT(msvcrt, fflush)
QB_IMPORT(msvcrt, fopen)
QB_IMPORT(msvcrt, fputc)
QB_IMPORT(msvcrt, fputs)
QB_IMPORT(msvcrt, fread)
QB_IMPORT(msvcrt, free)
QB_IMPORT(msvcrt, fseek)
QB_IMPORT(msvcrt, ftell)
QB_IMPORT(msvcrt, fwrite)
QB_IMPORT(msvcrt, localeconv)
QB_IMPORT(msvcrt, malloc)
QB_IMPORT(msvcrt, memchr)
QB_IMPORT(msvcrt, memcmp)
QB_IMPORT(msvcrt, memcpy)
QB_IMPORT(msvcrt, memset)
QB_IMPORT(msvcrt, realloc)
QB_IMPORT(msvcrt, remove)
QB_IMPORT(msvcrt, setlocale)
QB_IMPORT(msvcrt, strchr)
QB_IMPORT(msvcrt, strcmp)
QB_IMPORT(msvcrt, strerror)
QB_IMPORT(msvcrt, strlen)
QB_IMPORT(msvcrt, strncmp)
QB_IMPORT(msvcrt, time)                         // the 32-bit time, as XP's msvcrt has it
QB_IMPORT(msvcrt, vfprintf)
QB_IMPORT(msvcrt, wcslen)
