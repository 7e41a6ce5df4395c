# The release package (Windows trees): cmake --build build/win32 --target
# package writes build/win32/Quillbank-<version>-win32.zip, a folder of the
# same name holding
#   Quillbank.x32         the shipped file, byte for byte (its debug file
#                         stays in the build folder, for crash reports)
#   Quillbank.x32.sha256  its SHA-256 sum, as sha256sum writes and checks it
#   quillhost.exe         the stand-in host as a command, to try the methods
#                         and dump data files without the host (built with
#                         the plug-in, stripped: shipped/quillhost.exe)
#   quillhost.exe.sha256  its SHA-256 sum
#   INSTALLING.txt        docs/installing.md
#   methods.txt           the script authors' guide, docs/methods.md (until
#                         that exists, README.md as README.txt)
#   data-file.txt         the data file described byte by byte, docs/data-file.md
# The texts get Windows line ends and a UTF-8 byte order mark, so that every
# Windows editor shows them right (cmake/package-text.cmake), and links from
# one to another name the packaged file. tests/package_check.cmake builds the
# package afresh and checks all of it.

# The texts, each as "source|name in the zip": the installing text, the
# guide and the data file's description (until docs/methods.md exists, the
# guide is README.md as README.txt).
set(QB_PACKAGE_TEXTS "${CMAKE_SOURCE_DIR}/docs/installing.md|INSTALLING.txt")
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/methods.md)
  list(APPEND QB_PACKAGE_TEXTS "${CMAKE_SOURCE_DIR}/docs/methods.md|methods.txt")
else()
  list(APPEND QB_PACKAGE_TEXTS "${CMAKE_SOURCE_DIR}/README.md|README.txt")
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/data-file.md)
  list(APPEND QB_PACKAGE_TEXTS "${CMAKE_SOURCE_DIR}/docs/data-file.md|data-file.txt")
endif()
# The texts are chosen when the build is configured: a new file in docs/
# configures it again.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs)

set(QB_SHIPPED_COMMAND ${CMAKE_BINARY_DIR}/shipped/quillhost.exe)
install(FILES ${QB_PLUGIN_FILE} ${QB_SHIPPED_COMMAND} DESTINATION .)
install(CODE "
  set(to \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  foreach(name Quillbank.x32 quillhost.exe)
    file(SHA256 \"\${to}/\${name}\" sum)
    file(WRITE \"\${to}/\${name}.sha256\" \"\${sum}  \${name}\\n\")
  endforeach()
  include(\"${CMAKE_SOURCE_DIR}/cmake/package-text.cmake\")
  set(texts \"${QB_PACKAGE_TEXTS}\")
  foreach(pair IN LISTS texts)
    string(REPLACE \"|\" \";\" pair \"\${pair}\")
    list(GET pair 0 from)
    list(GET pair 1 name)
    qb_package_text(\"\${from}\" \"\${to}/\${name}\")
  endforeach()
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Quillbank)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Quillbank-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quillbank: string tools and data files for the host's scripts")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# No source package: the repository is the source.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
