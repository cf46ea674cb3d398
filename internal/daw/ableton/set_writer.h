// Writing DAW-neutral sessions as minimal Ableton Live projects.
//
// The set carries the arrangement only: tracks with names and colours, their clips with
// positions, MIDI notes and sample references, and the tempo on the main track. Devices,
// mixer settings, automation and the session's return and master tracks are not written.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/daw/session.h"

namespace daw::ableton {

// Writes the project into the folder (created with its missing ancestors): an empty "Ableton
// Project Info" folder, the session's audio files at their paths, then "<stem>.als". The stem
// is the file-safe project name, else the file-safe session project name, else "Pelmo
// Converted Project". Returns the set file's path; the set is written last.
base::Result<std::string> WriteProject(const std::string& folder, const std::string& projectName,
                                       const Session* session);

// The gzip-compressed set bytes.
base::Result<std::string> MarshalSet(const Session* session);

// The set's XML text before compression.
base::Result<std::string> marshalSetXML(const Session& session);

}  // namespace daw::ableton
