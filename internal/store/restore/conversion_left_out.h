// What a conversion into the other DAW did not carry, told to the producer with its result: the
// session holds the arrangement and its material, never the mixer, plug-ins or automation; a
// sample the project names but does not hold cannot be copied; a file the project does not name
// is no part of the converted project.
#pragma once

#include <string>
#include <vector>

#include "internal/daw/session.h"
#include "internal/store/records/commit.h"

namespace store {

// One phrase per kind of thing left out ("the mixer, plug-ins and automation", "2 samples the
// project names but does not hold: Kick.wav, Snare.wav"), for the sessions written from the
// checkpoint (one per song of the folder) for the target DAW: what each session's reader could
// not take (its warnings), and what the target's writer leaves out. Songs that could not be
// converted are added by the caller.
std::vector<std::string> conversionLeftOut(const Commit& commit, const std::vector<const daw::Session*>& written,
                                           const daw::Kind& target);

}  // namespace store
