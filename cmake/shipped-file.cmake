# The build of the shipped Quillbank.x32 (QB_PLUGIN_ONLY, preset win32-plugin).
#
# Lean: every function and datum in its own section, and the linker keeps
# only the sections reachable from the exports and the entry point. The
# symbols and debug information are split off after the link into
# Quillbank.x32.debug beside the file (module/CMakeLists.txt), which the
# file names in .gnu_debuglink (with the debug file's CRC), so that a crash
# address from a user can still be read.
#
# Reproducible: two clean builds of one commit in different folders give the
# same bytes (cmake/check-reproducible checks it). The PE header gets no time
# stamp, and the source and build folders are mapped to "." in everything the
# compiler writes (debug information, __FILE__), so that no path of the
# machine reaches the file or its debug file; the debug file's CRC in the file
# depends on that. The build folder is given last: it lies inside the source
# folder, and the compiler tries the last mapping given first.
if(NOT WIN32)
  message(FATAL_ERROR "QB_PLUGIN_ONLY builds the Windows plug-in: use the win32-plugin preset")
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  message(FATAL_ERROR "QB_PLUGIN_ONLY builds the shipped file, a Release build (CMAKE_BUILD_TYPE is '${CMAKE_BUILD_TYPE}')")
endif()
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "no objcopy for ${CMAKE_SYSTEM_NAME}: it splits the debug file off the plug-in")
endif()

add_compile_options(-g -ffunction-sections -fdata-sections
                    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
add_link_options(-Wl,--gc-sections -Wl,--no-insert-timestamp)
