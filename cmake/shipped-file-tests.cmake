# Tests of the shipped file that are not test programs (Windows trees): the
# import allow-list of windows_library_file_test against the MinGW-w64
# headers at Windows XP's level, and the release package. The checks of the
# file itself are in tests/windows_library_file_test.cc.

# The allow-list compiles against the headers set to Windows XP
# (tests/windows_imports_declared.cc), and a function of Windows Vista does
# not, so the gate is real.
set(qb_xp_header_check ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/tests/windows_imports_declared.cc)
add_test(NAME windows_imports_declared_for_xp COMMAND ${qb_xp_header_check})
add_test(NAME windows_imports_header_gate COMMAND ${qb_xp_header_check} -DQB_PROBE_VISTA_FUNCTION)
set_tests_properties(windows_imports_header_gate PROPERTIES
  PASS_REGULAR_EXPRESSION "GetTickCount64[^\n]*has not been declared")

# The package built afresh and checked whole (tests/package_check.cmake);
# its texts go as one argument, "source|name" pairs joined by commas.
string(REPLACE ";" "," qb_package_texts "${QB_PACKAGE_TEXTS}")
add_test(NAME release_package COMMAND ${CMAKE_COMMAND}
  -DCPACK=${CMAKE_CPACK_COMMAND} -DCPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
  -DWORK=${CMAKE_BINARY_DIR}/Testing/package -DPLUGIN=${QB_PLUGIN_FILE} -DCOMMAND=${QB_SHIPPED_COMMAND}
  -DWINE_RUN=${CMAKE_SOURCE_DIR}/cmake/wine-run -DWINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
  -DVERSION=${PROJECT_VERSION}
  "-DVERSION_TEXT=${QB_VERSION_TEXT}"
  -DINSTALLING=${CMAKE_SOURCE_DIR}/docs/installing.md
  -DTEXTS=${qb_package_texts}
  -P ${CMAKE_SOURCE_DIR}/tests/package_check.cmake)

# quillhost.exe where a Windows user runs it: at a console under a
# pseudo-terminal with its code pages set, from a folder with a Polish name
# under two ANSI code pages, and INSTALLING's .bat example
# (tests/quillhost_windows_console_test.py), with the command and plug-in
# the zip holds; console_code_pages.exe tells the console's code pages,
# console_ctrl_c.exe presses Ctrl-C at the console.
if(EXISTS /usr/bin/python3 AND TARGET console_code_pages AND TARGET console_ctrl_c)
  add_test(NAME quillhost_windows_console_test
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/quillhost_windows_console_test.py
                   ${CMAKE_SOURCE_DIR}/cmake/wine-run ${CMAKE_BINARY_DIR}/Testing/console
                   ${QB_SHIPPED_COMMAND} ${QB_PLUGIN_FILE} $<TARGET_FILE:console_code_pages>
                   $<TARGET_FILE:console_ctrl_c>
                   ${CMAKE_SOURCE_DIR}/docs/installing.md)
endif()
