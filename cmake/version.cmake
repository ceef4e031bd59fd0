# The project's version for the programs' --version line. The header is generated, so only the
# files that print the version are rebuilt when it changes. Include it as "common/version.h".
configure_file(${CMAKE_SOURCE_DIR}/common/version.h.in
  ${CMAKE_BINARY_DIR}/generated/common/version.h @ONLY)
add_library(varnel_version INTERFACE)
target_include_directories(varnel_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
