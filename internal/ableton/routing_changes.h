// How the signal flow of a set changed: for every track present in both versions, its group,
// track delay, input and output routings and sends, and for every device paired across the
// versions its sidechain input; plus plug-ins whose preset was switched. Each difference is
// one "changed" record in sort bucket 3 with a finished sentence. All functions are pure.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// One send with the name it is shown by.
struct resolvedTrackSend {
  TrackSend send;
  std::string name;
};

// All routing records of one comparison; empty when either model is absent (nullptr).
std::vector<SemanticChange> semanticRoutingChanges(const Manifest* before, const Manifest* after);

// Group, delay, routing and send records of one track whose both versions have routing.
std::vector<SemanticChange> semanticTrackRoutingChanges(const Manifest& beforeSet, const Manifest& afterSet,
                                                        const Track& before, const Track& after);

// A "track-routing" record with the track fields of the new track; the caller sets the text.
SemanticChange routingChange(std::string_view setting, std::string_view before, std::string_view after,
                             const Track& track);

// The display name of a routing target of the track that owns the routing, in its set:
// "Bass (track 3) · Post Mixer", "Main", "None", "Ext. Out · 1/2", "Unavailable destination".
std::string routingTargetName(const RoutingTarget& target, const Manifest& set, const Track& owner);
// "Bass (track 3)" for audio, MIDI and group tracks; return and main tracks by name alone.
std::string routingTrackName(const Track& track);
// "Ungrouped" for "-1", else the group track's routing name, or "Unavailable group".
std::string routingGroupName(std::string_view groupID, const Manifest& set);

// Sends under their keys: the track key of the return track a send feeds, or "slot:<id>" when
// its slot points to no return track. A later send with the same key replaces an earlier one.
std::map<std::string, resolvedTrackSend> resolvedTrackSends(const std::vector<TrackSend>& sends,
                                                            const Manifest& set);

// "12 samples", "3.5 ms"; a value that is not a number keeps its text.
std::string trackDelayDisplay(std::string_view value, std::string_view sampleBased);
// The text reads as a number (no trimming) equal to 0.
bool numericZero(std::string_view text);
// A stored flag is on when its text is exactly "true" or "1".
bool routingBool(std::string_view text);

// The preset record of a plug-in whose preset was switched, or nothing.
std::optional<SemanticChange> summarizePluginPresetChange(const Device& before, const Device& after,
                                                          const Track& track);
// Presets of VST and VST3 plug-ins are reported; other sources are not.
bool supportedPluginPresetSource(std::string_view source);

}  // namespace ableton
