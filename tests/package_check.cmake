# The release package, checked whole (cmake -P, run by ctest in a Windows
# tree): cpack builds it afresh into WORK, with the configuration that the
# package target uses, and the zip must hold exactly one folder
# Quillbank-<version>-win32 with
#   Quillbank.x32         byte for byte the built file (PLUGIN)
#   Quillbank.x32.sha256  "<its SHA-256>  Quillbank.x32"
#   each text of TEXTS    ("source|name" pairs joined by commas) as
#                         cmake/package-text.cmake makes it: Windows line
#                         ends, a byte order mark, links to packaged names
# and INSTALLING (docs/installing.md) must name the version text it answers.
foreach(v CPACK CPACK_CONFIG WORK PLUGIN VERSION VERSION_TEXT INSTALLING TEXTS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "package_check.cmake needs -D${v}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CPACK} --config ${CPACK_CONFIG} -B ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(zip ${WORK}/Quillbank-${VERSION}-win32.zip)
if(rc OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack did not write ${zip}:\n${out}")
endif()

set(unpacked ${WORK}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()

set(problems "")
set(folder Quillbank-${VERSION}-win32)
file(GLOB_RECURSE entries RELATIVE ${unpacked} ${unpacked}/*)
list(SORT entries)
string(REPLACE "," ";" texts "${TEXTS}")
set(expected ${folder}/Quillbank.x32 ${folder}/Quillbank.x32.sha256)
foreach(pair IN LISTS texts)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 1 name)
  list(APPEND expected ${folder}/${name})
endforeach()
list(SORT expected)
if(NOT entries STREQUAL expected)
  string(APPEND problems "the zip holds [${entries}], not [${expected}]\n")
endif()

set(dir ${unpacked}/${folder})
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${dir}/Quillbank.x32 ${PLUGIN} RESULT_VARIABLE differ)
if(differ)
  string(APPEND problems "its Quillbank.x32 is not byte for byte ${PLUGIN}\n")
endif()
file(SHA256 ${PLUGIN} sum)
if(EXISTS ${dir}/Quillbank.x32.sha256)
  file(READ ${dir}/Quillbank.x32.sha256 line)
  if(NOT line STREQUAL "${sum}  Quillbank.x32\n")
    string(APPEND problems "Quillbank.x32.sha256 holds '${line}', not '${sum}  Quillbank.x32'\n")
  endif()
endif()

# The texts as a Windows editor should get them, made beside the zip's.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/package-text.cmake)
foreach(pair IN LISTS texts)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 name)
  qb_package_text(${from} ${WORK}/expected/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${dir}/${name} ${WORK}/expected/${name}
                  RESULT_VARIABLE differ)
  if(differ)
    string(APPEND problems "${name} is not ${from} as cmake/package-text.cmake makes it\n")
  endif()
endforeach()
file(READ ${INSTALLING} installing)
foreach(needed "put Quillbank_GetVersion()" "\"${VERSION_TEXT}\"")
  string(FIND "${installing}" "${needed}" at)
  if(at EQUAL -1)
    string(APPEND problems "${INSTALLING} does not say ${needed}\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "the package ${zip}:\n${problems}")
endif()
message(STATUS "${zip}: Quillbank.x32 (SHA-256 ${sum}), its sum and [${texts}]")
