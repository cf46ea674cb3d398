// Turning a parsed Ableton set into a DAW-neutral session.
#pragma once

#include <string_view>

#include "internal/ableton/model.h"
#include "internal/daw/session.h"

namespace daw::ableton {

// The session of a set model: tracks with their devices as plug-in references, arrangement
// clips with their notes, and one audio asset per sample path. It never fails: an absent model
// or a clip without a matching track becomes a warning. Callers set ProjectName themselves.
// Without withMidiNotes the MIDI clips carry no notes: a status asks a session only for its
// assets, tracks and plug-ins, and a large set holds hundreds of thousands of notes.
Session SessionFromManifest(std::string_view sourceDocument, const ::ableton::Manifest* manifest,
                            bool withMidiNotes = true);

}  // namespace daw::ableton
