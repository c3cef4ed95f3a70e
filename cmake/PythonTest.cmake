# python_unittest(NAME MODULE module[.Class[.method]] TIMEOUT seconds [DIRECTORY dir] [PATH dir...]
#                 [ENV VAR=value...] [LABELS label...] [PROPERTIES name value...])
# One CTest test: `python3 -m unittest -v MODULE` in DIRECTORY (the calling folder by default).
# Its PYTHONPATH is tests/support, DIRECTORY and the PATH folders, so scripts import the shared
# helpers by name; byte code stays out of the source tree. The module's script must exist: a
# renamed or missing script stops the configuration instead of leaving a test that never runs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PYTHON_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/support)
get_filename_component(PYTHON_TEST_SUPPORT_DIR ${PYTHON_TEST_SUPPORT_DIR} ABSOLUTE)

function(python_unittest name)
  cmake_parse_arguments(T "" "MODULE;TIMEOUT;DIRECTORY" "PATH;ENV;LABELS;PROPERTIES" ${ARGN})
  if(NOT T_MODULE OR NOT T_TIMEOUT OR T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "python_unittest(${name}): MODULE and TIMEOUT are needed; unknown: ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_DIRECTORY)
    set(T_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  string(REGEX REPLACE "\\..*" "" script ${T_MODULE})
  set(script ${T_DIRECTORY}/${script}.py)
  if(NOT EXISTS ${script})
    message(FATAL_ERROR "python_unittest(${name}): no script ${script}")
  endif()
  set_property(GLOBAL APPEND PROPERTY PYTHON_TEST_SCRIPTS ${script})

  set(path ${PYTHON_TEST_SUPPORT_DIR} ${T_DIRECTORY} ${T_PATH})
  list(REMOVE_DUPLICATES path)
  string(REPLACE ";" ":" path "${path}")
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} -m unittest -v ${T_MODULE}
    WORKING_DIRECTORY ${T_DIRECTORY})
  set(env PYTHONPATH=${path} PYTHONDONTWRITEBYTECODE=1 ${T_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${T_PROPERTIES})
  endif()
endfunction()

# python_unittest_check_scripts(DIR): every test_*.py below DIR is run by some python_unittest, so
# a new script that no CMakeLists.txt names stops the configuration too.
function(python_unittest_check_scripts dir)
  file(GLOB_RECURSE scripts CONFIGURE_DEPENDS ${dir}/test_*.py)
  get_property(registered GLOBAL PROPERTY PYTHON_TEST_SCRIPTS)
  foreach(script ${scripts})
    if(NOT script IN_LIST registered)
      message(FATAL_ERROR "${script} is run by no test: name it in its folder's CMakeLists.txt")
    endif()
  endforeach()
endfunction()
