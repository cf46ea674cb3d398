/*
 * Turns differences between two states of a clip into setting records, words those records, and
 * folds them together when a whole track changed alike. semanticClipMusicalSettings compares the
 * stored texts and emits one record per changed setting; collapseWholeTrackClipSettings may then
 * replace a track's records with one, and musicalClipSettingText words either form. Values are
 * compared through canonicalNumber throughout, so a number spelled another way is no change. Clips
 * are tied to tracks by clipTrackResolver, and the track keys in the records must equal those it
 * leads to, or the collapse finds no matching clip counts.
 */
#include "internal/ableton/clip_settings_changes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "internal/ableton/device_matching.h"
#include "internal/base/quote.h"

namespace ableton {

namespace {

constexpr const char* kArrow = " \u2192 ";
constexpr const char* kMinusInfinityDB = "\u2212\u221e dB";

// Without a format or precision, to_chars writes the shortest text that reads back to the same
// double. It adds no terminating zero, so the length comes from res.ptr.
std::string shortest(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string fixedDigits(double v, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

// The shortest plain decimal text: no exponent, no trailing zeros, no point for whole numbers.
std::string plainDecimal(double v) {
  // Fixed format without a precision drops padding, so an amount stored as "6.020600" is shown as
  // 6.0206. Very small doubles need over 300 digits after the point, hence the large buffer.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// The gate for musicalClipSettingText. A setting missing here gets no sentence, so a new one needs
// an entry both here and in settingPhrase.
bool musicalSetting(std::string_view name) {
  return name == kSettingActivation || name == kSettingTranspose || name == kSettingFineTuning ||
         name == kSettingGain || name == kSettingWarp || name == kSettingWarpMode || name == kSettingGroove;
}

// The id "-1" means no groove. An id that isn't in the set reads the same as a groove without a
// name.
std::string grooveName(const Manifest& set, std::string_view id) {
  if (id == "-1") return "None";
  for (const auto& groove : set.Grooves) {
    if (groove.ID == id) return fallback(groove.Name, "Unnamed groove");
  }
  return "Unnamed groove";
}

// An adjustment comes first, because the collapse empties Before and After when it sets one. Only
// gain, transpose and fine tuning can have an amount, so transpose serves as the default label.
std::string settingPhrase(const SemanticChange& r) {
  if (!r.Adjustment.empty()) {
    if (const auto amount = parseFloat(r.Adjustment)) {
      std::string label = "Transpose", unit = "semitones";
      if (r.Setting == kSettingGain) {
        label = "Clip gain";
        unit = "dB";
      } else if (r.Setting == kSettingFineTuning) {
        label = "Fine tuning";
        unit = "cents";
      }
      // The sign moves into the word, so -2 reads "reduced by 2", not "reduced by -2".
      const char* direction = *amount < 0 ? "reduced" : "increased";
      return label + " " + direction + " by " + plainDecimal(std::fabs(*amount)) + " " + unit;
    }
  }
  if (r.Setting == kSettingGain) return "Clip gain: " + clipGainDisplay(r.Before) + kArrow + clipGainDisplay(r.After);
  if (r.Setting == kSettingWarp) return r.After == "true" ? "Warp enabled" : "Warp disabled";
  if (r.Setting == kSettingGroove) return "Groove set to " + r.ParameterName;
  if (r.Setting == kSettingTranspose) return "Transpose: " + r.After + " semitones";
  if (r.Setting == kSettingWarpMode) return "Warp mode changed";
  // The values come from the clip's Disabled field, so "true" afterwards means the clip was
  // switched off.
  if (r.Setting == kSettingActivation) return r.After == "true" ? "Clip deactivated" : "Clip activated";
  // Fine tuning is all that's left, as the caller has already turned away settings that aren't
  // musical.
  return "Fine tuning: " + r.After + " cents";
}

}  // namespace

std::string canonicalNumber(std::string_view text) {
  if (const auto v = parseFloat(text)) return shortest(*v);
  return std::string(text);
}

// Joins each side's markers into one sorted text, such as "0:0|1:2", and compares the two. Marker
// ids are left out, and the size check settles unequal numbers of markers early.
bool sameWarpMarkers(const std::vector<WarpMarker>& before, const std::vector<WarpMarker>& after) {
  if (before.size() != after.size()) return false;
  auto joined = [](const std::vector<WarpMarker>& markers) {
    std::vector<std::string> texts;
    texts.reserve(markers.size());
    for (const auto& m : markers) texts.push_back(canonicalNumber(m.SecTime) + ":" + canonicalNumber(m.BeatTime));
    std::sort(texts.begin(), texts.end());
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out += '|';
      out += texts[i];
    }
    return out;
  };
  return joined(before) == joined(after);
}

std::vector<SemanticChange> semanticClipMusicalSettings(const Manifest& /*beforeSet*/, const Manifest& afterSet,
                                                        const ArrangementClip& before, const ArrangementClip& after,
                                                        const Track& track) {
  std::vector<setting> settings;
  settings.push_back({kSettingActivation, before.Disabled, after.Disabled});
  // The sample settings are compared for audio clips only; activation and groove apply to every
  // type.
  if (after.Type == "audio") {
    settings.push_back({kSettingTranspose, before.PitchCoarse, after.PitchCoarse});
    settings.push_back({kSettingFineTuning, before.PitchFine, after.PitchFine});
    settings.push_back({kSettingGain, before.SampleVolume, after.SampleVolume});
    settings.push_back({kSettingWarp, before.IsWarped, after.IsWarped});
    settings.push_back({kSettingWarpMode, before.WarpMode, after.WarpMode});
  }
  if (!before.GrooveID.empty() && !after.GrooveID.empty() && before.GrooveID != after.GrooveID) {
    settings.push_back({kSettingGroove, before.GrooveID, after.GrooveID});
  }
  std::vector<SemanticChange> records;
  for (const auto& s : settings) {
    // An empty text means the value is absent on that side, so there is nothing to compare and no
    // record.
    if (s.before.empty() || s.after.empty() || canonicalNumber(s.before) == canonicalNumber(s.after)) continue;
    SemanticChange c = clipSettingSemanticChange(s.name, s.before, s.after, after, track);
    // The phrase names only the new groove, so it is looked up in the after set. Groove ids are
    // otherwise meaningless to a reader.
    if (s.name == kSettingGroove) c.ParameterName = grooveName(afterSet, after.GrooveID);
    records.push_back(std::move(c));
  }
  return records;
}

// Decibels are 20 times the base-10 logarithm, so 0.5 gives -6.0 and 1 gives 0.0. Negative and
// unreadable texts return unchanged before the logarithm, and zero has its own text because its
// logarithm is minus infinity.
std::string clipGainDisplay(std::string_view linearGain) {
  const auto v = parseFloat(linearGain);
  if (!v || *v < 0) return std::string(linearGain);
  if (*v == 0) return kMinusInfinityDB;
  std::string text = fixedDigits(20 * std::log10(*v), 1);
  // A gain a hair below unity rounds to zero decibels; "-0.0 dB" would read as a cut.
  if (text == "-0.0") text = "0.0";
  return text + " dB";
}

std::string musicalClipSettingText(const SemanticChange& r) {
  if (!musicalSetting(r.Setting)) return "";
  const std::string phrase = settingPhrase(r);
  // This must come first: a whole-track record has a count of 0 and no clip name or positions, so
  // the later forms would name an empty clip.
  if (r.WholeTrack) return phrase + " on " + base::quote(r.TrackName) + ".";
  if (r.Count > 1) {
    return phrase + " for " + std::to_string(r.Count) + " clips " + base::quote(r.ClipName) + " on " +
           base::quote(r.TrackName) + positionsPhrase(r.Positions) + ".";
  }
  return phrase + " for clip " + base::quote(r.ClipName) + " on " + base::quote(r.TrackName) +
         positionsPhrase(r.Positions) + ".";
}

std::optional<double> musicalSettingDelta(const SemanticChange& r) {
  const auto before = parseFloat(r.Before);
  const auto after = parseFloat(r.After);
  if (!before || !after) return std::nullopt;
  double amount = 0;
  if (r.Setting == kSettingGain) {
    // A gain of zero has no finite decibel value, so fading a clip in from silence has no amount.
    if (*before <= 0 || *after <= 0) return std::nullopt;
    // The difference of logarithms: the quotient of extreme gains would overflow.
    amount = 20 * (std::log10(*after) - std::log10(*before));
  } else if (r.Setting == kSettingTranspose || r.Setting == kSettingFineTuning) {
    amount = *after - *before;
  } else {
    return std::nullopt;
  }
  // Extreme stored values can overflow; such an amount cannot be said (or stored).
  if (!std::isfinite(amount)) return std::nullopt;
  return amount;
}

// Tracks without an id stay out of the map. A clip with an empty track id therefore always misses
// it and takes the fallback.
clipTrackResolver::clipTrackResolver(const Manifest& set) : tracks_(trackMap(set.Tracks)) {
  for (const auto& track : set.Tracks) {
    if (!track.ID.empty()) byID_[track.ID] = &track;
  }
}

Track clipTrackResolver::operator()(const ArrangementClip& clip) const {
  auto found = byID_.find(clip.TrackID);
  if (found == byID_.end()) return trackForClip(clip, tracks_);
  Track track;
  track.ID = found->second->ID;
  track.Index = found->second->Index;
  track.Type = found->second->Type;
  track.Name = found->second->Name;
  return track;
}

std::map<std::string, const ArrangementClip*> musicalClipIndex(const Manifest& set) {
  const clipTrackResolver resolve(set);
  std::map<std::string, const ArrangementClip*> index;
  for (const auto& clip : set.ArrangementClips) {
    // The zero character keeps the track key and clip id apart, so different pairs don't run
    // together into one key. It is appended as a character because the literal "\0" would append
    // nothing.
    std::string key = trackKey(resolve(clip));
    key += '\0';
    key += clip.ID;
    index[std::move(key)] = &clip;
  }
  return index;
}

namespace {

// Counts all clips of a type on a track, changed or not. The key must be built exactly like
// countKey in the collapse.
std::map<std::string, int64_t> clipCounts(const Manifest& set) {
  const clipTrackResolver resolve(set);
  std::map<std::string, int64_t> counts;
  for (const auto& clip : set.ArrangementClips) {
    std::string key = trackKey(resolve(clip));
    key += '\0';
    key += clip.Type;
    ++counts[key];
  }
  return counts;
}

int64_t countOf(const std::map<std::string, int64_t>& counts, const std::string& key) {
  auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

// Expects at most one record per clip and setting, since the group size is compared with a number
// of clips. The merged record takes the place of the group's first one, and all other records keep
// their order.
std::vector<SemanticChange> collapseWholeTrackClipSettings(std::vector<SemanticChange> records, const Manifest& before,
                                                           const Manifest& after) {
  // Group the candidate records (by index into records) in list order.
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    // Only settings with a value on both sides can be judged alike; sample changes always stay per
    // clip.
    if (r.Kind != kKindClipSetting || r.Before.empty() || r.After.empty() || r.Setting == kSettingSample) continue;
    std::string key = r.TrackKey;
    key += '\0';
    key += r.ClipType;
    key += '\0';
    key += r.Setting;
    groups[key].push_back(i);
  }
  if (groups.empty()) return records;

  const auto beforeCounts = clipCounts(before);
  const auto afterCounts = clipCounts(after);
  std::vector<bool> drop(records.size(), false);
  for (const auto& [key, members] : groups) {
    const SemanticChange& first = records[members.front()];
    std::string countKey = first.TrackKey;
    countKey += '\0';
    countKey += first.ClipType;
    const auto size = static_cast<int64_t>(members.size());
    // Every clip of the type must have changed, in both sets. One changed clip out of three gives
    // 1 against 3 and stays; a clip added to the track also prevents the merge, because the counts
    // then differ.
    if (countOf(beforeCounts, countKey) != size || countOf(afterCounts, countKey) != size) continue;

    const std::string firstBefore = canonicalNumber(first.Before);
    const std::string firstAfter = canonicalNumber(first.After);
    bool sameValues = true;
    for (size_t m : members) {
      if (canonicalNumber(records[m].Before) != firstBefore || canonicalNumber(records[m].After) != firstAfter) {
        sameValues = false;
        break;
      }
    }
    // Read before head is edited below, since first and head are the same record and clearing its
    // values would lose the amount.
    const auto firstAmount = musicalSettingDelta(first);
    bool sameAmounts = firstAmount.has_value();
    for (size_t m : members) {
      if (!sameAmounts) break;
      const auto amount = musicalSettingDelta(records[m]);
      // The tolerance absorbs rounding in the logarithms: 0.5 to 1 and 0.25 to 0.5 are both about
      // 6.0206 dB.
      sameAmounts = amount && std::fabs(*amount - *firstAmount) < 0.000001;
    }

    SemanticChange& head = records[members.front()];
    // Equal values keep Before and After, so the sentence can state them. With only the amount in
    // common, as in 0 to 2 and 1 to 3, the values would be true of one clip alone and are replaced
    // by the adjustment.
    if (!sameValues) {
      if (!sameAmounts) continue;
      head.Adjustment = fixedDigits(*firstAmount, 6);
      head.Before.clear();
      head.After.clear();
    }
    head.WholeTrack = true;
    head.Count = 0;
    head.ClipID.clear();
    head.ClipName.clear();
    head.Positions.clear();
    head.AfterPosition = {};
    head.Sections.clear();
    // Records are only marked here, because erasing them now would shift the indices held by the
    // other groups.
    for (size_t i = 1; i < members.size(); ++i) drop[members[i]] = true;
  }

  std::vector<SemanticChange> result;
  result.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    if (!drop[i]) result.push_back(std::move(records[i]));
  }
  return result;
}

}  // namespace ableton
