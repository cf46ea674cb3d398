# One library per folder: every *.cpp that is not a test is part of the library; its *_test.cpp
# files form one test program named after the library (`<library>_test`): every test program links
# every library under the sanitizers, so one program a library keeps the build's linking small.
# The folders are globbed (CONFIGURE_DEPENDS) so adding a file needs no CMake edit.
# A static library of the sources, or an interface library while a folder holds only headers.
function(tamsel_library name sources)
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

# A test program starts once for every test suite it holds. Linked position-dependent, a start
# skips the loader's relocation of about 1.5 million addresses, half its cost under the sanitizers.
function(tamsel_test_link target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# Test code in the sanitized build is compiled for checking, not speed: unoptimised test units
# compile in about a third of the CPU time of -O1 (what a two-core CI machine spends most on),
# the sanitizers report with exact lines, and the code under test keeps the build's optimisation.
# Test units keep both sanitizers (less UndefinedBehaviorSanitizer's null and alignment checks, as
# everywhere): an inline or template function of our headers that a test unit compiles too may be
# the copy the linker keeps for the library's callers as well, and that copy must be checked.
function(tamsel_test_compile program)
  if(TAMSEL_SANITIZE)
    target_compile_options(${program} PRIVATE -O0)
  endif()
endfunction()

# One GoogleTest program of the given sources; each test suite is its own CTest test, with the
# given time-out and, for long suites, the costs given (tamsel_test_suites' COSTS).
function(tamsel_test_program program sources timeout costs)
  add_executable(${program} ${sources})
  tamsel_test_link(${program})
  tamsel_test_compile(${program})
  target_link_libraries(${program} PRIVATE ${ARGN} tamsel_testing GTest::gmock GTest::gtest_main)
  tamsel_test_unity(${program})
  tamsel_test_suites(${program}
    PROPERTIES ENVIRONMENT "TAMSEL_CORPUS_DIR=${PROJECT_SOURCE_DIR}/../shared/corpus"
               TIMEOUT ${timeout}
    COSTS ${costs})
endfunction()

# Compiles a library's sources a few to a unit, which a small CI machine needs. Two files of a unit
# share their anonymous namespace: a file whose names clash leaves with SKIP_UNITY_BUILD_INCLUSION
# (a file with compile options of its own always compiles alone).
function(tamsel_unity target)
  if(TAMSEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# Test files are most of the build, each parsing GoogleTest and the libraries' headers again: they
# compile a few to a unit too. A test's fixture usually lives in its file's anonymous namespace,
# which GCC reports (-Wsubobject-linkage) once the file is included into a unit rather than
# compiled as the main file; that warning guards headers shared between files, which a unit's test
# file is not.
#
# A test file costs little once GoogleTest and the headers are parsed, so test units are twice the
# size of a library's: sixteen of the plug-in's test files compile in 3/4 of the CPU time of two units
# of eight, and its largest unit peaks at about 1.7 GB, which two compilers on a small machine hold.
function(tamsel_test_unity program)
  if(TAMSEL_UNITY_BUILD)
    tamsel_unity(${program})
    set_target_properties(${program} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# Moves the pairs of tamsel_module's TEST_COSTS that name the program's tests into out.
macro(tamsel_module_costs program out)
  set(${out})
  set(others)
  while(ARG_TEST_COSTS)
    list(POP_FRONT ARG_TEST_COSTS test cost)
    if(test MATCHES "^${program}/")
      list(APPEND ${out} ${test} ${cost})
    else()
      list(APPEND others ${test} ${cost})
    endif()
  endwhile()
  set(ARG_TEST_COSTS ${others})
endmacro()

# SUBFOLDERS names folders of one concern inside the module's folder whose sources and tests join
# the same library (the store keeps its restore code apart that way). UNITY compiles the library's
# sources a few to a unit (tamsel_unity). TEST_TIMEOUT is each suite's limit in seconds (300).
# TEST_COSTS are the long suites' seconds, as pairs of a test's name (Program/Suite) and a number
# (cmake/TestSuites.cmake says why).
function(tamsel_module name)
  cmake_parse_arguments(ARG "UNITY" "TEST_TIMEOUT" "DEPS;TEST_DEPS;SUBFOLDERS;TEST_COSTS" ${ARGN})
  if(NOT ARG_TEST_TIMEOUT)
    set(ARG_TEST_TIMEOUT 300)
  endif()
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(test_globs ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(sub IN LISTS ARG_SUBFOLDERS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND test_globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*_test.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  tamsel_library(${name} "${sources}" ${ARG_DEPS})
  if(ARG_UNITY AND sources)
    tamsel_unity(${name})
  endif()
  if(TAMSEL_BUILD_TESTS AND tests)
    # The corpus tests read every real set beside the checkout: on a busy 2-core machine under the
    # sanitizers they need more than the suite's default limit, so they form a program of their own.
    set(corpus_tests ${tests})
    list(FILTER corpus_tests INCLUDE REGEX "corpus[^/]*$")
    if(corpus_tests)
      list(REMOVE_ITEM tests ${corpus_tests})
      tamsel_module_costs(${name}_corpus_test costs)
      tamsel_test_program(${name}_corpus_test "${corpus_tests}" 1200 "${costs}" ${name} ${ARG_TEST_DEPS})
    endif()
    if(tests)
      tamsel_module_costs(${name}_test costs)
      tamsel_test_program(${name}_test "${tests}" ${ARG_TEST_TIMEOUT} "${costs}" ${name} ${ARG_TEST_DEPS})
    endif()
    if(ARG_TEST_COSTS)
      message(FATAL_ERROR "${name}: no test program of its own runs ${ARG_TEST_COSTS}")
    endif()
  endif()
endfunction()
