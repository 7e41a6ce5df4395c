# The release package (Windows trees): cmake --build build/win32 --target
# package writes build/win32/Quillbank-<version>-win32.zip, a folder of the
# same name holding
#   Quillbank.x32         the shipped file, byte for byte (its debug file
#                         stays in the build folder, for crash reports)
#   Quillbank.x32.sha256  its SHA-256 sum, as sha256sum writes and checks it
#   INSTALLING.txt        docs/installing.md
#   methods.txt           the script authors' guide, docs/methods.md (until
#                         that exists, README.md as README.txt)
# The texts get Windows line ends and a UTF-8 byte order mark, so that every
# Windows editor shows them right. tests/package_check.cmake builds the
# package afresh and checks all of it.
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/methods.md)
  set(QB_PACKAGE_GUIDE ${CMAKE_SOURCE_DIR}/docs/methods.md)
else()
  set(QB_PACKAGE_GUIDE ${CMAKE_SOURCE_DIR}/README.md)
endif()
get_filename_component(QB_PACKAGE_GUIDE_NAME ${QB_PACKAGE_GUIDE} NAME_WE)
set(QB_PACKAGE_GUIDE_NAME ${QB_PACKAGE_GUIDE_NAME}.txt)
# The guide is chosen when the build is configured: a new file in docs/
# configures it again.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs)

install(FILES ${QB_PLUGIN_FILE} DESTINATION .)
install(CODE "
  set(to \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(SHA256 \"\${to}/Quillbank.x32\" sum)
  file(WRITE \"\${to}/Quillbank.x32.sha256\" \"\${sum}  Quillbank.x32\\n\")
  string(ASCII 239 187 191 bom)
  foreach(pair \"${CMAKE_SOURCE_DIR}/docs/installing.md|INSTALLING.txt\" \"${QB_PACKAGE_GUIDE}|${QB_PACKAGE_GUIDE_NAME}\")
    string(REPLACE \"|\" \";\" pair \"\${pair}\")
    list(GET pair 0 from)
    list(GET pair 1 name)
    file(READ \"\${from}\" text)
    string(REPLACE \"\\r\\n\" \"\\n\" text \"\${text}\")
    string(REPLACE \"\\n\" \"\\r\\n\" text \"\${text}\")
    file(WRITE \"\${to}/\${name}\" \"\${bom}\${text}\")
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
