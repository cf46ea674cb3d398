// The FL Studio project as its file holds it, the one model the reader and the writer share: the
// sampler channels, the patterns with their notes, the playlist's tracks and its placements. The
// reader fills it from the file's events before it makes a Session of it; the writer makes it from
// a Session before it writes the events. Positions and lengths are in ticks of the file's
// resolution (its PPQ).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/daw/session.h"

namespace daw::flstudio {

// A channel of the channel rack; the writer's are samplers, one per sample.
struct FlpChannel {
  int64_t iid = 0;
  std::string name;
  std::string samplePath;  // empty for a channel without a sample
};

struct FlpPattern {
  int64_t iid = 0;
  std::string name;
  int64_t lengthTicks = 0;
  std::vector<MidiNote> notes;
  // The channel that plays each note, in the notes' order: one pattern may play several.
  std::vector<int64_t> noteChannels;
};

// A track of the playlist, by its index from 0.
struct FlpTrack {
  int64_t index = 0;
  std::string name;
};

// A placement on the playlist: a channel's clip, or a pattern when itemIndex is kPatternItemBase
// or more (flp_binary.h).
struct FlpPlaylistItem {
  int64_t positionTicks = 0;
  int64_t itemIndex = 0;
  int64_t lengthTicks = 0;
  int64_t trackIndex = 0;
  // Where the placement starts inside its pattern or sample, when the producer cut its start:
  // the placement plays from there for its length. Negative when it plays from the beginning.
  int64_t startOffsetTicks = -1;
};

// The whole project: its channels and patterns by their number (iid), the playlist's tracks in
// the file's order and its placements.
struct FlpProject {
  std::map<int64_t, FlpChannel> channels;
  std::map<int64_t, FlpPattern> patterns;
  std::vector<FlpTrack> tracks;
  std::vector<FlpPlaylistItem> items;
};

}  // namespace daw::flstudio
