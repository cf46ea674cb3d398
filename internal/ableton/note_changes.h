// How the notes of a MIDI clip present in both versions changed: one "midi-notes" record per
// clip that counts the notes added, removed, switched on or off and changed in pitch, timing,
// length or velocity, with every note change and the unchanged notes for drawing. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// The counters of one clip's note changes, in the order their phrases are listed.
struct midiNoteChangeCounts {
  int64_t activated = 0;
  int64_t deactivated = 0;
  int64_t added = 0;
  int64_t removed = 0;
  int64_t pitch = 0;
  int64_t timing = 0;
  int64_t duration = 0;
  int64_t velocity = 0;

  // "2 notes added", "1 pitch change", ... for the counters above 0.
  std::vector<std::string> summaryParts() const;
  bool any() const;
};

// "id:<id>", else "content:<pitch>:<time>:<duration>:<velocity>:<off velocity>".
std::string midiNoteKey(const MidiNote& note);

// The notes under their keys; the second note with one key gets "#2", the third "#3", ...
// Pointers into the given list.
std::map<std::string, const MidiNote*> midiNoteMap(const std::vector<MidiNote>& notes);

// The note as numbers; its activation is left out when the text is "unknown" (sets too old to
// tell).
SemanticMidiNote semanticMidiNote(const MidiNote& note);

// The "midi-notes" record of a clip, or a record with empty text when no note changed.
SemanticChange midiNoteSemanticChange(const ArrangementClip& before, const ArrangementClip& after, const Track& track);
// The same, from the notes the clip had before.
SemanticChange midiNoteSemanticChange(const std::vector<MidiNote>& before, const ArrangementClip& after,
                                      const Track& track);

}  // namespace ableton
