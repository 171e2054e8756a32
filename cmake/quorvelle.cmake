# Helpers shared by every target of the project.
#
# qv_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#   A library in libs/<name> or any folder with include/ and src/: every src/*.cpp (recursively)
#   belongs to it, include/ is its public include path. The target is quorvelle_<name>,
#   with the alias quorvelle::<name>.
#
# qv_test(<name> LABEL <label> [SOURCES ...] [DEPS ...])
#   One GoogleTest executable; without SOURCES it takes every tests/*.cpp of the current folder.
#   Each test gets the ctest label <label>.
#
# qv_fuzzer(<name> SOURCES ... DEPS ...)
#   A libFuzzer target, built only when QV_FUZZ is on.

set(QV_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

function(qv_warnings target)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  if(QV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(qv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT sources)
    # A library whose sources are still to come: headers only for now.
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${sources}" "")
  endif()
  add_library(quorvelle_${name} STATIC ${sources})
  add_library(quorvelle::${name} ALIAS quorvelle_${name})
  target_include_directories(quorvelle_${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                                PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(quorvelle_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  qv_warnings(quorvelle_${name})
endfunction()

function(qv_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  endif()
  if(NOT ARG_SOURCES)
    return()  # no tests written yet
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvelle::testsupport GTest::gtest_main GTest::gmock)
  qv_warnings(${name})
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABEL}" DISCOVERY_TIMEOUT 60)
endfunction()

function(qv_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QV_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
  set_property(GLOBAL APPEND PROPERTY QV_FUZZERS ${name})
endfunction()

# qv_embed_assets(<target> DIR <folder> FUNCTION <namespace::function> [DEPENDS <files>...])
#   A static library holding every file of <folder>, Brotli-compressed, as the embedded-file
#   table that <namespace::function>() returns (tools/embed-assets). The table is rebuilt when a
#   file of the folder changes, appears or goes; for a folder that the build itself fills, DEPENDS
#   names what the step that fills it produces (its stamp file).
function(qv_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "DEPENDS" ${ARGN})
  if(ARG_DEPENDS)
    set(files ${ARG_DEPENDS})
  else()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ARG_DIR}/*")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND qv_embed_assets "${ARG_DIR}" "${out}" "${ARG_FUNCTION}"
    DEPENDS qv_embed_assets ${files}
    COMMENT "Embedding the files of ${ARG_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC quorvelle::app)
endfunction()
