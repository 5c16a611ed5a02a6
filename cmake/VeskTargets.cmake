# Shared settings for every target of the project.

if(VESK_SANITIZE)
  set(_vesk_sanitize_flags -fsanitize=${VESK_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_vesk_sanitize_flags})
  add_link_options(-fsanitize=${VESK_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND VESK_SANITIZE MATCHES "thread")
    # GCC 12 warns that ThreadSanitizer ignores the fences in Asio's handler invocation; Asio's
    # queues are guarded by mutexes, which it does see.
    add_compile_options(-Wno-tsan)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND VESK_SANITIZE MATCHES "undefined")
    # clang 14 cannot emit the function check's prologue data for coroutines.
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

if(VESK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VESK_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage feedback for libFuzzer in every library the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Warnings are errors on our own code only; third-party headers come in as system headers.
function(vesk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports false overlaps inside std::string concatenation at -O3 (GCC bug 105329), and
    # a false mismatch between a coroutine frame's operator new and its sized delete (GCC bug
    # 109224).
    target_compile_options(${target} PRIVATE -Wno-restrict
                                             $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
  endif()
endfunction()

# vesk_alias(<target>): the namespaced name every consumer links, the first "-" becoming "::"
# (vesk-proto is vesk::proto, veskcore-model veskcore::model, brindlex-editor-widgets
# brindlex::editor-widgets). A misspelt namespaced name fails at generation; a plain one would be
# taken for a system library and fail only at link time, if at all.
function(vesk_alias target)
  string(REGEX MATCH "^([^-]+)-(.+)$" matched ${target})
  add_library(${CMAKE_MATCH_1}::${CMAKE_MATCH_2} ALIAS ${target})
endfunction()

# vesk_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A library of one folder: public headers under include/, sources under src/.
function(vesk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  vesk_alias(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_features(${name} PUBLIC cxx_std_20)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  vesk_warnings(${name})
endfunction()

# Where the tests' data lives, in a header of the build rather than on every test's command line: a
# second clone then compiles only the few files that include it again, not every test.
set(VESK_TEST_DATA_INCLUDE ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${VESK_TEST_DATA_INCLUDE}/vesk_test_data.hpp
  CONTENT "// Written by the build.\n#pragma once\n#define VESK_TEST_DATA_DIR \"${PROJECT_SOURCE_DIR}/testdata\"\n")

# vesk_test(<name> SOURCES ... DEPS ... [LABELS ...] [MAIN <target>] [ENVIRONMENT ...] [CORE])
# One GoogleTest program; each test case becomes its own CTest test. MAIN replaces GoogleTest's own
# main (the app's tests need one that makes a QApplication first). ENVIRONMENT holds CTest's
# environment modifications for every test case (for example "NAME=string_append:text"). CORE marks
# a test of the core's own libraries outside core/, which may link them (see
# vesk_check_core_boundary).
# vesk_links_left_out(<result> <deps>...): whether any of the dependencies is a library that this
# build leaves out by an option (the global property VESK_LEFT_OUT), as a test or benchmark of it
# is then left out too.
function(vesk_links_left_out result)
  get_property(left_out GLOBAL PROPERTY VESK_LEFT_OUT)
  set(${result} FALSE PARENT_SCOPE)
  foreach(dep ${ARGN})
    if(dep IN_LIST left_out)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(vesk_test name)
  if(NOT VESK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "CORE" "MAIN" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  vesk_links_left_out(left_out ${ARG_DEPS})
  if(left_out)
    return()
  endif()
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_CORE)
    set_property(TARGET ${name} PROPERTY VESK_LINKS_CORE ON)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock ${ARG_MAIN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${VESK_TEST_DATA_INCLUDE})
  vesk_warnings(${name})
  foreach(label ${ARG_LABELS})
    set_property(GLOBAL APPEND PROPERTY VESK_TESTS_LABELLED_${label} ${name})
  endforeach()
  # The limit catches a hung test. The sanitizers make the tests that move megabytes several times
  # slower, and more again on a loaded machine, so their builds allow more before calling it a hang.
  # Only properties with a value: the list is flattened, and an empty one would shift the rest.
  if(VESK_SANITIZE)
    set(properties TIMEOUT 300)
  else()
    set(properties TIMEOUT 120)
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT_MODIFICATION "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
endfunction()

# vesk_fuzzer(<name> SOURCES ... DEPS ... CORPUS <dir>): a libFuzzer program, built only with
# VESK_FUZZ. scripts/test runs every fuzzer listed in <build>/fuzzers.txt on its seed corpus.
function(vesk_fuzzer name)
  if(NOT VESK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  vesk_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY VESK_FUZZERS ${name})
  set_property(GLOBAL APPEND PROPERTY VESK_FUZZER_LINES "$<TARGET_FILE:${name}> ${ARG_CORPUS}")
endfunction()

# vesk_outside_core(<target>...): core targets that code outside core/ may link. These are the C
# interface (its header, records and encoding, and the shared library that implements it) and
# header-only vocabulary shared with the hook command and the app.
function(vesk_outside_core)
  set_property(TARGET ${ARGN} PROPERTY VESK_OUTSIDE_CORE ON)
endfunction()

# vesk_targets_below(<out> <dir>): the targets made in a folder and in every folder below it.
function(vesk_targets_below out dir)
  set(dirs ${dir})
  set(found)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND found ${targets})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A target outside core/ reaches the core through the C interface only: linking any other library of
# core/ fails to configure, naming both ends. Tests and benchmarks of the core's own libraries,
# declared with CORE, are exempt. Every target is checked, so a core library that an app library
# links is reported at that library, whichever program links it in turn; object files of a core
# target taken in as sources count as a link too.
function(vesk_check_core_boundary)
  set(core_dir "${PROJECT_SOURCE_DIR}/core/")
  vesk_targets_below(targets ${PROJECT_SOURCE_DIR})
  set(faults)
  foreach(target ${targets})
    get_target_property(dir ${target} SOURCE_DIR)
    string(FIND "${dir}/" "${core_dir}" at)
    if(at EQUAL 0)
      continue()
    endif()
    get_target_property(exempt ${target} VESK_LINKS_CORE)
    if(exempt)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES SOURCES)
      if(type STREQUAL "UTILITY" AND NOT property STREQUAL "SOURCES")
        continue()
      endif()
      get_target_property(values ${target} ${property})
      if(values)
        list(APPEND links ${values})
      endif()
    endforeach()
    foreach(link ${links})
      # A private dependency of a static library reads $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<(LINK_ONLY|TARGET_OBJECTS):(.*)>$" "\\2" link "${link}")
      if(NOT TARGET "${link}")
        continue()
      endif()
      get_target_property(aliased ${link} ALIASED_TARGET)
      if(aliased)
        set(link ${aliased})
      endif()
      get_target_property(imported ${link} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(link_dir ${link} SOURCE_DIR)
      get_target_property(allowed ${link} VESK_OUTSIDE_CORE)
      string(FIND "${link_dir}/" "${core_dir}" at)
      if(at EQUAL 0 AND NOT allowed)
        list(APPEND faults "${target} links the core library ${link}")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(REMOVE_DUPLICATES faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Outside core/, only the C interface may be linked:\n  ${text}")
  endif()
endfunction()

# vesk_check_doubles(DIRS <dir>... [PROGRAMS <target>...]): test doubles are for tests and
# benchmarks. Every library made below those folders (but a "-doubles" library, which may build on
# another) and every program named links none, so that no double can stand in for a real object in
# a program; a link to one fails to configure, naming both ends.
function(vesk_check_doubles)
  cmake_parse_arguments(ARG "" "" "DIRS;PROGRAMS" ${ARGN})
  set(targets ${ARG_PROGRAMS})
  foreach(dir ${ARG_DIRS})
    vesk_targets_below(below ${dir})
    foreach(target ${below})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT target MATCHES "-doubles$")
        list(APPEND targets ${target})
      endif()
    endforeach()
  endforeach()
  set(faults)
  foreach(target ${targets})
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link ${links})
      # A private dependency of a static library reads $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "-doubles$")
        list(APPEND faults "${target} links ${link}")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Only tests and benchmarks may link test doubles:\n  ${text}")
  endif()
endfunction()

# vesk_test_group(<target> <label>...): a target that builds the test programs of those labels.
function(vesk_test_group target)
  add_custom_target(${target})
  foreach(label ${ARGN})
    get_property(tests GLOBAL PROPERTY VESK_TESTS_LABELLED_${label})
    if(tests)
      add_dependencies(${target} ${tests})
    endif()
  endforeach()
endfunction()

# Called once at the end of the top-level list file: the layer check, and the aggregate targets
# that scripts/test builds. A test has one label at most (gtest_discover_tests passes a list of
# them on as separate properties): "tsan" for the tests that ThreadSanitizer runs too; "desktop"
# and "avahi" for the slow tests against real services, run in the plain build only; "hook" for
# the hook command's, which run in every build; "keyring" for the tests that need a Secret Service
# (scripts/test gives them a private one).
function(vesk_finish)
  vesk_check_core_boundary()
  vesk_test_group(tsan_tests tsan hook)
  vesk_test_group(plain_tests desktop avahi hook)
  get_property(fuzzers GLOBAL PROPERTY VESK_FUZZERS)
  get_property(lines GLOBAL PROPERTY VESK_FUZZER_LINES)
  if(NOT fuzzers)
    return()
  endif()
  add_custom_target(fuzzers)
  add_dependencies(fuzzers ${fuzzers})
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${content}\n")
endfunction()
