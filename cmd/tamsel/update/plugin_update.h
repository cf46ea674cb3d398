// The two update operations of the helper: the check against the release manifest and the
// install of the release it names.
#pragma once

#include <string_view>

#include "cmd/tamsel/update/release_manifest.h"
#include "cmd/tamsel/update/update_installer.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// The installed version trimmed, or the helper's own version when that is empty.
std::string installedVersionOrHelper(std::string_view installed);

// The check: "restart_required" when the installer put a release newer than `installed` in place
// (asked before the manifest, which is then not fetched); else "update_available" or
// "up_to_date"; an error when the manifest cannot be had or names no version (the cause is for
// nobody: the route answers its canned reply).
base::Result<updateStatusResponse> pluginUpdateStatus(const store::Context& context, std::string_view installed,
                                                      UpdateInstaller& installer);

// The install: nothing is fetched when the release is not newer or its destination cannot take
// it; otherwise the package is downloaded, checked (size, SHA-256, signature) and installed. An error's text is the sentence
// for the producer.
base::Result<updateStatusResponse> pluginInstallUpdate(const store::Context& context, std::string_view installed,
                                                       UpdateInstaller& installer);

}  // namespace tamsel
