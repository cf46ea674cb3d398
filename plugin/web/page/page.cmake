# The plug-in's page: its React sources in plugin/web/page are bundled with Node into one
# index.html in the build folder, which the plug-in embeds.
find_program(PELMO_NODE node)
find_program(PELMO_NPM npm)
if(NOT PELMO_NODE OR NOT PELMO_NPM)
  message(FATAL_ERROR "The plug-in's page is built with Node.js and npm, which were not found: run "
    "scripts/install-deps.sh (or configure with -DTAMSEL_BUILD_PLUGIN=OFF).")
endif()
execute_process(COMMAND ${PELMO_NODE} --version OUTPUT_VARIABLE pelmo_node_version OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^v([0-9]+)" pelmo_node_major "${pelmo_node_version}")
if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS 18)
  message(FATAL_ERROR "The plug-in's page needs Node.js 18 or newer; ${PELMO_NODE} is ${pelmo_node_version}.")
endif()

set(pelmo_page_dir ${CMAKE_CURRENT_SOURCE_DIR}/web/page)
set(pelmo_page_html ${CMAKE_CURRENT_BINARY_DIR}/web/index.html)
# JUCE's resource generator wants its inputs at configure time: an empty page dated 1970 stands in
# until the first build bundles the real one.
if(NOT EXISTS ${pelmo_page_html})
  file(WRITE ${pelmo_page_html} "")
  execute_process(COMMAND touch -d @0 ${pelmo_page_html})
endif()
file(GLOB pelmo_page_sources CONFIGURE_DEPENDS ${pelmo_page_dir}/src/*)
# npm ci runs only when the lockfile changed, so a build without the registry still works
# once the packages are in place.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/web/npm-ci.stamp
  COMMAND ${CMAKE_COMMAND} -E env PELMO_NPM=${PELMO_NPM} ${PELMO_NODE} ${pelmo_page_dir}/tools/ensure-modules.mjs
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/web/npm-ci.stamp
  DEPENDS ${pelmo_page_dir}/package.json ${pelmo_page_dir}/package-lock.json ${pelmo_page_dir}/tools/ensure-modules.mjs
  COMMENT "Installing the page's npm packages"
  VERBATIM)
add_custom_command(OUTPUT ${pelmo_page_html}
  COMMAND ${PELMO_NODE} ${pelmo_page_dir}/build.mjs ${pelmo_page_html}
  DEPENDS ${pelmo_page_sources} ${pelmo_page_dir}/build.mjs ${CMAKE_CURRENT_BINARY_DIR}/web/npm-ci.stamp
  COMMENT "Bundling the plug-in's page"
  VERBATIM)
add_custom_target(pelmo_page DEPENDS ${pelmo_page_html})

if(TAMSEL_BUILD_TESTS)
  add_test(NAME PageUnit COMMAND ${PELMO_NODE} ${pelmo_page_dir}/tools/run-tests.mjs unit)
  add_test(NAME PageBrowser COMMAND ${PELMO_NODE} ${pelmo_page_dir}/tools/run-tests.mjs browser)
  # Defined last but among the longest: started first, they overlap the unit tests instead of
  # running alone at the end of a cold run (cmake/TestSuites.cmake).
  set_tests_properties(PageBrowser PROPERTIES COST 105)
  set_tests_properties(PageUnit PROPERTIES COST 21)
  # Each test file starts its own environment: over four minutes on a machine with every core
  # busy, close to the test command's 300 s default.
  set_tests_properties(PageUnit PROPERTIES TIMEOUT 900)
  # The screenshots of the main states are kept with the build as artefacts.
  set_tests_properties(PageBrowser PROPERTIES
    ENVIRONMENT "PELMO_PAGE_HTML=${pelmo_page_html};PELMO_PAGE_ASSETS=${CMAKE_CURRENT_SOURCE_DIR}/web/assets;PELMO_PAGE_STATES=${CMAKE_CURRENT_SOURCE_DIR}/web/testdata;PELMO_PAGE_SHOTS=${CMAKE_CURRENT_BINARY_DIR}/web/screenshots"
    TIMEOUT 600)
endif()
