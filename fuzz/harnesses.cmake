# The libFuzzer harnesses, one program per *_fuzzer.cpp, and what each compiles and links besides
# its own file. fuzz/CMakeLists.txt builds them; cmake/FuzzCompileCheck.cmake has the fuzz build's
# clang check the same code in the normal build.
file(GLOB TAMSEL_FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzzer.cpp)
# Every harness links these; the ones below link more.
set(TAMSEL_FUZZ_LIBRARIES tamsel_store tamsel_daw tamsel_ableton tamsel_base)
# Harnesses of the program's layers link those libraries as well.
set(helper_request_fuzzer_libraries tamsel_helper)
set(bridge_request_fuzzer_libraries tamsel_http)
set(cloud_reply_fuzzer_libraries tamsel_cloud tamsel_account)
set(account_reply_fuzzer_libraries tamsel_account)
set(avatar_fuzzer_libraries tamsel_account)
# The page bridge's request checks are the plug-in's own file (Boost.Beast, no JUCE).
set(bridge_request_fuzzer_sources ${PROJECT_SOURCE_DIR}/plugin/web/WebBridgeRequest.cpp)
# scripts/fuzz.sh makes its seeds with these.
set(TAMSEL_FUZZ_TOOLS make_project)
