// The file through which the plug-in learns the run's token: "helper-token" in the per-user
// support folder, exactly the 64 characters, mode 0600 in a folder of mode 0700. It is replaced
// by rename, so a reader sees the old whole token or the new one.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace tamsel {

std::string helperTokenPath();

base::Error writeHelperToken(const std::string& path, const std::string& token);

}  // namespace tamsel
