/*
 * Turns the automation lanes of two manifests into semantic change records. Lanes are paired by
 * key and compared by signature, and each lane added, changed or removed gets one record with its
 * names, positions, counts, preview and sentence. Inside a changed lane the points are paired by
 * key too, by merging two sorted lists. Counts, positions and previews leave out points before
 * time 0, but signatures include them, so a lane can be reported as changed without one edited
 * point. The maps and lists hold pointers into the manifests, which must outlive them unchanged.
 */
#include "internal/ableton/automation_changes.h"

#include <algorithm>

#include "internal/ableton/device_matching.h"
#include "internal/ableton/device_names.h"
#include "internal/ableton/parameter_format.h"
#include "internal/ableton/record_builders.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"

namespace ableton {

namespace {

// The time of a point the user placed in the arrangement (at least 0), else nothing.
std::optional<double> editableTime(const AutomationEvent& event, AutomationEvent::TextBuffer& buffer) {
  // A time that isn't a number is treated like a negative one. A point at exactly 0 is editable,
  // one at -1 is not.
  const auto time = parseFloat(event.text(AutomationEvent::Time, buffer));
  if (!time || *time < 0) return std::nullopt;
  return time;
}

// A lane's editable points under their keys, sorted by key; of points sharing a key the later one
// stands for it. A sorted list rather than a map: a long lane holds hundreds of thousands of points.
using KeyedEvent = std::pair<std::string, const AutomationEvent*>;

// The pointers lead into the lane's own event list, so the lane must outlive the result.
std::vector<KeyedEvent> editableEventsByKey(const AutomationEnvelope& lane) {
  std::vector<KeyedEvent> events;
  events.reserve(lane.Events.size());
  for (const auto& event : lane.Events) {
    if (automationEventIsEditable(event)) events.emplace_back(automationEventKey(event), &event);
  }
  // The sort must be stable: points with equal keys then stay in the lane's order, and the last of
  // a run is the later one.
  std::stable_sort(events.begin(), events.end(),
                   [](const KeyedEvent& a, const KeyedEvent& b) { return a.first < b.first; });
  // Keep the last point of every run of one key.
  size_t kept = 0;
  // Compacts in place. For the keys a, a, b, the first a is skipped, the second moves to slot 0
  // and b to slot 1, which leaves two entries.
  for (size_t i = 0; i < events.size(); ++i) {
    if (i + 1 < events.size() && events[i + 1].first == events[i].first) continue;
    // The test avoids moving an entry onto itself, which could lose its key.
    if (kept != i) events[kept] = std::move(events[i]);
    ++kept;
  }
  events.resize(kept);
  return events;
}

// The ID is not compared, since points get here already paired by key. The five fields are the
// ones automationEnvelopeSignature uses, so both agree on what an edit is.
bool sameEvent(const AutomationEvent& a, const AutomationEvent& b) {
  for (auto field : {AutomationEvent::Kind, AutomationEvent::Time, AutomationEvent::Value, AutomationEvent::Curve1,
                     AutomationEvent::Curve2}) {
    if (!a.sameText(field, b)) return false;
  }
  return true;
}

// Counts points that share a key separately, so the result can be higher than the length of the
// keyed list.
int64_t editableCount(const AutomationEnvelope& lane) {
  return std::count_if(lane.Events.begin(), lane.Events.end(), automationEventIsEditable);
}

// Positions of editable points, sorted and compacted as automationEventPositions makes them.
std::vector<SemanticPosition> positionsOf(const std::vector<const AutomationEvent*>& events) {
  std::vector<double> beats;
  beats.reserve(events.size());
  AutomationEvent::TextBuffer buffer;
  // Reads the number without a check: each event passed in must be editable, as those from
  // editableEventsByKey are.
  for (const auto* event : events) beats.push_back(*parseFloat(event->text(AutomationEvent::Time, buffer)));
  return beatPositions(std::move(beats));
}

// The points that differ between two versions of a lane. The old side holds the old versions of
// changed points (in key order), then the removed points (in key order); the new side the added
// and changed points (in key order). A moved point without id is one removed and one added.
struct EditedPoints {
  std::vector<const AutomationEvent*> oldSide;
  std::vector<const AutomationEvent*> newSide;
  // A changed point stands on both sides but counts once. One changed, one added and two removed
  // points give three on the old side, two on the new side and a count of four.
  int64_t count = 0;
};

// Walks both key-sorted lists side by side, so the cost after sorting grows with their combined
// length. The pointers in the result lead into the two lanes.
EditedPoints editedPoints(const AutomationEnvelope& before, const AutomationEnvelope& after) {
  const auto oldEvents = editableEventsByKey(before);
  const auto newEvents = editableEventsByKey(after);
  EditedPoints edited;
  std::vector<const AutomationEvent*> removed;
  size_t o = 0;
  for (const auto& [key, event] : newEvents) {
    // Old keys below the current new key can have no partner further on, so these points were
    // removed. Keys compare as text, where 10 sorts before 9; that does no harm because both lists
    // use the same order.
    for (; o < oldEvents.size() && oldEvents[o].first < key; ++o) removed.push_back(oldEvents[o].second);
    if (o < oldEvents.size() && oldEvents[o].first == key) {
      if (!sameEvent(*oldEvents[o].second, *event)) {
        edited.oldSide.push_back(oldEvents[o].second);
        edited.newSide.push_back(event);
      }
      // Steps past the old point even when nothing changed, or the next round would take it for a
      // removed one.
      ++o;
    } else {
      edited.newSide.push_back(event);
    }
  }
  // Old points left after the last new key have no partner either.
  for (; o < oldEvents.size(); ++o) removed.push_back(oldEvents[o].second);
  edited.count = static_cast<int64_t>(edited.newSide.size() + removed.size());
  // Appended last, so that the changed points come before the removed ones.
  edited.oldSide.insert(edited.oldSide.end(), removed.begin(), removed.end());
  return edited;
}

// The value a lane starts with: the text of its last point before the arrangement (Live keeps
// one, its default point), or nothing.
std::optional<std::string> startingValue(const AutomationEnvelope& lane) {
  std::optional<std::string> value;
  AutomationEvent::TextBuffer buffer;
  for (const auto& event : lane.Events) {
    const auto time = parseFloat(event.text(AutomationEvent::Time, buffer));
    // Later points overwrite earlier ones, so the last in the lane's order wins, whatever its
    // time. The text is trimmed so that whitespace alone doesn't look like a new value.
    if (time && *time < 0) value = std::string(base::trimSpace(event.text(AutomationEvent::Value, buffer)));
  }
  return value;
}

// The sentence of a record, given how many points of a changed lane (other: its older version)
// were edited.
std::string recordText(std::string_view action, const SemanticChange& record, const AutomationTarget& target,
                       const AutomationEnvelope& lane, const AutomationEnvelope& other, int64_t edited) {
  const std::string name = automationTargetName(target);
  const std::string location = automationTargetLocation(target);
  const std::string phrase = positionsPhrase(record.Positions);
  // The sentences for added and removed lanes give no count of edits, so callers may pass 0 for
  // them. Any other action is worded as a change.
  if (action == kActionAdded) return "Added automation for " + name + " " + location + phrase + ".";
  if (action == kActionRemoved) return "Removed automation for " + name + " " + location + phrase + ".";
  if (edited == 0) {
    // Only points before the arrangement changed: a count of points edited would say nothing
    // true, the value the lane starts with does.
    const auto before = startingValue(other);
    const auto after = startingValue(lane);
    // Compares the values as text, and needs one on both sides: a starting point that was just
    // added or removed has no pair of values to name.
    if (before && after && *before != *after) {
      return "Changed automation for " + name + " " + location + ": starting value from " + *before + " to " + *after +
             ".";
    }
    edited = editableCount(lane);
  }
  return "Changed automation for " + name + " " + location + ": " + countLabel(edited, "point", "points") + " edited" +
         phrase + ".";
}

// Fills in just the fields a target knows about its track, enough for baseTrackChange to describe
// it; the rest keep their defaults.
Track targetTrack(const AutomationTarget& target) {
  Track track;
  track.ID = target.TrackID;
  track.Index = target.TrackIndex;
  track.Type = target.TrackType;
  track.Name = target.TrackName;
  return track;
}

// The lane's device as the DAW shows it; the reader stored the device's name (its user name
// label when it has one).
std::string automationDeviceName(const AutomationTarget& target) {
  // An empty result tells the record that the lane belongs to no device, as with a track's own
  // volume.
  if (target.DeviceName.empty()) return "";
  Device device;
  device.Class = target.DeviceClass;
  device.Type = target.DeviceType;
  device.Name = target.DeviceName;
  return deviceShownName(device);
}

}  // namespace

// Uses the most exact identity the lane has. Track 10 with target 101 gives "10:101"; without a
// target id, the device id and parameter name take its place, as in "10:4:Cutoff"; failing that,
// the lane's own ID is used. The result can be empty, and automationEnvelopeMap then drops the
// lane.
std::string automationEnvelopeKey(const AutomationEnvelope& lane) {
  if (!lane.TargetID.empty()) return lane.Target.TrackID + ":" + lane.TargetID;
  if (!lane.Target.ParameterName.empty()) {
    return lane.Target.TrackID + ":" + lane.Target.DeviceID + ":" + lane.Target.ParameterName;
  }
  return lane.ID;
}

// Joins the fields of a point with bars and the points with semicolons: a point of kind Float at 0
// with value 1 and no curves reads "Float|0|1||". The order of points counts and points before the
// arrangement are included, but ids are not, so a lane whose ids alone changed counts as
// unchanged.
std::string automationEnvelopeSignature(const AutomationEnvelope& lane) {
  std::string signature;
  for (size_t i = 0; i < lane.Events.size(); ++i) {
    const auto& e = lane.Events[i];
    if (i > 0) signature += ';';
    AutomationEvent::TextBuffer buffer;
    for (auto field : {AutomationEvent::Kind, AutomationEvent::Time, AutomationEvent::Value, AutomationEvent::Curve1}) {
      signature += e.text(field, buffer);
      signature += '|';
    }
    signature += e.text(AutomationEvent::Curve2, buffer);
  }
  return signature;
}

// With an id, a moved point keeps its key and shows as one changed point. Without one the key is
// kind and time, such as "Float:4", so a new value keeps the key but a new time doesn't.
std::string automationEventKey(const AutomationEvent& event) {
  if (!event.empty(AutomationEvent::ID)) return event.text(AutomationEvent::ID);
  return event.text(AutomationEvent::Kind) + ":" + event.text(AutomationEvent::Time);
}

// The map points into the given vector, which must not be resized while the map is in use. Its
// order by key also fixes the order of the change records.
std::map<std::string, const AutomationEnvelope*> automationEnvelopeMap(const std::vector<AutomationEnvelope>& lanes) {
  std::map<std::string, const AutomationEnvelope*> map;
  for (const auto& lane : lanes) {
    std::string key = automationEnvelopeKey(lane);
    // When two lanes share a key, the later one replaces the earlier.
    if (!key.empty()) map[std::move(key)] = &lane;
  }
  return map;
}

bool automationEventIsEditable(const AutomationEvent& event) {
  AutomationEvent::TextBuffer buffer;
  return editableTime(event, buffer).has_value();
}

// Takes a lane's points as stored and drops those that aren't editable, whereas positionsOf
// expects them already filtered.
std::vector<SemanticPosition> automationEventPositions(const std::vector<AutomationEvent>& events) {
  std::vector<double> beats;
  beats.reserve(events.size());
  AutomationEvent::TextBuffer buffer;
  for (const auto& event : events) {
    if (const auto time = editableTime(event, buffer)) beats.push_back(*time);
  }
  return beatPositions(std::move(beats));
}

int64_t automationEditedPointCount(const AutomationEnvelope& before, const AutomationEnvelope& after) {
  return editedPoints(before, after).count;
}

// A blank name gives an empty label, which automationTargetName replaces with the target's id. The
// device goes along because a parameter's label can depend on it.
std::string automationParameterLabel(const AutomationTarget& target) {
  const std::string_view name = base::trimSpace(target.ParameterName);
  if (name.empty()) return "";
  DeviceParameter parameter;
  parameter.Name = std::string(name);
  Device device;
  device.Class = target.DeviceClass;
  device.Type = target.DeviceType;
  device.Name = target.DeviceName;
  return parameterDisplayLabel(parameter, device);
}

// Never empty. Without a parameter name, a target with ID 101 is called "target 101", and without
// an ID "unknown target"; a device name, if there is one, comes before the quoted label.
std::string automationTargetName(const AutomationTarget& target) {
  std::string label = automationParameterLabel(target);
  if (label.empty() && !target.ID.empty()) label = "target " + target.ID;
  if (label.empty()) label = "unknown target";
  if (target.DeviceName.empty()) return base::quote(label);
  return automationDeviceName(target) + " parameter " + base::quote(label);
}

std::string automationTargetLocation(const AutomationTarget& target) {
  // A lane whose track the reader could not place has no type; "track" alone reads better than
  // a made-up type word.
  const std::string trackWords = target.TrackType.empty() ? "track " : target.TrackType + " track ";
  const std::string track = trackWords + base::quote(fallback(target.TrackName, "unknown track"));
  // The phrase starts with "on" or "inside" and has no space around it, so the caller adds the
  // space before it.
  if (target.DeviceRackPath.empty()) return "on " + track;
  return "inside " + rackPathPhrase(target.DeviceRackPath) + " on " + track;
}

// Here the older version of the lane is the last argument, while editedPoints takes it first. The
// record must already hold its positions, as the sentence quotes them.
std::string automationText(std::string_view action, const SemanticChange& record, const AutomationTarget& target,
                           const AutomationEnvelope& lane, const AutomationEnvelope& other) {
  const bool counted = action != kActionAdded && action != kActionRemoved;
  const int64_t edited = counted ? automationEditedPointCount(other, lane) : 0;
  return recordText(action, record, target, lane, other, edited);
}

SemanticChange automationSemanticChange(std::string_view action, const AutomationEnvelope& lane,
                                        const AutomationEnvelope& other) {
  // A lane that lost track of its track name borrows the whole target from the other version, so
  // that ids and names in the record come from one source.
  const AutomationTarget& target =
      lane.Target.TrackName.empty() && !other.Target.TrackName.empty() ? other.Target : lane.Target;
  SemanticChange c = baseTrackChange(kKindAutomation, action, targetTrack(target));
  c.DeviceName = automationDeviceName(target);
  c.DeviceIndex = target.DeviceIndex;
  c.DeviceRackPath = target.DeviceRackPath;
  c.ParameterName = automationTargetName(target);
  c.Setting = kSettingAutomation;
  // For a removed lane the caller passes the old version as the lane, so this counts the points
  // that went away.
  c.Count = editableCount(lane);
  c.sortBucket = kBucketSettings;
  int64_t edited = 0;
  if (action == kActionChanged) {
    // One merge supplies the count and both position lists; the count is kept so that the sentence
    // doesn't need a second merge.
    const EditedPoints points = editedPoints(other, lane);
    edited = points.count;
    c.beforeAutomationPositions = positionsOf(points.oldSide);
    c.afterAutomationPositions = positionsOf(points.newSide);
    std::vector<SemanticPosition> all = c.beforeAutomationPositions;
    all.insert(all.end(), c.afterAutomationPositions.begin(), c.afterAutomationPositions.end());
    // Each side is sorted by itself, but the joined list is not, so it is sorted again before
    // compacting.
    sortPositions(all);
    c.Positions = compactPositions(all);
    // For a changed lane, Before and After hold point counts as text: a lane that grew from three
    // points to five has "3" and "5".
    c.Before = std::to_string(editableCount(other));
    c.After = std::to_string(c.Count);
  } else {
    c.Positions = automationEventPositions(lane.Events);
    if (action == kActionRemoved) c.beforeAutomationPositions = c.Positions;
    if (action == kActionAdded) c.afterAutomationPositions = c.Positions;
    if (action != kActionAdded && action != kActionRemoved) edited = automationEditedPointCount(other, lane);
  }
  // The first position exists only if the list has one; a lane whose points all lie before time 0
  // has none.
  if (!c.Positions.empty()) c.AfterPosition = c.Positions.front();
  c.Automation = semanticAutomationPreview(action, lane, other);
  // Comes after the positions are set, because recordText reads them from the record.
  c.Text = recordText(action, c, target, lane, other, edited);
  return c;
}

std::vector<SemanticChange> semanticAutomationChanges(const Manifest& before, const Manifest& after) {
  std::vector<SemanticChange> changes;
  const auto oldLanes = automationEnvelopeMap(before.AutomationEnvelopes);
  const auto newLanes = automationEnvelopeMap(after.AutomationEnvelopes);
  // Stands in for the missing version of an added or removed lane. Its target is empty too, so the
  // names come from the lane that exists.
  const AutomationEnvelope empty;
  // Added and changed lanes come out together in key order, and the removed ones follow in theirs.
  for (const auto& [key, lane] : newLanes) {
    auto found = oldLanes.find(key);
    if (found == oldLanes.end()) {
      changes.push_back(automationSemanticChange(kActionAdded, *lane, empty));
    } else if (automationEnvelopeSignature(*found->second) != automationEnvelopeSignature(*lane)) {
      changes.push_back(automationSemanticChange(kActionChanged, *lane, *found->second));
    }
  }
  for (const auto& [key, lane] : oldLanes) {
    if (!newLanes.contains(key)) changes.push_back(automationSemanticChange(kActionRemoved, *lane, empty));
  }
  return changes;
}

std::optional<double> finiteAutomationNumber(std::string_view text) {
  // parseFloat already refuses the words for infinity and not-a-number.
  return parseFloat(text);
}

// Accepts exactly two numbers around a single comma: "0.5,0.25" gives x 0.5 and y 0.25, while an
// empty text, "0.5" or "1,2,3" gives nothing.
std::optional<SemanticAutomationCurve> semanticAutomationCurve(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
  const auto x = finiteAutomationNumber(text.substr(0, comma));
  const auto y = finiteAutomationNumber(text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return SemanticAutomationCurve{*x, *y};
}

std::vector<SemanticAutomationPoint> semanticAutomationPoints(const std::vector<AutomationEvent>& events) {
  std::vector<SemanticAutomationPoint> points;
  for (const auto& event : events) {
    if (!automationEventIsEditable(event)) continue;
    SemanticAutomationPoint point;
    // The check above has already read this time as a number, so there is a value to take.
    point.TimeBeat = *parseFloat(event.text(AutomationEvent::Time));
    point.Kind = base::toLower(event.text(AutomationEvent::Kind));
    if (point.Kind == "bool") {
      const std::string value = base::toLower(event.text(AutomationEvent::Value));
      if (value == "1" || value == "true") {
        point.Value = 1;
      } else if (value == "0" || value == "false") {
        point.Value = 0;
      } else {
        // A switch value that is neither on nor off can't be drawn, so the point is left out, as
        // is a number that doesn't parse below.
        continue;
      }
    } else {
      const auto value = finiteAutomationNumber(event.text(AutomationEvent::Value));
      if (!value) continue;
      point.Value = *value;
    }
    // A curve that is missing or unreadable stays unset, and the point itself is kept.
    point.Curve1 = semanticAutomationCurve(event.text(AutomationEvent::Curve1));
    point.Curve2 = semanticAutomationCurve(event.text(AutomationEvent::Curve2));
    points.push_back(std::move(point));
  }
  // Stable, so that two points at the same time, which make a sudden jump, keep their order;
  // swapping them would reverse the jump.
  std::stable_sort(
      points.begin(), points.end(),
      [](const SemanticAutomationPoint& a, const SemanticAutomationPoint& b) { return a.TimeBeat < b.TimeBeat; });
  return points;
}

// For a removed lane the first lane is already the old version, so its points go to the Before
// side. The other lane is read only when the action is neither added nor removed.
std::optional<SemanticAutomation> semanticAutomationPreview(std::string_view action, const AutomationEnvelope& lane,
                                                            const AutomationEnvelope& oldLane) {
  SemanticAutomation preview;
  if (action == kActionAdded) {
    preview.After = semanticAutomationPoints(lane.Events);
  } else if (action == kActionRemoved) {
    preview.Before = semanticAutomationPoints(lane.Events);
  } else {
    preview.Before = semanticAutomationPoints(oldLane.Events);
    preview.After = semanticAutomationPoints(lane.Events);
  }
  // With no points to draw on either side there is no preview at all, for instance when the lane
  // holds nothing but its starting value.
  if (preview.Before.empty() && preview.After.empty()) return std::nullopt;
  return preview;
}

}  // namespace ableton
