/*
 * Rewrites a list of change records in stages: finalizeSemanticChanges hands the vector from one
 * collapse stage to the next, then composes the sentences and sorts. Records that belong together
 * are found by string keys built from their track, clip or path fields. The freeze and
 * removed-track stages mark absorbed records in a drop vector and rebuild the list, while
 * aggregation merges into the first record with the same key. The order of the stages matters,
 * because later ones read counts and positions that earlier ones gathered.
 */
#include "internal/ableton/final_pass.h"

#include <algorithm>
#include <set>
#include <utility>

#include "internal/ableton/clip_settings_changes.h"
#include "internal/ableton/record_builders.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"

namespace ableton {

namespace {

std::string lowerTrimmed(std::string_view text) { return base::toLower(base::trimSpace(text)); }

// The separator is written around empty parts too, so {"a", "", "b"} and {"a", "b", ""} give
// different keys.
std::string joinNul(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (auto part : parts) {
    if (!first) out += '\0';
    first = false;
    out.append(part);
  }
  return out;
}

void appendMissing(std::vector<std::string>& list, const std::vector<std::string>& more) {
  for (const auto& item : more) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
  }
}

std::vector<SemanticPosition> sortedCompact(std::vector<SemanticPosition> positions) {
  sortPositions(positions);
  return compactPositions(positions);
}

}  // namespace

// ---- freeze ----

std::string semanticChangeSamplePath(const SemanticChange& record) {
  if (record.Action == kActionRemoved && !record.Before.empty()) return record.Before;
  return record.After;
}

std::string normalizeAbletonSamplePath(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string out = base::toLower(base::trimSpace(slashed));
  // Each pass skips one leading "./", so "././samples/a.wav" yields "samples/a.wav". start grows
  // only after two characters have matched, so it never passes the end, where compare would throw.
  size_t start = 0;
  while (out.compare(start, 2, "./") == 0) start += 2;
  return out.substr(start);
}

bool isAbletonFreezeSamplePath(std::string_view path) {
  return normalizeAbletonSamplePath(path).find("samples/processed/freeze/") != std::string::npos;
}

// Folds each run of white space into one space and lower-cases the result, so "Pads  (FREEZE)"
// ends in " (freeze)". The suffix needs that space: "Pads(freeze)" fails, while a name that is
// only the marker passes by the exact comparisons.
bool isAbletonFreezeClipName(std::string_view name) {
  std::string_view trimmed = base::trimSpace(name);
  std::string folded;
  bool inSpace = false;
  while (!trimmed.empty()) {
    const auto [rune, size] = base::decodeRune(trimmed);
    if (base::isSpace(rune)) {
      if (!inSpace) folded += ' ';
      inSpace = true;
    } else {
      folded.append(trimmed.substr(0, size));
      inSpace = false;
    }
    trimmed.remove_prefix(size);
  }
  const std::string lower = base::toLower(folded);
  return lower == "(freeze)" || lower == "(freeze tail)" || lower.ends_with(" (freeze)") ||
         lower.ends_with(" (freeze tail)");
}

// Name and path must both match, since an ordinary clip can also be called "Pads (Freeze)".
bool isAbletonFreezeClipChange(const SemanticChange& record) {
  return record.Kind == kKindClip && record.ClipType == "audio" &&
         (record.Action == kActionAdded || record.Action == kActionRemoved) &&
         isAbletonFreezeClipName(record.ClipName) && isAbletonFreezeSamplePath(semanticChangeSamplePath(record));
}

// The action comes first, so added and removed renders of one track form separate groups. Without
// a TrackKey the rest is type, index and name in lower case, for example "audio:2:pads".
std::string abletonFreezeGroupKey(const SemanticChange& record) {
  std::string key = record.Action;
  key += '\0';
  if (!record.TrackKey.empty()) return key + record.TrackKey;
  return key + base::toLower(record.TrackType + ":" + std::to_string(record.TrackIndex) + ":" + record.TrackName);
}

std::string trackTypeDisplayName(std::string_view type) {
  const std::string lower = lowerTrimmed(type);
  if (lower.empty()) return "unknown";
  if (lower == "midi") return "MIDI";
  return lower;
}

std::string abletonFreezeText(const SemanticChange& record) {
  const std::string type = trackTypeDisplayName(record.TrackType);
  const std::string name = base::quote(fallback(record.TrackName, "unknown track"));
  const std::string clips = countLabel(record.Count, "rendered audio clip", "rendered audio clips");
  const std::string phrase = positionsPhrase(record.Positions);
  if (record.Action == kActionUnfroze) {
    return "Unfroze " + type + " track " + name + ", removing " + clips + phrase + ".";
  }
  return "Froze " + type + " track " + name + " into " + clips + phrase + ".";
}

SemanticChange abletonFreezeSemanticChange(const freezeTrackGroup& group) {
  SemanticChange c = baseTrackChange(kKindTrackFreeze, group.action, group.track);
  c.sortBucket = kBucketClip;
  c.Setting = kSettingFreeze;
  c.Count = group.count;
  appendPositions(c.Positions, group.positions);
  // The collapse sorts the group's positions beforehand, so the front one is the first render. A
  // freeze fills only AfterPosition, an unfreeze both sides.
  if (!c.Positions.empty()) {
    c.AfterPosition = c.Positions.front();
    if (group.action == kActionUnfroze) c.BeforePosition = c.Positions.front();
  }
  c.Text = abletonFreezeText(c);
  return c;
}

// Works in two passes: the first gathers the render clips per track and remembers their files, the
// second drops the sample-reference records of those files. A single pass would miss a sample
// reference that stands before its clip.
std::vector<SemanticChange> collapseAbletonFreezeChanges(std::vector<SemanticChange> records) {
  if (records.empty()) return records;
  std::map<std::string, freezeTrackGroup> groups;
  std::set<std::string> renderedPaths;
  std::vector<bool> drop(records.size(), false);
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (!isAbletonFreezeClipChange(r)) continue;
    auto [entry, created] = groups.try_emplace(abletonFreezeGroupKey(r));
    freezeTrackGroup& group = entry->second;
    if (created) {
      group.action = r.Action == kActionRemoved ? kActionUnfroze : kActionFroze;
      group.track.ID = r.TrackID;
      group.track.Index = r.TrackIndex;
      group.track.Type = r.TrackType;
      group.track.Name = r.TrackName;
    }
    group.count += r.Count > 0 ? r.Count : 1;
    appendPosition(group.positions, r.AfterPosition);
    appendPositions(group.positions, r.Positions);
    const std::string path = semanticChangeSamplePath(r);
    if (!path.empty()) renderedPaths.insert(joinNul({r.Action, normalizeAbletonSamplePath(path)}));
    drop[i] = true;
  }
  if (groups.empty()) return records;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (r.Kind != kKindSampleReference) continue;
    const std::string path = semanticChangeSamplePath(r);
    if (path.empty() || !isAbletonFreezeSamplePath(path)) continue;
    // Lying in the freeze folder is not enough: action and file must match a collapsed clip, else
    // the sample record stays in the list.
    if (renderedPaths.contains(joinNul({r.Action, normalizeAbletonSamplePath(path)}))) drop[i] = true;
  }
  std::vector<SemanticChange> result;
  result.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    if (!drop[i]) result.push_back(std::move(records[i]));
  }
  for (auto& [key, group] : groups) {
    group.positions = sortedCompact(std::move(group.positions));
    result.push_back(abletonFreezeSemanticChange(group));
  }
  return result;
}

// ---- aggregation ----

std::string aggregateKey(const SemanticChange& r) {
  // The key holds no position, so two "Loop" clips added to one track at beats 16 and 0 merge into
  // one record with a count of 2.
  if (r.Kind == kKindClip && (r.Action == kActionAdded || r.Action == kActionRemoved)) {
    return joinNul({r.Kind, r.Action, r.TrackKey, r.TrackType, r.TrackName, r.ClipType, r.ClipName});
  }
  // Before and After belong to the key, so a setting merges only across clips that changed between
  // the same values.
  if (r.Kind == kKindClipSetting && !r.WholeTrack) {
    return joinNul(
        {r.Kind, r.Action, r.Setting, r.TrackKey, r.TrackType, r.TrackName, r.ClipType, r.ClipName, r.Before, r.After});
  }
  return "";
}

// seen maps a key to the index of its first record in result. That record keeps its place and
// takes in the later ones; records with an empty key are never merged.
std::vector<SemanticChange> aggregateSemanticChanges(std::vector<SemanticChange> records) {
  std::vector<SemanticChange> result;
  result.reserve(records.size());
  std::map<std::string, size_t> seen;
  for (auto& r : records) {
    const std::string key = aggregateKey(r);
    if (key.empty()) {
      result.push_back(std::move(r));
      continue;
    }
    auto found = seen.find(key);
    if (found == seen.end()) {
      if (r.Count == 0) r.Count = 1;
      r.Positions.clear();
      appendPosition(r.Positions, r.AfterPosition);
      seen.emplace(key, result.size());
      result.push_back(std::move(r));
      continue;
    }
    SemanticChange& merged = result[found->second];
    merged.Count += 1;
    appendMissing(merged.Sections, r.Sections);
    appendPosition(merged.Positions, r.AfterPosition);
    appendPositions(merged.Positions, r.Positions);
  }
  // Covers unmerged records too, so the front of each list can later serve as the record's sort
  // position.
  for (auto& r : result) r.Positions = sortedCompact(std::move(r.Positions));
  return result;
}

// ---- removed tracks ----

std::string semanticTrackGroupKey(const SemanticChange& r) {
  // Falls back from TrackKey to type and ID, then to type, index and name, as in "audio:30" or
  // "audio:4:old". Case is folded except in the ID. An empty result means the track cannot be
  // identified, and no group may be opened for it.
  std::string key = lowerTrimmed(r.TrackKey);
  if (!key.empty()) return key;
  const std::string_view id = base::trimSpace(r.TrackID);
  if (!id.empty()) return lowerTrimmed(r.TrackType) + ":" + std::string(id);
  const std::string name = lowerTrimmed(r.TrackName);
  const std::string type = lowerTrimmed(r.TrackType);
  if (name.empty() && type.empty()) return "";
  return type + ":" + std::to_string(r.TrackIndex) + ":" + name;
}

std::string joinNaturalParts(const std::vector<std::string>& parts) {
  if (parts.empty()) return "";
  if (parts.size() == 1) return parts[0];
  if (parts.size() == 2) return parts[0] + " and " + parts[1];
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out + ", and " + parts.back();
}

std::vector<std::string> removedTrackChildParts(const removedTrackChildren& group) {
  std::vector<std::string> parts;
  if (group.deviceCount > 0) parts.push_back(countLabel(group.deviceCount, "device", "devices"));
  if (group.automationCount > 0) {
    parts.push_back(countLabel(group.automationCount, "automation lane", "automation lanes"));
  }
  for (const auto& [type, count] : group.clipCounts) {
    parts.push_back(countLabel(count, type + " clip", type + " clips"));
  }
  return parts;
}

std::string removedTrackText(const removedTrackChildren& group, const SemanticChange& record) {
  const auto parts = removedTrackChildParts(group);
  if (parts.empty()) return record.Text;
  std::string head(base::trimSpace(record.Text));
  // The full stop goes so that the sentence can continue: "Removed audio track "Old"." becomes
  // "Removed audio track "Old" with 1 device."
  if (!head.empty() && head.back() == '.') head.pop_back();
  if (head.empty()) {
    head = "Removed " + record.TrackType + " track " + base::quote(fallback(record.TrackName, "Untitled"));
  }
  std::vector<SemanticPosition> positions;
  appendPositions(positions, group.clipPositions);
  positions = sortedCompact(std::move(positions));
  return head + " with " + joinNaturalParts(parts) + positionsPhrase(positions) + ".";
}

// Registers every identifiable removed track first, because a child record can stand before its
// track in the list. Then it counts the children into their group, and last it rewrites the track
// sentences.
std::vector<SemanticChange> collapseRemovedTrackChildren(std::vector<SemanticChange> records) {
  if (records.empty()) return records;
  std::map<std::string, size_t> trackRecord;
  std::map<std::string, removedTrackChildren> groups;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (r.Kind != kKindTrack || r.Action != kActionRemoved) continue;
    std::string key = semanticTrackGroupKey(r);
    if (key.empty()) continue;
    trackRecord[key] = i;
    groups[key] = removedTrackChildren{};
  }
  if (groups.empty()) return records;

  std::vector<bool> drop(records.size(), false);
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    // The rendered clips of a frozen track that was deleted were not unfrozen: they went with the
    // track, so they count among its audio clips.
    const bool deletedRenders = r.Kind == kKindTrackFreeze && r.Action == kActionUnfroze;
    // Changed and added records of a removed track stay in the list, as do removed records of a
    // kind that has no branch below.
    if (r.Action != kActionRemoved && !deletedRenders) continue;
    const std::string key = semanticTrackGroupKey(r);
    auto group = groups.find(key);
    // The find result is tested first, so trackRecord[key] is read only for registered keys and
    // inserts nothing. The index test skips the track's own record.
    if (group == groups.end() || trackRecord[key] == i) continue;
    removedTrackChildren& children = group->second;
    if (deletedRenders) {
      children.clipCounts["audio"] += r.Count > 0 ? r.Count : 1;
      appendPositions(children.clipPositions, r.Positions);
      drop[i] = true;
    } else if (r.Kind == kKindClip) {
      const int64_t n = r.Count > 0 ? r.Count : 1;
      std::string type = lowerTrimmed(r.ClipType);
      if (type.empty()) type = "arrangement";
      children.clipCounts[type] += n;
      appendPositions(children.clipPositions, r.Positions);
      // The single positions step in only when the record has no list.
      if (r.Positions.empty()) {
        appendPosition(children.clipPositions, r.AfterPosition);
        appendPosition(children.clipPositions, r.BeforePosition);
      }
      drop[i] = true;
    } else if (r.Kind == kKindDevice) {
      ++children.deviceCount;
      drop[i] = true;
    } else if (r.Kind == kKindAutomation) {
      ++children.automationCount;
      drop[i] = true;
    }
  }
  std::vector<SemanticChange> result;
  result.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    if (drop[i]) continue;
    SemanticChange r = std::move(records[i]);
    if (r.Kind == kKindTrack && r.Action == kActionRemoved) {
      const std::string key = semanticTrackGroupKey(r);
      // Looked up by key, not by index, so several removed-track records with one key all get the
      // group's sentence.
      auto group = groups.find(key);
      if (group != groups.end()) r.Text = removedTrackText(group->second, r);
    }
    result.push_back(std::move(r));
  }
  return result;
}

// ---- sentences ----

std::string semanticText(const SemanticChange& r) {
  // Clips and clip settings are composed below even when they carry a text, since their count and
  // positions are final only after merging.
  if (!r.Text.empty() && r.Count <= 1 && r.Kind != kKindClip && r.Kind != kKindClipSetting) return r.Text;
  const std::string clipName = base::quote(fallback(r.ClipName, "Untitled"));
  const std::string trackName = base::quote(fallback(r.TrackName, "unknown track"));
  const std::string phrase = positionsPhrase(r.Positions);
  if (r.Kind == kKindClip) {
    if (r.Action != kActionAdded && r.Action != kActionRemoved) return r.Text;
    const std::string title = titleWord(r.Action);
    const char* preposition = r.Action == kActionRemoved ? " from " : " on ";
    if (r.Count > 1) {
      return title + " " + std::to_string(r.Count) + " " + r.ClipType + " clips " + clipName + preposition + trackName +
             phrase + ".";
    }
    return title + " " + r.ClipType + " clip " + clipName + preposition + trackName + phrase + ".";
  }
  if (r.Kind == kKindClipSetting) {
    if (std::string musical = musicalClipSettingText(r); !musical.empty()) return musical;
    if (r.Setting == kSettingSample) {
      return "Changed sample for clip " + clipName + " on " + trackName + " from " + base::quote(r.Before) + " to " +
             base::quote(r.After) + ".";
    }
    if (r.Count > 1) {
      return "Changed clip " + r.Setting + " for " + std::to_string(r.Count) + " clips " + clipName + " on " +
             trackName + phrase + ".";
    }
    return "Changed clip " + r.Setting + " for " + clipName + " on " + trackName + phrase + ".";
  }
  return r.Text;
}

// Freeze collapse has to run before aggregation: merging keeps only the first clip's sample path,
// so the other renders' sample records would no longer find their match. Removed tracks come last,
// because they fold in the finished unfreeze records and the merged clips with their counts.
std::vector<SemanticChange> finalizeSemanticChanges(std::vector<SemanticChange> records) {
  records = collapseAbletonFreezeChanges(std::move(records));
  records = aggregateSemanticChanges(std::move(records));
  records = collapseRemovedTrackChildren(std::move(records));
  for (auto& r : records) {
    r.Text = semanticText(r);
    r.sortText = r.Text;
    if (!r.Positions.empty()) r.sortBeat = r.Positions.front().StartBeat;
  }
  // The first differing field decides. Records equal in all five keep their incoming order,
  // because the sort is stable.
  std::stable_sort(records.begin(), records.end(), [](const SemanticChange& a, const SemanticChange& b) {
    if (a.sortBucket != b.sortBucket) return a.sortBucket < b.sortBucket;
    if (a.TrackIndex != b.TrackIndex) return a.TrackIndex < b.TrackIndex;
    if (a.DeviceIndex != b.DeviceIndex) return a.DeviceIndex < b.DeviceIndex;
    if (a.sortBeat != b.sortBeat) return a.sortBeat < b.sortBeat;
    return a.sortText < b.sortText;
  });
  return records;
}

}  // namespace ableton
