// The clip pass of the semantic diff: arrangement clips added, removed and moved between two
// versions of a set; changes of a clip's sample, range, loop and warp markers; the musical
// settings and notes of every clip present in both versions; and the sample references of the
// set. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// The clip records of one comparison (added, moved, setting, note and removed records).
// notesInAfter (SummarizeSemanticChanges) tells which of before's clips have their notes in after.
std::vector<SemanticChange> semanticClipChanges(const Manifest& before, const Manifest& after,
                                                const std::vector<int64_t>* notesInAfter = nullptr);

// The sample paths added to and removed from the set's sample references.
std::vector<SemanticChange> semanticSampleReferenceChanges(const Manifest& before, const Manifest& after);

// Identity of a clip across versions: "<type>:<track id or name>:<clip id>", or without clip
// id "<type>:<track name>:<start>:<name>" (so such a clip that moves is removed and added).
std::string clipKey(const ArrangementClip& clip);

// A "clip" record; the old clip is read only for "moved".
SemanticChange clipSemanticChange(std::string_view action, const ArrangementClip* old, const ArrangementClip& clip,
                                  const Track& track);

// A "sample-reference" record for an added or removed path.
SemanticChange sampleReferenceSemanticChange(std::string_view action, std::string_view path);

// "midi track \"Bass\"" for MIDI clips, else "track \"Bass\"".
std::string clipTrackDescription(const ArrangementClip& clip);

}  // namespace ableton
