// The comparisons of a set's project settings (tempo, key), its tracks, their mixers, and the
// devices and parameters of every track present in both versions. Pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// The tempo record, when both tempos are set and their texts differ.
std::vector<SemanticChange> semanticTempoChanges(const Manifest& before, const Manifest& after);

// The project-key record of two keys: set, cleared or changed; a record with empty text when the
// display texts agree.
SemanticChange projectKeyChange(const ProjectKey& before, const ProjectKey& after);

// A track added or removed.
SemanticChange trackSemanticChange(std::string_view action, const Track& track);

// The device line-up, parameter, preset and state records of a track present in both versions.
std::vector<SemanticChange> semanticDeviceChanges(const Track& before, const Track& after);

// One "device" record; the old device is read only for "moved".
SemanticChange deviceSemanticChange(std::string_view action, std::string_view setting, const Track& track,
                                    const Device& device, const Device& old);

// The parameters whose values changed between two versions of a device.
std::vector<SemanticChange> semanticParameterChanges(const Device& before, const Device& after, const Track& track);

// The mixer settings that changed between two versions of a track.
std::vector<SemanticChange> semanticTrackMixerChanges(const Track& before, const Track& after);

// Sets of old parsers lack devices or mixers; comparing them would report everything as new.
bool manifestSupportsDeviceDiffs(const Manifest& set);
bool manifestSupportsTrackMixerDiffs(const Manifest& set);
bool trackHasMixerData(const Track& track);

}  // namespace ableton
