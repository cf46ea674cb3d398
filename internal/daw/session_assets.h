// Copying a session's audio files into a project folder that is being written.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/daw/session.h"

namespace daw {

// Copies every asset that has both a path and a source path to that path inside the folder, in
// list order (a later asset with the same path wins). Parent folders are created 0755, files
// 0644. An absolute asset path is placed under the folder like a relative one; a path that
// climbs out of the folder is refused with an error naming it. Nothing is written through a
// symbolic link inside the folder. The first failure ends the copying; files copied so far stay.
base::Error CopySessionAssets(const std::string& folder, const Session& session);

}  // namespace daw
