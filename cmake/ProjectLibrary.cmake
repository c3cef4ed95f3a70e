# project_library(NAME DIR [DEPS ...]): a static library of every .cpp in DIR (re-globbed when files
# are added), with the project root as its include directory. A folder without sources is a
# mistake (a misspelt or moved folder), not an empty library.
function(project_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    message(FATAL_ERROR "project_library(${name}): no sources in ${dir}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# The leak sanitizer's suppressions: tests/lsan.supp is the one list. LSAN_SUPPRESSIONS_FILE names it
# for programs and scripts that pass it to a child; target_lsan_suppressions(TARGET) builds it into
# a program (as its __lsan_default_suppressions) so the program needs no LSAN_OPTIONS.
set(LSAN_SUPPRESSIONS_FILE ${CMAKE_CURRENT_LIST_DIR}/../tests/lsan.supp)
get_filename_component(LSAN_SUPPRESSIONS_FILE ${LSAN_SUPPRESSIONS_FILE} ABSOLUTE)
function(target_lsan_suppressions target)
  set(generated ${CMAKE_BINARY_DIR}/generated/LsanSuppressions.cpp)
  if(NOT EXISTS ${generated} OR ${LSAN_SUPPRESSIONS_FILE} IS_NEWER_THAN ${generated})
    file(READ ${LSAN_SUPPRESSIONS_FILE} LSAN_SUPPRESSIONS)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/LsanSuppressions.cpp.in ${generated} @ONLY)
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${LSAN_SUPPRESSIONS_FILE})
  target_sources(${target} PRIVATE ${generated})
endfunction()

# test_timeout(OUT SECONDS): a test's own time-out cap stretched by TEST_TIMEOUT_SCALE (scripts/test
# sets it from the machine's cores, like the tests' own waits), rounded up to whole seconds.
set(TEST_TIMEOUT_SCALE "$ENV{TEST_TIMEOUT_SCALE}" CACHE STRING "Factor for every test's time-out cap")
if(NOT TEST_TIMEOUT_SCALE MATCHES "^[0-9]+(\\.[0-9]+)?$")
  set(TEST_TIMEOUT_SCALE 1)
endif()
function(test_timeout out seconds)
  math(EXPR whole "${seconds}" OUTPUT_FORMAT DECIMAL)
  string(REGEX MATCH "^[0-9]+" int_part "${TEST_TIMEOUT_SCALE}")
  string(REGEX MATCH "[.][0-9]+$" frac "${TEST_TIMEOUT_SCALE}")
  set(tenths 0)
  if(frac)
    string(SUBSTRING "${frac}" 1 1 tenths)
  endif()
  # seconds * scale, in tenths, rounded up
  math(EXPR scaled "(${whole} * (${int_part} * 10 + ${tenths}) + 9) / 10")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# project_gtest(NAME SOURCES... LIBS ... [SDL] [LABELS ...]): one GoogleTest program registered
# with CTest, its tests carrying the labels. SDL tests run under the dummy video driver so they need
# no display, with the leak suppressions built in.
function(project_gtest name)
  cmake_parse_arguments(T "SDL" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # gtest_discover_tests hands its PROPERTIES on as a flat list, so the environment can hold one
  # variable only; an empty one is left out so it cannot take the next property's name as its value.
  set(env ${T_ENV})
  if(T_SDL)
    list(APPEND env SDL_VIDEODRIVER=dummy)
    target_lsan_suppressions(${name})
  endif()
  list(LENGTH env env_count)
  if(env_count GREATER 1)
    message(FATAL_ERROR "project_gtest(${name}): one environment variable at most, got: ${env}")
  endif()
  test_timeout(timeout 300)
  set(properties TIMEOUT ${timeout})
  if(T_LABELS)
    list(APPEND properties LABELS ${T_LABELS})
  endif()
  if(env)
    list(APPEND properties ENVIRONMENT ${env})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
