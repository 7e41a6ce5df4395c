# The shipped Quillbank.x32 (preset win32-plugin): the same cross compiler
# with the win32 thread model. Its C++ runtime reaches threads through the
# Windows API alone (critical sections, semaphores, TLS), all of which
# Windows XP SP3 has; nothing of winpthread is linked in.
set(QB_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32.cmake)
