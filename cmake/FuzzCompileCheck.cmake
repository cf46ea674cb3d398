# The fuzz build (scripts/fuzz.sh) compiles the harnesses and every library they link with the
# setup's clang, Debian's clang 14, which refuses some C++20 that GCC 12 takes (before clang 16, a
# lambda cannot capture a structured binding). Building it as well would add minutes to a run on
# two cores; this test has that clang parse, without generating code, each unit of this build's
# compile database that the fuzz build compiles too (the libraries' units as compiled here), and
# each harness with the libraries' flags. Included once every library is defined.
include(${PROJECT_SOURCE_DIR}/fuzz/harnesses.cmake)
find_program(TAMSEL_FUZZ_CLANG NAMES clang++)

# The targets the fuzz build compiles: the harnesses' libraries and tools, and what they link.
set(fuzz_targets "")
set(pending ${TAMSEL_FUZZ_LIBRARIES} ${TAMSEL_FUZZ_TOOLS})
foreach(harness IN LISTS TAMSEL_FUZZ_HARNESSES)
  get_filename_component(harness ${harness} NAME_WE)
  list(APPEND pending ${${harness}_libraries})
endforeach()
while(pending)
  list(POP_FRONT pending target)
  if(NOT TARGET ${target} OR target IN_LIST fuzz_targets)
    continue()
  endif()
  list(APPEND fuzz_targets ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  if(links)
    list(FILTER links INCLUDE REGEX "^tamsel_")
    list(APPEND pending ${links})
  endif()
endwhile()

set(fuzz_sources ${TAMSEL_FUZZ_HARNESSES})
foreach(harness IN LISTS TAMSEL_FUZZ_HARNESSES)
  get_filename_component(harness ${harness} NAME_WE)
  list(APPEND fuzz_sources ${${harness}_sources})
endforeach()

if(TAMSEL_FUZZ_CLANG)
  add_test(NAME FuzzBuildCompilesWithClang
    COMMAND ${CMAKE_COMMAND}
            -D "CLANG=${TAMSEL_FUZZ_CLANG}"
            -D "NINJA=${CMAKE_MAKE_PROGRAM}"
            -D "DATABASE=${CMAKE_BINARY_DIR}/compile_commands.json"
            -D "TARGETS=${fuzz_targets}"
            -D "SOURCES=${fuzz_sources}"
            -D "WORK=${CMAKE_BINARY_DIR}/fuzz-compile-check"
            -P ${CMAKE_CURRENT_LIST_DIR}/CheckFuzzCompile.cmake)
  # About 93 units and 6 CPU minutes: about 3 minutes of both cores of a small CI machine, and
  # longer while the other tests share them, which the run's default time limit would cut. Its
  # cost stands above every other test's so that a fresh run starts it first: it needs two free
  # slots at once, which a run with the long tests under way rarely has again until its end.
  set_tests_properties(FuzzBuildCompilesWithClang PROPERTIES PROCESSORS 2 COST 500 TIMEOUT 1800)
else()
  # CI installs clang (scripts/install-deps.sh): there a missing one fails rather than skips.
  add_test(NAME FuzzBuildCompilesWithClang COMMAND bash -c
    "source scripts/missing-tool.sh && skip_without_tool 'clang++ is not installed'"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(FuzzBuildCompilesWithClang PROPERTIES SKIP_RETURN_CODE 77)
endif()
