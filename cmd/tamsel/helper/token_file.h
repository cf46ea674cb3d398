// The file through which the plug-in learns the run's token: "helper-token" in the per-user
// support folder, exactly the 64 characters, mode 0600 in a folder of mode 0700. It is replaced
// by rename, so a reader sees the old whole token or the new one.
//
// Only a helper listening on the plug-in's address writes "helper-token": a helper on another
// address (a test's, a script's) must not replace the token of the one the plug-in talks to. It
// writes "helper-token-<host>-<port>" beside it instead, or the file PELMO_HELPER_TOKEN_FILE
// names (how a test that points the plug-in at its own helper hands it the token).
#pragma once

#include <string>

#include "internal/base/error.h"

namespace tamsel {

// The plug-in's helper address.
inline constexpr const char* kPluginHelperAddress = "127.0.0.1:47831";

// The token file of a helper listening on the address (as listened, e.g. 127.0.0.1:53124);
// empty when there is no per-user folder.
std::string helperTokenPath(const std::string& listenedAddress);

base::Error writeHelperToken(const std::string& path, const std::string& token);

}  // namespace tamsel
