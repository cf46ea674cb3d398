// Reading FL Studio projects (".flp") into DAW-neutral sessions.
//
// Only the events that carry the arrangement are read: tempo, project title, patterns with
// their notes, sampler channels with their sample files, the playlist and its tracks. Mixer,
// plug-in and automation data are skipped. The file comes from outside: every length in it is
// checked against the bytes actually present before it is used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/daw/session.h"

namespace daw::flstudio {

// Reads the project file. The session's source document is the file's path relative to the
// project root when one is given and a relative path can be formed, else its base name; sample
// files are looked up under the project root: at the path the project names, else among the
// root's files by the longest trailing part of that path. A caller that has listed the root's
// files already passes them (paths as they are on disk, under the root); without them the root
// is listed when a sample is not at its named path.
base::Result<Session> ParseFile(const std::string& path, const std::string& projectRoot,
                                const std::vector<std::string>* projectFiles = nullptr);

// Reads a project from its bytes; projectRoot may be empty (then no sample file is looked up).
base::Result<Session> ParseBytes(std::string_view data, const std::string& projectRoot,
                                 std::string_view sourceDocument,
                                 const std::vector<std::string>* projectFiles = nullptr);

// Decodes a text event: UTF-16LE when its second byte is 0, else 8-bit text up to the first 0.
std::string decodeFLString(std::string_view value);

}  // namespace daw::flstudio
