# Run by tamsel_test_suites after its program is built (cmake -P): lists the program's tests and
# writes OUTPUT, CTest's include file with one test a suite.
#   PROGRAM      the GoogleTest program
#   EMULATOR     what runs it (a list; may be empty)
#   RUNNER       scripts/gtest-suite.sh
#   WORKING_DIR  where its tests run
#   PROPERTIES   set on every suite's test
#   ALONE        suites whose cases each run in a program of their own (one test a case)
#   COSTS        pairs of a suite's test name (Program/Suite) and its COST
#   OUTPUT       the file to write
cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIR}
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# One argument, quoted so that CMake takes it as it is.
function(quoted out value)
  set(equals "=")
  while(value MATCHES "\\]${equals}\\]")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

# The listing: a suite's line ("Suite." and, for typed tests, a comment) and its cases' lines,
# indented. Anything else (gtest_main's greeting) is no suite. Brackets and semicolons never
# appear in a suite's name.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(cases 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( +#.*)?$")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(cases_of_${suite})
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)")
    list(APPEND cases_of_${suite} ${CMAKE_MATCH_1})
    math(EXPR cases "${cases} + 1")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${PROGRAM} lists no tests:\n${listing}")
endif()

set(command)
foreach(arg IN LISTS EMULATOR)
  quoted(arg "${arg}")
  string(APPEND command " ${arg}")
endforeach()
foreach(arg bash ${RUNNER})
  quoted(arg "${arg}")
  string(APPEND command " ${arg}")
endforeach()
quoted(program "${PROGRAM}")
set(properties)
foreach(value IN LISTS PROPERTIES)
  quoted(value "${value}")
  string(APPEND properties " ${value}")
endforeach()
quoted(directory "${WORKING_DIR}")

# Tests are named Program/Suite: two programs may hold suites of one name, and CTest keys a
# test's fixtures and timing by its name alone.
get_filename_component(program_name "${PROGRAM}" NAME)
set(costed)
while(COSTS)
  list(POP_FRONT COSTS test cost)
  if(NOT cost MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${test}: its cost is \"${cost}\", not a number of seconds")
  endif()
  set(cost_of_${test} ${cost})
  list(APPEND costed ${test})
endwhile()
list(LENGTH suites suite_count)
set(script "# ${PROGRAM}: ${cases} cases in ${suite_count} suites, one test a suite.\n")
foreach(suite IN LISTS suites)
  if(suite IN_LIST ALONE)
    set(tests)
    foreach(case IN LISTS cases_of_${suite})
      list(APPEND tests ${suite}.${case})
    endforeach()
  else()
    set(tests ${suite})
  endif()
  foreach(test IN LISTS tests)
    quoted(name "${program_name}/${test}")
    # How many cases the filter runs (gtest runs no disabled one), which the runner checks.
    if(test STREQUAL suite)
      quoted(filter "--gtest_filter=${suite}.*")
      set(enabled ${cases_of_${suite}})
      list(FILTER enabled EXCLUDE REGEX "^DISABLED_")
      list(LENGTH enabled count)
    else()
      quoted(filter "--gtest_filter=${test}")
      set(count 1)
    endif()
    string(APPEND script "add_test(${name}${command} --cases ${count} ${program} ${filter})\n")
    string(APPEND script "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${directory} "
                         "SKIP_RETURN_CODE 77${properties})\n")
    if(DEFINED cost_of_${program_name}/${test})
      string(APPEND script "set_tests_properties(${name} PROPERTIES COST ${cost_of_${program_name}/${test}})\n")
    endif()
    # A disabled suite or case, as gtest names it, stays listed and unrun.
    if(test MATCHES "(^|\\.)DISABLED_")
      string(APPEND script "set_tests_properties(${name} PROPERTIES DISABLED TRUE)\n")
    endif()
  endforeach()
endforeach()
foreach(suite IN LISTS ALONE)
  if(NOT suite IN_LIST suites)
    message(FATAL_ERROR "${PROGRAM} has no suite ${suite} to run case by case")
  endif()
endforeach()
# A renamed or removed suite would lose its place at the front of a cold run unseen.
foreach(test IN LISTS costed)
  string(REGEX REPLACE "^[^/]*/" "" suite "${test}")
  if(NOT test MATCHES "^${program_name}/" OR NOT suite IN_LIST suites)
    message(FATAL_ERROR "${PROGRAM} has no suite to run as the test ${test}, which is given a cost")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${script}")
