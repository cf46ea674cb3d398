// The last steps of the semantic diff, which turn the raw records of one comparison into the
// list a producer reads: the clips the DAW renders when a track is frozen become one freeze
// record per track, equal clip records merge into one record with a count, everything inside a
// removed track folds into the track's own sentence, clip sentences are composed, and the list
// is sorted into a fixed reading order. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// One frozen or unfrozen track.
struct freezeTrackGroup {
  std::string action;  // "froze" or "unfroze"
  Track track;         // ID, Index, Type and Name of the first render record
  int64_t count = 0;
  std::vector<SemanticPosition> positions;
};

// What a removed track held.
struct removedTrackChildren {
  int64_t deviceCount = 0;
  int64_t automationCount = 0;
  std::map<std::string, int64_t> clipCounts;  // by lower-case clip type, "arrangement" when none
  std::vector<SemanticPosition> clipPositions;
};

// The whole pass: freeze collapse, aggregation, removed-track collapse, sentences, sort.
std::vector<SemanticChange> finalizeSemanticChanges(std::vector<SemanticChange> records);

// ---- freeze ----
std::vector<SemanticChange> collapseAbletonFreezeChanges(std::vector<SemanticChange> records);
bool isAbletonFreezeClipChange(const SemanticChange& record);
bool isAbletonFreezeClipName(std::string_view name);
bool isAbletonFreezeSamplePath(std::string_view path);
std::string normalizeAbletonSamplePath(std::string_view path);
std::string abletonFreezeGroupKey(const SemanticChange& record);
SemanticChange abletonFreezeSemanticChange(const freezeTrackGroup& group);
std::string abletonFreezeText(const SemanticChange& record);
std::string semanticChangeSamplePath(const SemanticChange& record);
// "MIDI", "audio", ...; "unknown" when empty.
std::string trackTypeDisplayName(std::string_view type);

// ---- aggregation ----
std::vector<SemanticChange> aggregateSemanticChanges(std::vector<SemanticChange> records);
// The merge key; empty for records that never merge.
std::string aggregateKey(const SemanticChange& record);

// ---- removed tracks ----
std::vector<SemanticChange> collapseRemovedTrackChildren(std::vector<SemanticChange> records);
std::string semanticTrackGroupKey(const SemanticChange& record);
std::string removedTrackText(const removedTrackChildren& group, const SemanticChange& record);
std::vector<std::string> removedTrackChildParts(const removedTrackChildren& group);
// "a", "a and b", "a, b, and c".
std::string joinNaturalParts(const std::vector<std::string>& parts);

// ---- sentences ----
std::string semanticText(const SemanticChange& record);

}  // namespace ableton
