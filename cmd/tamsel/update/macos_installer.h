// The macOS side of an update: the package's signature checked with pkgutil against the expected
// installer certificate, the package installed by /usr/sbin/installer with administrator rights
// (asked for by osascript; the helper never sees the credentials), and the user's own copy of
// the bundle replaced by the newly installed system copy. Tools are named by absolute path.
#pragma once

#include <string>
#include <string_view>

#include "cmd/tamsel/update/update_installer.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// Compiled on every system, so that it is kept building.
UpdateInstaller& macosUpdateInstaller();

// The installer certificate releases are signed with (the CMake setting TAMSEL_RELEASE_SIGNER,
// e.g. "Developer ID Installer: Name (TEAMID)"); empty when the build has none.
std::string releaseInstallerSigner();

// True when `pkgutil --check-signature` output reports a trusted signature whose first
// certificate is signer.
bool pkgutilReportsSigner(std::string_view output, std::string_view signer);

// The text in single quotes for /bin/sh, every "'" written as '\''.
std::string shellQuote(std::string_view text);
// An AppleScript string literal: backslashes doubled, double quotes escaped.
std::string appleScriptString(std::string_view text);
// The osascript program that runs the package installer with administrator privileges.
std::string installerAppleScript(const std::string& packagePath);

base::Error verifyReleasePackageSigner(const store::Context& context, const std::string& packagePath);
base::Error installReleasePackage(const store::Context& context, const std::string& packagePath);
base::Error mirrorSystemReleaseToUserInstall(const store::Context& context);
base::Error copyReleaseBundleReplacingTarget(const store::Context& context, const std::string& from,
                                             const std::string& to);
base::Error dittoReleaseBundle(const store::Context& context, const std::string& from, const std::string& to);

}  // namespace tamsel
