# One library per folder: every *.cpp that is not a test is part of the library; every
# *_test.cpp becomes its own test program, so a folder's tests build and fail apart.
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

# SUBFOLDERS names folders of one concern inside the module's folder whose sources and tests join
# the same library (the store keeps its restore code apart that way).
function(tamsel_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;SUBFOLDERS" ${ARGN})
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
  if(TAMSEL_BUILD_TESTS)
    foreach(test_source IN LISTS tests)
      get_filename_component(test_name ${test_source} NAME_WE)
      add_executable(${test_name} ${test_source})
      target_link_libraries(${test_name} PRIVATE ${name} ${ARG_TEST_DEPS} tamsel_testing GTest::gmock GTest::gtest_main)
      # Corpus tests read every real set beside the checkout: on a busy 2-core machine under the
      # sanitizers they need more than the suite's default limit.
      set(timeout 300)
      if(test_name MATCHES "corpus")
        set(timeout 1200)
      endif()
      gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "TAMSEL_CORPUS_DIR=${PROJECT_SOURCE_DIR}/../shared/corpus"
                   TIMEOUT ${timeout})
    endforeach()
  endif()
endfunction()
