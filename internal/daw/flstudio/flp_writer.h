// Writing DAW-neutral sessions as minimal FL Studio projects.
//
// The project holds the tempo, the title, one pattern per MIDI clip, sampler channels (one per
// audio file and one per pattern), the playlist and its tracks, at 96 ticks per quarter note,
// in the layout that flp_reader.h reads back.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/daw/session.h"

namespace daw::flstudio {

// Writes the project into the folder (created with its missing ancestors): the session's audio
// files at their paths, then "<stem>.flp". The stem is the file-safe project name, else the
// file-safe session project name, else "Pelmo Converted Project". Returns the file's path.
base::Result<std::string> WriteProject(const std::string& folder, const std::string& projectName,
                                       const Session* session);

// The project file's bytes.
base::Result<std::string> MarshalProject(const Session* session);

}  // namespace daw::flstudio
