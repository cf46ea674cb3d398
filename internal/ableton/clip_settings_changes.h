// The musical settings of a clip present in both versions of a set (activation, transpose,
// fine tuning, gain, warp, warp mode, groove) and of its warp markers; the phrases of those
// settings; and the whole-track collapse, which turns the per-clip records of a setting that
// changed alike on every clip of one type on a track into one record for the track.
// All functions are pure.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/record_builders.h"
#include "internal/ableton/semantic_change.h"

namespace ableton {

// One compared setting of a clip.
struct setting {
  std::string name;
  std::string before;
  std::string after;
};

// The shortest text that reads back to the same number, or the text itself when it is not a
// number: "1.50" and "1.5" compare equal, "-0" and "0" do not.
std::string canonicalNumber(std::string_view text);

// The same markers (by seconds and beats, as numbers), whatever their ids and order.
bool sameWarpMarkers(const std::vector<WarpMarker>& before, const std::vector<WarpMarker>& after);

// The "clip-setting" records of the musical settings that changed, in a fixed order.
std::vector<SemanticChange> semanticClipMusicalSettings(const Manifest& beforeSet, const Manifest& afterSet,
                                                        const ArrangementClip& before, const ArrangementClip& after,
                                                        const Track& track);

// The sentence of a clip-setting record of one of the musical settings; "" for other settings.
std::string musicalClipSettingText(const SemanticChange& record);

// A linear clip gain in decibels ("-6.0 dB", "−∞ dB"); texts that are no gain stay as they are.
std::string clipGainDisplay(std::string_view linearGain);

// How much a setting moved (dB for gain, semitones, cents), when it can be said.
std::optional<double> musicalSettingDelta(const SemanticChange& record);

// The track of a clip within one set: by the track id (a later track with one id wins), else as
// trackForClip finds it. Only ID, Index, Type and Name of the result are filled. Holds pointers
// into the set, which must outlive it.
class clipTrackResolver {
 public:
  explicit clipTrackResolver(const Manifest& set);
  Track operator()(const ArrangementClip& clip) const;

 private:
  std::map<std::string, const Track*> byID_;
  TrackTable tracks_;
};

// The clips of a set under "<track key>\0<clip id>"; a later clip wins. Pointers into the set.
std::map<std::string, const ArrangementClip*> musicalClipIndex(const Manifest& set);

// Replaces the records of a setting that changed on every clip of one type on a track, all in
// the same way (same values, or same amount), by one record for the whole track.
std::vector<SemanticChange> collapseWholeTrackClipSettings(std::vector<SemanticChange> records, const Manifest& before,
                                                           const Manifest& after);

}  // namespace ableton
