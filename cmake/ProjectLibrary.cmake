# project_library(NAME DIR [DEPS ...]): a static library of every .cpp in DIR (re-globbed when files
# are added), with the project root as its include directory. A folder without sources yet gives an
# interface library, so dependants link the same way while a subsystem is being written.
function(project_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# project_gtest(NAME SOURCES... LIBS ... [SDL]): one GoogleTest program registered with CTest.
# SDL tests run under the dummy video driver so they need no display.
function(project_gtest name)
  cmake_parse_arguments(T "SDL" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(env ${T_ENV})
  if(T_SDL)
    list(APPEND env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
  endif()
  # gtest_discover_tests flattens its PROPERTIES list: keep the environment list one value.
  string(REPLACE ";" "\\;" env "${env}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
