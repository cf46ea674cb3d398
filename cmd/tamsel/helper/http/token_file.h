// The file through which the plug-in learns the run's token: "helper-token" in the per-user
// support folder, exactly the 64 characters, mode 0600 in a folder of mode 0700. It is replaced
// by rename, so a reader sees the old whole token or the new one.
//
// Only a helper listening on the plug-in's address writes "helper-token": a helper on another
// address (a test's, a script's) must not replace the token of the one the plug-in talks to. It
// writes "helper-token-<host>-<port>" beside it instead, or the file PELMO_HELPER_TOKEN_FILE
// names (how a test that points the plug-in at its own helper hands it the token). A file named
// after its address is removed when that helper ends.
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

// Whether path is a token file that a helper on another address than the plug-in's names after
// that address ("helper-token-<host>-<port>" in the per-user folder). Such a file means nothing
// once its helper has ended: the helper removes it, and the next helper sweeps those of helpers
// that ended without (killed, crashed).
bool isAddressTokenFile(const std::string& path);

// Removes the token file at path when it still holds token: a newer helper's file is left.
void removeHelperToken(const std::string& path, const std::string& token);

// Writes token to path again when the file no longer holds it (replaced, removed): the plug-in
// verifies its helper with the token it reads there, so a stale file would leave every window
// unable to trust a helper that runs.
base::Error keepHelperToken(const std::string& path, const std::string& token);

// Removes the address token files of helpers that no longer run: nothing listens on the
// loopback address the file is named after (the connection is refused). Any other answer, an
// address that is not loopback, or a name that names none, keeps the file. Returns how many
// were removed.
int sweepEndedHelperTokens(const std::string& ownPath);

}  // namespace tamsel
