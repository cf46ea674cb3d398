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

// Why the per-user folder (or file) at path cannot be trusted as this user's own: "is a link",
// "belongs to another user", "can be written by other users", for a folder also "is inside F,
// which other users can change" (a folder above it writable by others and not sticky); empty when
// it can, and for a file that does not exist. Another user who owns or can write the place could
// read the token written there or plant what Pelmo then reads.
std::string perUserProblem(const std::string& path, bool folder);
// Creates a per-user folder and any missing parents with mode 0700 and checks it, refusing a
// place inside a folder others can change before anything is made. An existing folder that others
// may read or enter is made 0700 only when it is Pelmo's own (the support folder, the default log
// folder); one a user chose by naming a file in it is left as it is. Empty on success, else the
// message, which also goes to standard error as one line (in the helper, its log).
std::string makePerUserFolder(const std::string& path);
// The refusal's message for a problem of perUserProblem, also written to standard error.
std::string refusePerUserPlace(const std::string& path, const std::string& problem);

}  // namespace base
