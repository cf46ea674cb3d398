// The diff driver: what changed musically between two versions of one set.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// The whole diff of two versions of one set, older first, as the ordered list of records.
// Either side may be absent (nullptr), which gives the empty list. The models are not changed.
// notesInAfter, when given, holds for each clip of before the index of the clip of after whose
// notes it has (its own MidiNotes left empty), or -1 (a model read beside another one,
// model_json.h's PartlyReadManifest): the diff is the same as with before's notes in place.
std::vector<SemanticChange> SummarizeSemanticChanges(const Manifest* before, const Manifest* after,
                                                     const std::vector<int64_t>* notesInAfter = nullptr);

}  // namespace ableton
