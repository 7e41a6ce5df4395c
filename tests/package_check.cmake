# The release package, checked whole (cmake -P, run by ctest in a Windows
# tree): cpack builds it afresh into WORK, with the configuration that the
# package target uses, and the zip must hold exactly one folder
# Quillbank-<version>-win32 with
#   Quillbank.x32         byte for byte the built file (PLUGIN)
#   Quillbank.x32.sha256  "<its SHA-256>  Quillbank.x32"
#   quillhost.exe         byte for byte the shipped command (COMMAND)
#   quillhost.exe.sha256  "<its SHA-256>  quillhost.exe"
#   each text of TEXTS    ("source|name" pairs joined by commas) as
#                         cmake/package-text.cmake makes it: Windows line
#                         ends, a byte order mark, links to packaged names
# and INSTALLING (docs/installing.md) must name the version text it answers.
# Every file name and link in the packaged texts names a file of the zip.
# Then quillhost.exe runs under Wine (WINE_RUN, WINEPREFIX) from a folder
# that holds only the zip's files: it must load the Quillbank.x32 beside
# it, print a method's value, save a file and dump it.
cmake_policy(SET CMP0057 NEW)
foreach(v CPACK CPACK_CONFIG WORK PLUGIN COMMAND VERSION VERSION_TEXT INSTALLING TEXTS WINE_RUN WINEPREFIX)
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
set(shipped Quillbank.x32 quillhost.exe)
set(expected ${folder}/Quillbank.x32 ${folder}/Quillbank.x32.sha256 ${folder}/quillhost.exe
    ${folder}/quillhost.exe.sha256)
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
set(source_Quillbank.x32 ${PLUGIN})
set(source_quillhost.exe ${COMMAND})
foreach(name IN LISTS shipped)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${dir}/${name} ${source_${name}}
                  RESULT_VARIABLE differ)
  if(differ)
    string(APPEND problems "its ${name} is not byte for byte ${source_${name}}\n")
  endif()
  file(SHA256 ${source_${name}} sum_${name})
  if(EXISTS ${dir}/${name}.sha256)
    file(READ ${dir}/${name}.sha256 line)
    if(NOT line STREQUAL "${sum_${name}}  ${name}\n")
      string(APPEND problems "${name}.sha256 holds '${line}', not '${sum_${name}}  ${name}'\n")
    endif()
  endif()
endforeach()
set(sum ${sum_Quillbank.x32})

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

# Names and links in the packaged texts: each file name (a word ending in
# .txt, .md, .exe, .x32 or .sha256) and each link target is a file of the zip.
# Windows' own programs, which the texts tell a user to run.
set(windows_programs cmd.exe)
set(held "")
foreach(entry IN LISTS entries)
  get_filename_component(name ${entry} NAME)
  list(APPEND held ${name})
endforeach()
foreach(pair IN LISTS texts)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 1 text_name)
  file(READ ${dir}/${text_name} text)
  string(REGEX MATCHALL "[A-Za-z0-9_.-]*[A-Za-z0-9_]\\.(txt|md|exe|x32|sha256)" names "${text}")
  # Link targets; "](" first becomes a mark without brackets, which a list
  # of CMake would take apart.
  string(REPLACE "](" " =>" marked "${text}")
  string(REGEX MATCHALL "=>[^)]*" links "${marked}")
  foreach(link IN LISTS links)
    string(SUBSTRING "${link}" 2 -1 link)
    list(APPEND names "${link}")
  endforeach()
  foreach(name IN LISTS names)
    if(name IN_LIST windows_programs)
      continue()
    endif()
    if(NOT name IN_LIST held)
      string(APPEND problems "${text_name} names ${name}, which the zip does not hold\n")
    endif()
  endforeach()
endforeach()

# quillhost.exe from a folder of the zip's files alone, under Wine.
set(alone ${WORK}/alone)
file(REMOVE_RECURSE ${alone})
file(COPY ${dir}/ DESTINATION ${alone})
function(run_command out_var)
  execute_process(COMMAND ${WINE_RUN} ${WINEPREFIX} ${alone}/quillhost.exe ${ARGN}
                  WORKING_DIRECTORY ${alone} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_var} "${out}" PARENT_SCOPE)
  if(rc)
    string(APPEND problems "quillhost.exe ${ARGN} answered ${rc}: ${out}${err}\n")
    set(problems "${problems}" PARENT_SCOPE)
  endif()
endfunction()
run_command(upper -e "Quillbank_toUpper(\"zażółć\")")
if(NOT upper STREQUAL "\"ZAŻÓŁĆ\"\n")
  string(APPEND problems "quillhost.exe printed '${upper}' for Quillbank_toUpper(\"zażółć\"), not \"ZAŻÓŁĆ\"\n")
endif()
run_command(saved -e "Quillbank_saveData(\"saved.qbd\", [1, \"gęś\"])")
run_command(dumped dump saved.qbd)
if(NOT saved STREQUAL "1\n" OR NOT dumped MATCHES "sound: no faults" OR NOT dumped MATCHES "\\[1, \"gęś\"\\]")
  string(APPEND problems "quillhost.exe saved ('${saved}') and dumped:\n${dumped}\n")
endif()
# The guide's examples, checked as the guide itself says to check them.
file(READ ${dir}/methods.txt guide)
string(REGEX MATCH "quillhost.exe --check --markdown methods.txt\r?\n([^\r\n]*)" said "${guide}")
set(said "${CMAKE_MATCH_1}")
run_command(checked --check --markdown methods.txt)
if(said STREQUAL "" OR NOT checked STREQUAL "${said}\n" OR NOT checked MATCHES " 0 missed, 0 not values")
  string(APPEND problems "quillhost.exe --check --markdown methods.txt printed '${checked}', "
                         "not what methods.txt says it prints ('${said}')\n")
endif()

if(problems)
  message(FATAL_ERROR "the package ${zip}:\n${problems}")
endif()
message(STATUS "${zip}: Quillbank.x32 (SHA-256 ${sum}), quillhost.exe (SHA-256 ${sum_quillhost.exe}), their sums and [${texts}]")
