# Our changes to JUCE's modules, applied to copies at configure time (included by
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

# Compiles `patched` in place of `original` wherever `target`'s sources are compiled.
function(juce_compile_patched_unit target original patched)
  get_target_property(sources ${target} INTERFACE_SOURCES)
  list(FIND sources ${original} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "JUCE's ${target} target does not compile ${original}: review plugin/juce-patches.cmake")
  endif()
  list(REMOVE_ITEM sources ${original})
  list(APPEND sources ${patched})
  set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES ${sources})
endfunction()

juce_compile_patched_unit(juce_audio_plugin_client_VST3 ${juce_vst3_wrapper_unit} ${juce_vst3_patched})

# JUCE 7.0.5's Linux desktop asks the system's settings tools (dconf, gsettings) for the display
# scale and the theme, waits 200 ms for each, and lets go of a tool that took longer without
# collecting it: on a busy machine it stays a dead process in the host for the host's life. In the
# copy the tools' handles kill and collect such a tool when they go. The module's unit is compiled
# from a copy of its own that includes the patched file and every other file from JUCE's folder.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(juce_gui_folder ${JUCE_MODULES_DIR}/juce_gui_basics)
  set(juce_x11_system ${juce_gui_folder}/native/x11/juce_linux_XWindowSystem.cpp)
  set(juce_gui_unit ${juce_gui_folder}/juce_gui_basics.cpp)
  file(READ ${juce_x11_system} juce_x11_text)
  string(REGEX MATCHALL "ChildProcess (dconf|gsettings)" juce_x11_probes "${juce_x11_text}")
  list(LENGTH juce_x11_probes juce_x11_probe_count)
  # JUCE's files end their lines with CR LF.
  string(REGEX MATCHALL "\nnamespace juce\r?\n{\r?\n" juce_x11_namespaces "${juce_x11_text}")
  list(LENGTH juce_x11_namespaces juce_x11_namespace_count)
  if(NOT juce_x11_probe_count EQUAL 3 OR NOT juce_x11_namespace_count EQUAL 1)
    message(FATAL_ERROR "JUCE's X11 desktop no longer probes its settings tools as 7.0.5 did: review plugin/juce-patches.cmake")
  endif()
  string(REGEX REPLACE "ChildProcess (dconf|gsettings);" "CollectedChildProcess \\1;" juce_x11_text "${juce_x11_text}")
  string(REGEX REPLACE "\nnamespace juce\r?\n{\r?\n" "\nnamespace juce\n{\n
// A settings tool that outlived its wait is killed and collected when its handle goes.
class CollectedChildProcess : public ChildProcess
{
public:
    ~CollectedChildProcess()
    {
        if (isRunning() && kill())
            waitForProcessToFinish (1000);
    }
};
" juce_x11_text "${juce_x11_text}")
  set(juce_gui_patched ${CMAKE_CURRENT_BINARY_DIR}/juce-patched/juce_gui_basics)
  file(MAKE_DIRECTORY ${juce_gui_patched}/native/x11)
  file(WRITE ${juce_gui_patched}/native/x11/juce_linux_XWindowSystem.cpp.new "${juce_x11_text}")
  configure_file(${juce_gui_patched}/native/x11/juce_linux_XWindowSystem.cpp.new
                 ${juce_gui_patched}/native/x11/juce_linux_XWindowSystem.cpp COPYONLY)
  # The unit's own includes name files beside it; in the copy they name JUCE's, except the
  # patched one.
  file(READ ${juce_gui_unit} juce_gui_unit_text)
  string(REPLACE "#include \"" "#include \"${juce_gui_folder}/" juce_gui_unit_text "${juce_gui_unit_text}")
  string(REPLACE "#include \"${juce_x11_system}\"" "#include \"${juce_gui_patched}/native/x11/juce_linux_XWindowSystem.cpp\""
         juce_gui_unit_text "${juce_gui_unit_text}")
  file(WRITE ${juce_gui_patched}/juce_gui_basics.cpp.new "${juce_gui_unit_text}")
  configure_file(${juce_gui_patched}/juce_gui_basics.cpp.new ${juce_gui_patched}/juce_gui_basics.cpp COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${juce_x11_system} ${juce_gui_unit})
  juce_compile_patched_unit(juce_gui_basics ${juce_gui_unit} ${juce_gui_patched}/juce_gui_basics.cpp)
endif()
