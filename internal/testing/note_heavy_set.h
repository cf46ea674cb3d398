// A generated set shaped like a long, note-heavy arrangement as Live 11 saves it: hundreds of
// thousands of notes in a hundred-odd arrangement clips, with the elements Live 11 writes around
// them (per note VelocityDeviation, Probability and NoteId; per clip the launch, grid, follow
// action and editor state; per track the mixer's parameters with their automation and modulation
// targets, empty clip slots, instruments and effects with their parameters, plug-ins with their
// state), tracks in groups, returns and audio tracks playing samples. Deterministic: the same
// shape gives the same bytes. For benchmarks of reading, status and checkpoints at full size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/ableton/model.h"

namespace testing_support {

struct NoteHeavyShape {
  int64_t notes = 338538;
  int midiTracks = 28;
  int midiClips = 115;
  int audioTracks = 3;
  int audioClips = 60;
  int groupTracks = 20;
  int returnTracks = 7;
  std::string tempo = "120";
  // The samples the audio clips play, in turn (none: the clips name samples that are not there).
  std::vector<ableton::FileReference> samples;
};

// The set's plain XML.
std::string noteHeavySetXml(const NoteHeavyShape& shape);

}  // namespace testing_support
