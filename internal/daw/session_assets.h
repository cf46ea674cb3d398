// Copying a session's audio files into a project folder that is being written.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/daw/session.h"

namespace daw {

// Copies every asset that has both a path and a source path to that path inside the folder, in
// list order (a later asset with the same path wins). The folder and the parent folders are
// created 0755 when missing, files 0644. An absolute asset path is placed under the folder like
// a relative one; a path that climbs out of the folder is refused with an error naming it.
// Nothing is written through a link inside the folder: folders on the way must be real
// folders, and each file is copied in fixed-size pieces to a temporary file that then replaces
// the target. The first failure ends the copying; files copied so far stay, and the failed
// target keeps its old content.
base::Error CopySessionAssets(const std::string& folder, const Session& session);

}  // namespace daw
