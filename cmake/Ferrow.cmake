# Shared build settings: warnings (as errors with FERROW_WERROR), optional
# sanitizers, and two helpers that every subsystem uses to declare its
# library and its tests.

set(FERROW_WARNINGS -Wall -Wextra)
if(FERROW_WERROR)
  list(APPEND FERROW_WARNINGS -Werror)
endif()
# GCC 12 reports -Wrestrict on plain std::string assignments once they are
# inlined at -O3 (GCC bug 105329), which breaks Release builds; the warning is
# reliable again from GCC 13 on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND FERROW_WARNINGS -Wno-restrict)
endif()
if(FERROW_SANITIZE OR FERROW_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(FERROW_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The sanitizers' run-time libraries linked into each program, and the
  # programs at fixed addresses: a process then starts without loading and
  # relocating libasan and libubsan or its own relative relocations, and the
  # leak check at its exit reads fewer pages.
  add_link_options(-static-libasan -static-libubsan -no-pie)
endif()
if(FERROW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FERROW_FUZZ needs clang++: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage feedback for libFuzzer in every library; only the fuzz targets
  # link libFuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(ferrow_warnings target)
  target_compile_options(${target} PRIVATE ${FERROW_WARNINGS})
endfunction()

# Headers precompiled once, unless a compiler launcher such as ccache is set
# (ccache cannot cache what uses a precompiled header unless told to be
# sloppy about it): the standard library's most used headers for the
# program's libraries and its main, GoogleTest and GoogleMock for every test
# program.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(ferrow_pch_default OFF)
else()
  set(ferrow_pch_default ON)
endif()
# Not for GCC's optimised builds: GCC 12 at -O2 and above then reports its
# middle-end warnings (-Wstringop-overflow, -Warray-bounds) inside the
# standard library's inlined string code, which -Werror turns into errors.
set(ferrow_std_pch_default ${ferrow_pch_default})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(ferrow_std_pch_default OFF)
endif()
option(FERROW_PCH "Precompile the standard headers the program's libraries share" ${ferrow_std_pch_default})
option(FERROW_TEST_PCH "Precompile the GoogleTest headers for the test programs" ${ferrow_pch_default})

# ferrow_std_pch(TARGET): TARGET compiles with the program's precompiled
# standard headers, made on first use with the options every library has.
function(ferrow_std_pch target)
  if(NOT FERROW_PCH)
    return()
  endif()
  if(NOT TARGET ferrow_std_pch)
    file(WRITE ${PROJECT_BINARY_DIR}/generated/ferrow_std_pch.cpp "// The precompiled headers of the program.\n")
    add_library(ferrow_std_pch STATIC ${PROJECT_BINARY_DIR}/generated/ferrow_std_pch.cpp)
    ferrow_warnings(ferrow_std_pch)
    target_precompile_headers(ferrow_std_pch PRIVATE
      <algorithm> <chrono> <cstdint> <cstdio> <cstring> <functional> <memory> <optional> <string>
      <string_view> <utility> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ferrow_std_pch)
endfunction()

# ferrow_library(NAME SOURCES a.cpp b.cpp DEPS other libs)
function(ferrow_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  ferrow_warnings(${name})
  ferrow_std_pch(${name})
  set_property(GLOBAL APPEND PROPERTY FERROW_ALL_LIBS ${name})
endfunction()

# Options of the test code alone (the test programs, their fixtures and
# support libraries), after the build type's: scripts/test compiles it at -O0
# without the sanitizers' instrumentation, while the program's own code stays
# at the build type's level and instrumented.
set(FERROW_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options of the test code only, e.g. -O0;-fno-sanitize=all")


# ferrow_test_code(TARGET): the compile options of test code.
function(ferrow_test_code target)
  ferrow_warnings(${target})
  target_compile_options(${target} PRIVATE ${FERROW_TEST_COMPILE_OPTIONS})
endfunction()

# ferrow_test_program(NAME SOURCES a_test.cpp DEPS libs): a test program,
# linked with GoogleTest's main, that knows the source and build folders
# (FERROW_SOURCE_DIR, FERROW_BINARY_DIR) and compiles as test code with the
# precompiled GoogleTest headers.
function(ferrow_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  find_package(GTest REQUIRED)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    FERROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FERROW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  ferrow_test_code(${name})
  if(FERROW_TEST_PCH)
    ferrow_test_pch()
    target_precompile_headers(${name} REUSE_FROM ferrow_test_pch)
  endif()
endfunction()

# ferrow_test(NAME SOURCES a_test.cpp DEPS libs [ENV VAR=value...]
#             [LABELS label...] [TIMEOUT seconds] [ONE_PROCESS] [OWN_PROGRAM])
# A unit test (outside tests/e2e and tests/platform/dns) joins the one
# unit-test program (see ferrow_unit_program) unless OWN_PROGRAM keeps it a
# program of its own, for tests that replace process-wide things (operator
# new, say), fork children, or need ENV, LABELS or TIMEOUT of their own
# (given without OWN_PROGRAM, these stop the configuration).
# Every test binary links GoogleTest's main. Labels default to the folder:
# "e2e" under tests/e2e, "dns" under tests/platform/dns, "unit" elsewhere;
# every test has a time-out (unit tests 120 s, others 900 s unless TIMEOUT
# says otherwise). The cases of an e2e binary are listed to CTest one by one
# (each its own process, run in parallel) unless ONE_PROCESS: then the whole
# binary is one CTest test, so a suite fixture (a real server, say) starts
# once for all its cases. Unit and DNS binaries are always one CTest test each:
# their cases are many and take milliseconds, a process each would cost more
# than the cases themselves; GoogleTest prints every case and failure.
include(GoogleTest)
function(ferrow_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS;OWN_PROGRAM" "TIMEOUT" "SOURCES;DEPS;ENV;LABELS" ${ARGN})
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT ARG_OWN_PROGRAM AND NOT here MATCHES "^tests/(e2e|platform/dns)")
    # The unit-test program has one environment, label and time-out for
    # all: a test that needs its own says OWN_PROGRAM.
    if(ARG_LABELS OR ARG_ENV OR ARG_TIMEOUT)
      message(FATAL_ERROR "ferrow_test(${name}): ENV, LABELS and TIMEOUT need OWN_PROGRAM")
    endif()
    # A plain unit test: its sources join the one unit-test program
    # (ferrow_unit_program), which compiles them in two units.
    foreach(source IN LISTS ARG_SOURCES)
      set_property(GLOBAL APPEND PROPERTY FERROW_UNIT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY FERROW_UNIT_DEPS ${ARG_DEPS})
    return()
  endif()
  ferrow_test_program(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  if(NOT ARG_LABELS)
    if(here MATCHES "^tests/e2e")
      set(ARG_LABELS e2e)
    elseif(here MATCHES "^tests/platform/dns")
      set(ARG_LABELS dns)
    else()
      set(ARG_LABELS unit)
    endif()
  endif()
  if(NOT ARG_TIMEOUT)
    if(ARG_LABELS STREQUAL "unit")
      set(ARG_TIMEOUT 120)
    else()
      set(ARG_TIMEOUT 900)
    endif()
  endif()
  if(NOT ARG_LABELS STREQUAL "e2e")
    set(ARG_ONE_PROCESS TRUE)
  endif()
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${ARG_ENV}" LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  else()
    # An empty ENVIRONMENT would vanish from the list and shift every
    # property after it onto the wrong name, so it is passed only when set.
    set(properties LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
    if(ARG_ENV)
      list(LENGTH ARG_ENV env_count)
      if(env_count GREATER 1)
        message(FATAL_ERROR "ferrow_test(${name}): more than one ENV entry needs ONE_PROCESS")
      endif()
      list(APPEND properties ENVIRONMENT "${ARG_ENV}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  endif()
endfunction()

# The unit-test program: the sources of every plain unit test (ferrow_test
# without OWN_PROGRAM, outside tests/e2e and tests/platform/dns) in one program, one CTest test "unit_tests" (label
# unit). One program compiles in less time than a program each, as
# the headers and templates they share are compiled once per unit rather
# than once per program. GoogleTest prints every case and failure;
# --gtest_filter=Suite.* runs one folder's cases. Call once, after every
# folder's tests are declared.
function(ferrow_unit_program)
  get_property(sources GLOBAL PROPERTY FERROW_UNIT_SOURCES)
  get_property(deps GLOBAL PROPERTY FERROW_UNIT_DEPS)
  if(NOT sources)
    return()
  endif()
  list(REMOVE_DUPLICATES deps)
  ferrow_test_program(unit_tests SOURCES ${sources} DEPS ${deps})
  # Two units of up to fourteen files: both processors busy, and each
  # header and template the files share compiled twice rather than four times.
  set_target_properties(unit_tests PROPERTIES UNITY_BUILD_BATCH_SIZE 14)
  add_test(NAME unit_tests COMMAND unit_tests)
  set_tests_properties(unit_tests PROPERTIES LABELS unit TIMEOUT 300)
endfunction()

# The target whose precompiled GoogleTest headers every test program reuses,
# made on first use with the same options as the test programs (GCC takes a
# precompiled header only from a compile of the same options).
function(ferrow_test_pch)
  if(TARGET ferrow_test_pch)
    return()
  endif()
  find_package(GTest REQUIRED)
  file(WRITE ${PROJECT_BINARY_DIR}/generated/ferrow_test_pch.cpp "// The precompiled headers of the test programs.\n")
  add_library(ferrow_test_pch STATIC ${PROJECT_BINARY_DIR}/generated/ferrow_test_pch.cpp)
  target_link_libraries(ferrow_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_definitions(ferrow_test_pch PRIVATE
    FERROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FERROW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  ferrow_test_code(ferrow_test_pch)
  target_precompile_headers(ferrow_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> <filesystem> <fstream> <map> <memory> <sstream> <string> <vector>)
endfunction()

# ferrow_fuzz(NAME SOURCES a_fuzz.cpp DEPS libs SEEDS folder [MAX_LEN bytes])
# A libFuzzer target, built only with -DFERROW_FUZZ=ON into the fuzz/ folder
# of the build and listed in fuzz/targets.txt ("NAME SEEDS MAX_LEN" a line)
# for scripts/fuzz, which runs every target listed there.
function(ferrow_fuzz name)
  if(NOT FERROW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS;MAX_LEN" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  ferrow_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY FERROW_FUZZ_TARGETS "${name} ${ARG_SEEDS} ${ARG_MAX_LEN}")
  if(NOT TARGET fuzz)
    add_custom_target(fuzz)
  endif()
  add_dependencies(fuzz ${name})
endfunction()
