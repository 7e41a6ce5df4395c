# methods/version_numbers.h from the three settings of the top list file:
# the project version (the file version), QB_PRODUCT_VERSION and
# QB_VERSION_SUFFIX. Both versions have four numbers, as the version
# resource holds them.
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the project version '${PROJECT_VERSION}' must have four numbers (the file version)")
endif()
string(REPLACE "." ", " QB_FILE_VERSION_COMMAS "${PROJECT_VERSION}")
if(NOT QB_PRODUCT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "QB_PRODUCT_VERSION '${QB_PRODUCT_VERSION}' must have four numbers")
endif()
string(REPLACE "." ", " QB_PRODUCT_VERSION_COMMAS "${QB_PRODUCT_VERSION}")
if(QB_VERSION_SUFFIX MATCHES "[\"\\\\]")
  message(FATAL_ERROR "QB_VERSION_SUFFIX '${QB_VERSION_SUFFIX}' must not hold quotes or backslashes")
endif()

# GetVersion's answer and the first line of the method table text.
set(QB_VERSION_TEXT "xtra Quillbank -- version ${PROJECT_VERSION}${QB_VERSION_SUFFIX}")

set(QB_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/methods/version_numbers.h.in
               ${QB_GENERATED_DIR}/methods/version_numbers.h @ONLY)
