// Arrangement sections: the spans between the set's locators, named after them. Records of
// clips and automation learn which sections they touch, and their sentences end with the names
// ("... at bar 9 · Chorus, Bridge."). Pure functions.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// A locator made numeric: its time in beats and its trimmed name.
struct point {
  double time = 0;
  std::string name;
};

// The clip's start and end beat; none when neither its start nor its current start reads.
std::optional<std::pair<double, double>> clipInterval(const ArrangementClip& clip);

// The names of the sections that the span from start to end touches, in time order. Beats
// before the first locator belong to no section.
std::vector<std::string> sectionsInRange(const std::vector<Locator>& locators, double start, double end);

// Fills the Sections of clip and automation records from the version(s) they concern.
std::vector<SemanticChange> populateSectionContext(std::vector<SemanticChange> records, const Manifest& before,
                                                   const Manifest& after);

// Appends " · " and the section names to the sentences of records that have sections; records
// that stand for a whole track lose theirs.
std::vector<SemanticChange> addSectionContext(std::vector<SemanticChange> records);

}  // namespace ableton
