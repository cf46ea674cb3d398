# A GoogleTest program's tests in CTest, one CTest test a suite: each test starts the program
# once for all cases of its suite (`--gtest_filter=Suite.*`) instead of once a case. A start of a
# sanitized program (the sanitizers' set-up, JUCE's and the libraries' static objects) costs about
# a quarter of a second, more than most cases take. A failing case is named in its suite's output.
#
# After the program is built, it lists its tests and the list is written as CTest's include file
# (the suites are known only then). PROPERTIES are set on every suite's test, as
# set_tests_properties takes them (one value a property: each value of the list is its own
# argument); the program's CROSSCOMPILING_EMULATOR, if any, runs the program, as for its listing.
# The test runs through scripts/gtest-suite.sh, which passes a suite only when gtest reports
# every listed case as passed or skipped, names each skipped case, and reports the suite as
# skipped only when every case skipped. ALONE names suites whose cases need a program of their own
# each (state that lives for the process): those run one CTest test a case, named Program/Suite.Case.
# COSTS gives long suites a CTest COST, as pairs of a test's name (Program/Suite) and its seconds.
#
# CTest starts the tests of a run by their times in its last run, longest first; a fresh clone (a CI
# run) has none, and CTest then starts them by COST, highest first, and the rest in the order they
# were added. Started late in that order, one long test held one core for minutes while the other
# idled. So every test that takes 20 s or more carries its seconds from a cold run on two cores as
# its COST (next to its add_test): the long ones start first and the short ones fill both cores to
# the end. Tests that RUN_SERIAL run alone whatever their cost, once nothing else runs.
set(TAMSEL_TEST_SUITES_WRITER ${CMAKE_CURRENT_LIST_DIR}/WriteTestSuites.cmake)

function(tamsel_test_suites program)
  cmake_parse_arguments(ARG "" "" "PROPERTIES;ALONE;COSTS" ${ARGN})
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites_include.cmake)
  get_property(emulator TARGET ${program} PROPERTY CROSSCOMPILING_EMULATOR)
  # A changed writer relinks the program, which writes its list again.
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${TAMSEL_TEST_SUITES_WRITER})
  add_custom_command(TARGET ${program} POST_BUILD
    BYPRODUCTS ${suites_file}
    COMMAND ${CMAKE_COMMAND}
            -D "PROGRAM=$<TARGET_FILE:${program}>"
            -D "EMULATOR=${emulator}"
            -D "RUNNER=${PROJECT_SOURCE_DIR}/scripts/gtest-suite.sh"
            -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "PROPERTIES=${ARG_PROPERTIES}"
            -D "ALONE=${ARG_ALONE}"
            -D "COSTS=${ARG_COSTS}"
            -D "OUTPUT=${suites_file}"
            -P ${TAMSEL_TEST_SUITES_WRITER}
    VERBATIM)
  # Before the first build there is no list: a test that cannot run says so.
  file(WRITE ${include_file}
    "if(EXISTS \"${suites_file}\")\n"
    "  include(\"${suites_file}\")\n"
    "else()\n"
    "  add_test(${program}_NOT_BUILT ${program}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
