# ORVALEN_ONLY: an optional list of source folders (relative to the top, e.g. "rtc/base;tests/base")
# to configure alone; empty means every area. For building one area while others are mid-change.
set(ORVALEN_ONLY "" CACHE STRING "Configure only these folders (empty: all)")

# orvalen_add_areas(<folders...>): add_subdirectory for each folder that exists (and is selected).
function(orvalen_add_areas)
  foreach(dir ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    if(ORVALEN_ONLY AND NOT rel IN_LIST ORVALEN_ONLY)
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Bounds that only guard a test against a hang stretch this much in the sanitizer builds, several
# times slower and run loaded (tests/support/hang_guard.h for the C++ tests; the scripts read it
# from ORVALEN_HANG_GUARD_STRETCH).
set(ORVALEN_HANG_GUARD_STRETCH 1)
if(ORVALEN_SANITIZE)
  set(ORVALEN_HANG_GUARD_STRETCH 4)
endif()

# orvalen_script_test_properties(<test> <label> <seconds>): a test run by a script under Xvfb, alone
# on the machine's display servers and sound, bounded by SECONDS (stretched as above).
function(orvalen_script_test_properties test label seconds)
  math(EXPR bound "${seconds} * ${ORVALEN_HANG_GUARD_STRETCH}")
  set_tests_properties(${test} PROPERTIES
    LABELS "${label}" TIMEOUT ${bound} SKIP_RETURN_CODE 77 RUN_SERIAL TRUE
    ENVIRONMENT "ORVALEN_HANG_GUARD_STRETCH=${ORVALEN_HANG_GUARD_STRETCH}")
endfunction()

# orvalen_test(NAME <target> LABEL <area> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program; every case becomes a ctest test carrying the area's label.
function(orvalen_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(ORVALEN_SANITIZE STREQUAL "thread")
    target_sources(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/tsan_suppressions.cc)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # Tests find the repository's files from here, not from __FILE__, which a compiler cache that
  # rewrites paths under its base folder makes relative to the build folder.
  target_compile_definitions(${T_NAME} PRIVATE ORVALEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # A hang guard per case; the sanitizer builds, several times slower and run loaded, get more.
  set(timeout 120)
  if(ORVALEN_SANITIZE)
    set(timeout 480)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${timeout}
    DISCOVERY_TIMEOUT 60)
endfunction()

# orvalen_bench(NAME <target> SOURCES <files...> LIBS <targets...>)
function(orvalen_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# orvalen_fuzz(NAME <target> SOURCES <files...> LIBS <targets...>)
function(orvalen_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
