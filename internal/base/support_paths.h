// Where the helper and the plug-in keep their per-user files. Both programs resolve these
// places by the same rules, so this file depends on the standard library only and the plug-in
// compiles it too.
#pragma once

#include <string>

namespace base {

// The path of a file in the per-user support folder "Pelmo" (the folder is not created here).
// macOS: ~/Library/Application Support/Pelmo. Linux: $XDG_CONFIG_HOME/Pelmo, else
// ~/.config/Pelmo. Empty when no home folder is known: a shared temporary folder would let
// another user plant or read these files, so writers fail instead.
std::string pelmoSupportFilePath(const std::string& name);
// The message writers fail with when pelmoSupportFilePath is empty.
inline constexpr const char* kNoSupportFolder =
    "no per-user folder for Pelmo's files: neither a home folder nor a configuration folder is known";

// The default helper log when PELMO_HELPER_LOG is unset or empty. macOS:
// ~/Library/Logs/Pelmo/helper.log. Linux: $XDG_STATE_HOME/Pelmo/helper.log, else
// ~/.local/state/Pelmo/helper.log. Empty when the home folder cannot be found.
std::string defaultHelperLogPath();

// The user's home folder: $HOME, else the password database's entry; empty when unknown.
std::string userHomeFolder();

}  // namespace base
