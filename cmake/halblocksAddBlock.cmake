# halblocks_add_block(<name> SOURCES <source>... [OUTPUT_DIRECTORY <dir>])
#
# Builds one block module the way every shipped block is built: a shared module named after
# the block (<name>.so, no "lib" prefix, the name the host loads it by), C++20, hidden
# visibility, only mexFunction and mexfilerequiredapiversion exported (the export map), no
# undefined symbols, linked to halblocks::framework.  The module lands in OUTPUT_DIRECTORY
# (default: <build>/lib/halblocks, the install layout) and installs to <prefix>/lib/halblocks.
include_guard(GLOBAL)
include(GNUInstallDirs)

if(NOT DEFINED HALBLOCKS_EXPORT_MAP)
  set(HALBLOCKS_EXPORT_MAP "${CMAKE_CURRENT_LIST_DIR}/module_exports.map")
endif()
set_property(GLOBAL PROPERTY HALBLOCKS_EXPORT_MAP "${HALBLOCKS_EXPORT_MAP}")

function(halblocks_add_block name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIRECTORY" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "halblocks_add_block(${name}): unexpected arguments '${arg_UNPARSED_ARGUMENTS}': "
                        "list the sources after SOURCES")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "halblocks_add_block(${name}): no SOURCES given")
  endif()
  if(NOT name MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "halblocks_add_block(${name}): a block name holds only letters, digits and '_'")
  endif()
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib/halblocks")
  endif()
  get_property(export_map GLOBAL PROPERTY HALBLOCKS_EXPORT_MAP)

  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE halblocks::framework)
  target_compile_features(${name} PRIVATE cxx_std_20)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${arg_OUTPUT_DIRECTORY}"
    # lib/halblocks/<module> finds the array library in lib/, and the libraries it links from
    # outside the project where they were linked.  The build tree gets the same run path as
    # the install: one that differs is padded by CMake with empty entries, and the loader
    # reads an empty entry as the working directory.
    INSTALL_RPATH "$ORIGIN/.."
    INSTALL_RPATH_USE_LINK_PATH ON
    BUILD_WITH_INSTALL_RPATH ON
    LINK_DEPENDS "${export_map}")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${export_map}")
  # clang leaves the sanitizer and coverage runtimes to the executable, so a sanitized or
  # fuzzing module has undefined symbols by design.
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (HALBLOCKS_SANITIZE OR HALBLOCKS_FUZZ)))
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(GLOBAL APPEND PROPERTY HALBLOCKS_MODULES ${name})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/halblocks)
endfunction()
