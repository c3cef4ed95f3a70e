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

# project_gtest(NAME SOURCES... LIBS ... [SDL] [LABELS ...]): one GoogleTest program registered
# with CTest, its tests carrying the labels. SDL tests run under the dummy video driver so they need
# no display, with the leak suppressions built in.
function(project_gtest name)
  cmake_parse_arguments(T "SDL" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(env ${T_ENV})
  if(T_SDL)
    list(APPEND env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
    target_lsan_suppressions(${name})
  endif()
  # gtest_discover_tests flattens its PROPERTIES list: keep the environment list one value. The
  # labels (one word) come first, ahead of the environment, and only when there are any.
  string(REPLACE ";" "\\;" env "${env}")
  set(labels)
  if(T_LABELS)
    set(labels LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${labels} ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
