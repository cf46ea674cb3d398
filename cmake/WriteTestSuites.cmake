# Run by tamsel_test_suites after its program is built (cmake -P): lists the program's tests and
# writes OUTPUT, CTest's include file with one test a suite.
#   PROGRAM      the GoogleTest program
#   EMULATOR     what runs it (a list; may be empty)
#   RUNNER       scripts/gtest-suite.sh
#   WORKING_DIR  where its tests run
#   PROPERTIES   set on every suite's test
#   ALONE        suites whose cases each run in a program of their own (one test a case)
#   COSTS        pairs of a suite's test name (Program/Suite) and its COST; a suite that costs
#                more than PART_SECONDS runs as parts of about that many seconds each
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
# A long suite is split: on a machine with every core busy its few minutes became a quarter of an
# hour, past any sensible limit, and one long test holds a core while the rest of the run waits.
# Its enabled cases are dealt round-robin into parts of about PART_SECONDS of its cost each (each
# part starts the program once more), named Program/Suite/KofN.
set(PART_SECONDS 40)
list(LENGTH suites suite_count)
set(script "# ${PROGRAM}: ${cases} cases in ${suite_count} suites, one test a suite or a part of one.\n")
foreach(suite IN LISTS suites)
  set(enabled ${cases_of_${suite}})
  list(FILTER enabled EXCLUDE REGEX "^DISABLED_")
  list(LENGTH enabled enabled_count)
  set(parts 1)
  if(DEFINED cost_of_${program_name}/${suite} AND NOT suite IN_LIST ALONE AND NOT suite MATCHES "^DISABLED_")
    math(EXPR parts "(${cost_of_${program_name}/${suite}} + ${PART_SECONDS} - 1) / ${PART_SECONDS}")
    if(parts GREATER enabled_count)
      set(parts ${enabled_count})
    endif()
    if(parts LESS 1)
      set(parts 1)
    endif()
  endif()
  set(tests)
  if(suite IN_LIST ALONE)
    foreach(case IN LISTS cases_of_${suite})
      list(APPEND tests ${suite}.${case})
    endforeach()
  elseif(parts GREATER 1)
    foreach(part RANGE 1 ${parts})
      list(APPEND tests ${suite}/${part}of${parts})
      set(cases_of_part_${part})
    endforeach()
    set(index 0)
    foreach(case IN LISTS enabled)
      math(EXPR part "${index} % ${parts} + 1")
      list(APPEND cases_of_part_${part} ${suite}.${case})
      math(EXPR index "${index} + 1")
    endforeach()
  else()
    set(tests ${suite})
  endif()
  foreach(test IN LISTS tests)
    quoted(name "${program_name}/${test}")
    set(cost)
    # How many cases the filter runs (gtest runs no disabled one), which the runner checks.
    if(test STREQUAL suite)
      quoted(filter "--gtest_filter=${suite}.*")
      set(count ${enabled_count})
      if(DEFINED cost_of_${program_name}/${suite})
        set(cost ${cost_of_${program_name}/${suite}})
      endif()
    elseif(test MATCHES "/([0-9]+)of")
      set(part ${CMAKE_MATCH_1})
      list(LENGTH cases_of_part_${part} count)
      list(JOIN cases_of_part_${part} ":" part_filter)
      quoted(filter "--gtest_filter=${part_filter}")
      math(EXPR cost "(${cost_of_${program_name}/${suite}} + ${parts} - 1) / ${parts}")
    else()
      quoted(filter "--gtest_filter=${test}")
      set(count 1)
    endif()
    string(APPEND script "add_test(${name}${command} --cases ${count} ${program} ${filter})\n")
    string(APPEND script "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${directory} "
                         "SKIP_RETURN_CODE 77${properties})\n")
    if(cost)
      string(APPEND script "set_tests_properties(${name} PROPERTIES COST ${cost})\n")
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
