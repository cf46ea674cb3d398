# Our one change to JUCE's modules, applied to a copy at configure time (included by
# plugin/CMakeLists.txt right after JUCE's package is found).
#
# JUCE 7.0.5's VST3 wrapper unregisters a closed window's frame with `hostRunLoops.erase (runLoop)`
# on a std::multiset: that erases every registration of the run loop, and a host hands all of its
# windows the same one. The module then watches none of its descriptors in the host's loop, so in
# every other open window clicks, timers and the page's events stop until a window opens again.
# The wrapper unit is compiled from a copy in which that call erases one registration only.
set(juce_vst3_wrapper ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)
set(juce_vst3_wrapper_unit ${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)
set(juce_vst3_erase_all "refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });")
set(juce_vst3_erase_one "refreshAttachedEventLoop ([this, runLoop] { if (const auto it = hostRunLoops.find (runLoop); it != hostRunLoops.end()) hostRunLoops.erase (it); });")

file(READ ${juce_vst3_wrapper} juce_vst3_wrapper_text)
string(FIND "${juce_vst3_wrapper_text}" "${juce_vst3_erase_all}" juce_vst3_erase_at)
if(juce_vst3_erase_at EQUAL -1)
  # Another JUCE: check whether it still needs the change before copying its wrapper again.
  message(FATAL_ERROR "JUCE's VST3 wrapper no longer unregisters a frame as 7.0.5 did: review plugin/juce-patches.cmake")
endif()
string(REPLACE "${juce_vst3_erase_all}" "${juce_vst3_erase_one}" juce_vst3_wrapper_text "${juce_vst3_wrapper_text}")
# The copy sits where the module's own file does, in a module folder of its own whose "utility"
# is a link to the module's, so its "../utility/..." includes find the module's headers.
set(juce_patched_module ${CMAKE_CURRENT_BINARY_DIR}/juce-patched/juce_audio_plugin_client)
file(MAKE_DIRECTORY ${juce_patched_module}/VST3)
file(CREATE_LINK ${JUCE_MODULES_DIR}/juce_audio_plugin_client/utility ${juce_patched_module}/utility SYMBOLIC)
set(juce_vst3_patched ${juce_patched_module}/VST3/juce_VST3_Wrapper.cpp)
file(WRITE ${juce_vst3_patched}.new "${juce_vst3_wrapper_text}")
# Written only when it changed, so a configure does not rebuild the wrapper.
configure_file(${juce_vst3_patched}.new ${juce_vst3_patched} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${juce_vst3_wrapper})

get_target_property(juce_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND juce_vst3_sources ${juce_vst3_wrapper_unit} juce_vst3_unit_at)
if(juce_vst3_unit_at EQUAL -1)
  message(FATAL_ERROR "JUCE's VST3 wrapper target does not compile ${juce_vst3_wrapper_unit}: review plugin/juce-patches.cmake")
endif()
list(REMOVE_ITEM juce_vst3_sources ${juce_vst3_wrapper_unit})
list(APPEND juce_vst3_sources ${juce_vst3_patched})
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${juce_vst3_sources})
