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

# vesk_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A library of one folder: public headers under include/, sources under src/.
function(vesk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_features(${name} PUBLIC cxx_std_20)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  vesk_warnings(${name})
endfunction()

# vesk_test(<name> SOURCES ... DEPS ... [LABELS ...] [MAIN <target>] [ENVIRONMENT ...])
# One GoogleTest program; each test case becomes its own CTest test. MAIN replaces GoogleTest's own
# main (the app's tests need one that makes a QApplication first). ENVIRONMENT holds CTest's
# environment modifications for every test case (for example "NAME=string_append:text").
function(vesk_test name)
  if(NOT VESK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MAIN" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock ${ARG_MAIN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VESK_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
  vesk_warnings(${name})
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VESK_TSAN_TESTS ${name})
  endif()
  # Only properties with a value: the list is flattened, and an empty one would shift the rest.
  set(properties TIMEOUT 120)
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

# Called once at the end of the top-level list file: the aggregate targets that scripts/test builds.
function(vesk_finish)
  add_custom_target(tsan_tests)
  get_property(tsan_tests GLOBAL PROPERTY VESK_TSAN_TESTS)
  if(tsan_tests)
    add_dependencies(tsan_tests ${tsan_tests})
  endif()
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
