// How the groove pool and the global groove amount of a set changed: one "project-setting"
// record per changed value of a groove present in both versions. Grooves added, removed or
// renamed say nothing here (their clips report the groove they use). Pure functions.
#pragma once

#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

std::vector<SemanticChange> semanticGrooveChanges(const Manifest& before, const Manifest& after);

}  // namespace ableton
