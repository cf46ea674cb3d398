// Arrangement sections: the spans between the set's locators, named after them. Records of
// clips and automation learn which sections they touch, and their sentences end with the names
// ("... at bar 9 · Chorus, Bridge."). Pure functions.
#pragma once

#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// Fills the Sections of clip and automation records from the version(s) they concern: the
// sections a clip's span or an automation point touches, in time order. Beats before the first
// locator belong to no section; a clip's span starts at its time (else its current start) and
// ends at its current end, and a clip whose start does not read touches none.
std::vector<SemanticChange> populateSectionContext(std::vector<SemanticChange> records, const Manifest& before,
                                                   const Manifest& after);

// Appends " · " and the section names to the sentences of records that have sections; records
// that stand for a whole track lose theirs.
std::vector<SemanticChange> addSectionContext(std::vector<SemanticChange> records);

}  // namespace ableton
