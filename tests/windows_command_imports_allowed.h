// The functions quillhost.exe may import besides those of Quillbank.x32
// (windows_imports_allowed.h, whose rules hold here too): each one checked
// by hand as exported by the KERNEL32.dll, msvcrt.dll and SHELL32.dll of
// Windows XP SP3, since the command ships beside the plug-in for the same
// Windows. A function the command imports that neither list names fails
// WindowsCommandFile.ImportsOnlyFunctionsTheAllowListsName.
//
// The comment on each line is the Windows that first had the function.
// SetConsoleCP and SetConsoleOutputCP are left out on purpose: the command
// writes to a console as UTF-16 and leaves the console's code pages as the
// user set them (a console left at 65001 breaks the batch files after it).

// KERNEL32.dll
QB_IMPORT(KERNEL32, CreateDirectoryA)            // NT 3.1; the history's folder
QB_IMPORT(KERNEL32, CreateFileW)                 // NT 3.1; dump opens a file by its UTF-8 name
QB_IMPORT(KERNEL32, DeleteFileW)                 // NT 3.1; a temporary file that cannot be opened
QB_IMPORT(KERNEL32, FormatMessageA)              // NT 3.1
QB_IMPORT(KERNEL32, FormatMessageW)              // NT 3.1; the system's reason a load failed
QB_IMPORT(KERNEL32, GetCPInfo)                   // NT 3.1; --encoding
QB_IMPORT(KERNEL32, GetCommandLineW)             // NT 3.1; the arguments as UTF-16
QB_IMPORT(KERNEL32, GetFileSizeEx)               // 2000; dump reads a file's length
QB_IMPORT(KERNEL32, GetFullPathNameA)            // NT 3.1; --why tells a device name by its full path
QB_IMPORT(KERNEL32, GetFullPathNameW)            // NT 3.1; --library NAME in the current folder, --why a full path's length
QB_IMPORT(KERNEL32, GetConsoleMode)              // NT 3.1
QB_IMPORT(KERNEL32, GetModuleFileNameW)          // NT 3.1; the plug-in beside the command
QB_IMPORT(KERNEL32, GetStartupInfoA)             // NT 3.1; the runtime's start-up
QB_IMPORT(KERNEL32, GetStdHandle)                // NT 3.1
QB_IMPORT(KERNEL32, GetTempFileNameW)            // NT 3.1; dump -'s copy, a UTF-16 script as UTF-8
QB_IMPORT(KERNEL32, GetTempPathW)                // NT 3.1; the temporary folder of those copies
QB_IMPORT(KERNEL32, IsValidCodePage)             // NT 3.1; --encoding
QB_IMPORT(KERNEL32, LoadLibraryW)                // NT 3.1; the plug-in by its wide path
QB_IMPORT(KERNEL32, LocalFree)                   // NT 3.1; CommandLineToArgvW's block
QB_IMPORT(KERNEL32, ReadConsoleW)                // NT 3.1; lines typed at the console
QB_IMPORT(KERNEL32, SetConsoleCtrlHandler)       // NT 3.1; Ctrl-C drops the line
QB_IMPORT(KERNEL32, SetConsoleMode)              // NT 3.1; colours where the console takes them
QB_IMPORT(KERNEL32, SetErrorMode)                // NT 3.1; no error box when a plug-in does not load
QB_IMPORT(KERNEL32, SetUnhandledExceptionFilter) // NT 3.1; the runtime's start-up
QB_IMPORT(KERNEL32, WriteConsoleW)               // NT 3.1; text at the console as UTF-16

// msvcrt.dll
QB_IMPORT_BY_HAND(msvcrt, __getmainargs)        // start-up
QB_IMPORT_BY_HAND(msvcrt, __initenv)            // start-up data
QB_IMPORT_BY_HAND(msvcrt, __p__acmdln)          // start-up
QB_IMPORT_BY_HAND(msvcrt, __p__commode)         // start-up
QB_IMPORT_BY_HAND(msvcrt, __p__fmode)           // start-up
QB_IMPORT_BY_HAND(msvcrt, __set_app_type)       // start-up
QB_IMPORT_BY_HAND(msvcrt, __setusermatherr)     // start-up
QB_IMPORT(msvcrt, _assert)
QB_IMPORT(msvcrt, _cexit)
QB_IMPORT(msvcrt, _close)
QB_IMPORT(msvcrt, _fdopen)
QB_IMPORT(msvcrt, _fileno)
QB_IMPORT(msvcrt, _get_osfhandle)
QB_IMPORT(msvcrt, _isatty)
QB_IMPORT(msvcrt, _onexit)
QB_IMPORT(msvcrt, _open_osfhandle)             // dump -: its copy, opened to be deleted on close
QB_IMPORT(msvcrt, _read)
QB_IMPORT(msvcrt, _setmode)
QB_IMPORT(msvcrt, _wfopen)
QB_IMPORT(msvcrt, exit)
QB_IMPORT(msvcrt, fgets)
QB_IMPORT(msvcrt, fprintf)
QB_IMPORT(msvcrt, getenv)
QB_IMPORT(msvcrt, memmove)
QB_IMPORT(msvcrt, rewind)                       // dump reads a file again from its start
QB_IMPORT(msvcrt, signal)

// SHELL32.dll
QB_IMPORT(SHELL32, CommandLineToArgvW)          // NT 3.5; the arguments, split as the C runtime splits them
