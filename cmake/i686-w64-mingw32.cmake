# Cross build of the 32-bit Windows plug-in with Debian's MinGW-w64 (i686).
# The C and C++ runtimes are linked in statically (see the root list file),
# so Quillbank.x32 depends on no DLL outside Windows itself. Programs built
# here (tests, quillhost.exe) run under Wine in the build's own prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QB_MINGW_TRIPLE i686-w64-mingw32)
# The compiler's thread model. posix (the default here) serves the tests and
# quillhost.exe: GoogleTest needs std::mutex, which the win32 model of this
# compiler lacks; its winpthread is linked in statically. winpthread calls
# functions that Windows XP does not have (GetTickCount64), so the shipped
# plug-in is built with the win32 model instead (i686-w64-mingw32-plugin.cmake).
if(NOT QB_MINGW_THREADS)
  set(QB_MINGW_THREADS posix)
endif()
find_program(CMAKE_C_COMPILER NAMES ${QB_MINGW_TRIPLE}-gcc-${QB_MINGW_THREADS} REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QB_MINGW_TRIPLE}-g++-${QB_MINGW_THREADS} REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QB_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_OBJCOPY NAMES ${QB_MINGW_TRIPLE}-objcopy REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${QB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and add_test run the .exe files through Wine, with a prefix inside
# this build folder and Wine's own messages silenced.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wineprefix")
