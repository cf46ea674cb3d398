/*
 * Turns the routing differences between two versions of a set into finished change records.
 * semanticRoutingChanges pairs tracks by key, hands pairs with routing on both sides to
 * semanticTrackRoutingChanges, then pairs their devices and asks sidechainChange about the
 * matches. Comparisons skip a value that is absent on one side, and old values are named from the
 * old set, new ones from the new set. Delays, routes and send levels are compared by the text
 * shown, so two spellings of one state stay silent. summarizePluginPresetChange stands apart: its
 * caller supplies two devices that are already paired.
 */
#include "internal/ableton/routing_changes.h"

#include "internal/ableton/device_matching.h"
#include "internal/ableton/device_names.h"
#include "internal/ableton/parameter_format.h"
#include "internal/ableton/record_builders.h"
#include "internal/base/numbers.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"

namespace ableton {

namespace {

// The arrow stands between old and new value in delay and send level sentences; the dot joins a
// target's name to its lower part.
constexpr const char* kArrow = " \u2192 ";
constexpr const char* kDot = " \u00b7 ";

// The first track of the set with the id. An empty id names no track: tracks without id
// would otherwise all answer to it.
const Track* trackWithID(const Manifest& set, std::string_view id) {
  if (id.empty()) return nullptr;
  for (const auto& track : set.Tracks) {
    if (track.ID == id) return &track;
  }
  return nullptr;
}

// Empty parts are kept: "a//b" gives three parts and an empty path gives one empty part, so back()
// on the result is valid. The parts are views into the path and must not outlive it.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// The label of a routing in sentences.
std::string routingLabel(std::string_view routing) {
  if (routing == "AudioInputRouting") return "Input";
  if (routing == "AudioOutputRouting") return "Output";
  if (routing == "MidiInputRouting") return "MIDI input";
  if (routing == "MidiOutputRouting") return "MIDI output";
  // A name without a label is shown as it is stored.
  return std::string(routing);
}

// The order here is the order of the routing records of a track, whatever order the routes are
// stored in. A route under another name is not compared.
constexpr const char* kRoutingNames[] = {"AudioInputRouting", "AudioOutputRouting", "MidiInputRouting",
                                         "MidiOutputRouting"};

// A missing route comes back as a default target, so callers handle "no route" and "route with
// empty target" by one test on Target.
RoutingTarget routeOf(const TrackRouting& routing, const char* name) {
  auto found = routing.Routes.find(name);
  return found == routing.Routes.end() ? RoutingTarget{} : found->second;
}

// Must run before the sentence is built, because the texts of the sidechain and preset records
// read c.DeviceName.
void setDeviceFields(SemanticChange& c, const Device& device) {
  c.DeviceName = deviceShownName(device);
  c.DeviceIndex = device.Index;
  c.DeviceRackPath = device.RackPath;
}

// Gives at most one record for a device pair. The switch is looked at before the source: a source
// counts only while the sidechain is on, and "Off" takes its place otherwise.
std::optional<SemanticChange> sidechainChange(const Manifest& beforeSet, const Manifest& afterSet,
                                              const Track& beforeTrack, const Track& afterTrack,
                                              const deviceMatch& pair) {
  const auto& was = pair.before.Sidechain;
  const auto& now = pair.after.Sidechain;
  // An empty flag means the state is unknown, not off. routingBool would read it as off and report
  // a switch that may not have happened.
  if (!was || !now || was->Enabled.empty() || now->Enabled.empty()) return std::nullopt;
  const bool wasOn = routingBool(was->Enabled);
  const bool isOn = routingBool(now->Enabled);
  if (!wasOn && !isOn) return std::nullopt;
  // An empty target is unknown too, so on both sides "on" with one empty target gives no record.
  const bool targetChanged =
      !was->Route.Target.empty() && !now->Route.Target.empty() && was->Route.Target != now->Route.Target;
  if (wasOn == isOn && !targetChanged) return std::nullopt;
  // Track ids and group membership belong to one version, so each name is looked up in the set and
  // track of its own side.
  std::string beforeName = wasOn ? routingTargetName(was->Route, beforeSet, beforeTrack) : "Off";
  std::string afterName = isOn ? routingTargetName(now->Route, afterSet, afterTrack) : "Off";
  if (wasOn == isOn && beforeName == afterName) return std::nullopt;  // one source, spelled two ways

  SemanticChange c = baseTrackChange(kKindDeviceRouting, kActionChanged, afterTrack);
  c.sortBucket = kBucketSettings;
  c.Setting = kSettingSidechain;
  setDeviceFields(c, pair.after);
  // The names are moved into the record here; the sentences below therefore read c.After, not
  // afterName.
  c.Before = std::move(beforeName);
  c.After = std::move(afterName);
  const std::string location = deviceChangedLocation(pair.after, afterTrack);
  if (isOn) {
    c.Text = c.DeviceName + " sidechain set to " + c.After + " " + location + ".";
  } else {
    c.Text = c.DeviceName + " sidechain disabled " + location + ".";
  }
  return c;
}

}  // namespace

// Records follow the track order of the new set; within a track the routing records come before
// the sidechain records. Tracks found on one side only give nothing.
std::vector<SemanticChange> semanticRoutingChanges(const Manifest* before, const Manifest* after) {
  std::vector<SemanticChange> changes;
  if (before == nullptr || after == nullptr) return changes;
  const TrackTable oldTracks = trackMap(before->Tracks);
  for (const auto& newTrack : after->Tracks) {
    auto found = oldTracks.find(trackKey(newTrack));
    if (found == oldTracks.end()) continue;
    const Track& oldTrack = *found->second;
    // Sidechains are stored on the devices, so the device step below runs even when one of the
    // tracks has no routing.
    if (oldTrack.Routing && newTrack.Routing) {
      for (auto& c : semanticTrackRoutingChanges(*before, *after, oldTrack, newTrack)) changes.push_back(std::move(c));
    }
    const auto pairs =
        matchTrackDevices(producerVisibleDevices(oldTrack.Devices), producerVisibleDevices(newTrack.Devices));
    for (const auto& pair : pairs.matches) {
      if (auto c = sidechainChange(*before, *after, oldTrack, newTrack, pair)) changes.push_back(std::move(*c));
    }
  }
  return changes;
}

SemanticChange routingChange(std::string_view setting, std::string_view before, std::string_view after,
                             const Track& track) {
  SemanticChange c = baseTrackChange(kKindTrackRouting, kActionChanged, track);
  c.sortBucket = kBucketSettings;
  c.Setting = setting;
  c.Before = before;
  c.After = after;
  return c;
}

// Records come in a fixed order: group, delay, routes, then sends.
std::vector<SemanticChange> semanticTrackRoutingChanges(const Manifest& beforeSet, const Manifest& afterSet,
                                                        const Track& before, const Track& after) {
  std::vector<SemanticChange> changes;
  if (!before.Routing || !after.Routing) return changes;
  const TrackRouting& was = *before.Routing;
  const TrackRouting& now = *after.Routing;
  const std::string track = trackDescription(after);

  // Groups are compared by id, not by shown name, so a move between two groups that are named
  // alike is still reported.
  if (was.GroupID && now.GroupID && *was.GroupID != *now.GroupID) {
    SemanticChange c = routingChange(kSettingGroup, routingGroupName(*was.GroupID, beforeSet),
                                     routingGroupName(*now.GroupID, afterSet), after);
    // "-1" means no group. Its shown name would give "Group set to Ungrouped", hence the sentence
    // of its own; c.After still holds "Ungrouped".
    if (*now.GroupID == "-1") {
      c.Text = "Removed " + track + " from group.";
    } else {
      c.Text = "Group set to " + c.After + " on " + track + ".";
    }
    changes.push_back(std::move(c));
  }

  // The value needs its unit flag: 5 could be milliseconds or samples, and an empty flag would be
  // shown as ms.
  if (was.Delay && now.Delay && !was.Delay->Value.empty() && !was.Delay->SampleBased.empty() &&
      !now.Delay->Value.empty() && !now.Delay->SampleBased.empty()) {
    // "5" and "5.0" both give "5 ms", so comparing the shown texts ignores how the number was
    // written.
    const std::string oldDelay = trackDelayDisplay(was.Delay->Value, was.Delay->SampleBased);
    const std::string newDelay = trackDelayDisplay(now.Delay->Value, now.Delay->SampleBased);
    // A change of unit at zero delay changes nothing audible.
    const bool bothZero = numericZero(was.Delay->Value) && numericZero(now.Delay->Value);
    // "0 ms" and "0 samples" differ as text and need the zero test to stay silent; 0 ms to 12
    // samples is reported because one side is not zero.
    if (oldDelay != newDelay && !bothZero) {
      SemanticChange c = routingChange(kSettingTrackDelay, oldDelay, newDelay, after);
      c.Text = "Track delay: " + oldDelay + kArrow + newDelay + " on " + track + ".";
      changes.push_back(std::move(c));
    }
  }

  for (const char* name : kRoutingNames) {
    const RoutingTarget oldTarget = routeOf(was, name);
    const RoutingTarget newTarget = routeOf(now, name);
    if (oldTarget.Target.empty() || newTarget.Target.empty() || oldTarget.Target == newTarget.Target) continue;
    // Live versions spell one destination differently (Live 12 writes "Main" where Live 11
    // wrote "Master"): a target displayed alike is the same destination.
    std::string oldName = routingTargetName(oldTarget, beforeSet, before);
    std::string newName = routingTargetName(newTarget, afterSet, after);
    if (oldName == newName) continue;
    SemanticChange c = routingChange(name, oldName, newName, after);
    // Setting keeps the stored routing name, such as "AudioOutputRouting", while the sentence uses
    // its label, "Output".
    c.Text = routingLabel(name) + " set to " + c.After + " on " + track + ".";
    changes.push_back(std::move(c));
  }

  // Sends are matched by the return track they feed, not by their place in the list or their slot
  // number, so a reordered list is no change.
  const auto oldSends = resolvedTrackSends(was.Sends, beforeSet);
  const auto newSends = resolvedTrackSends(now.Sends, afterSet);
  for (const auto& [key, newSend] : newSends) {  // ascending byte order of the send keys
    auto found = oldSends.find(key);
    if (found == oldSends.end()) continue;  // sends come and go with their return tracks
    const TrackSend& oldValue = found->second.send;
    const TrackSend& newValue = newSend.send;
    // The name comes from the new version, so the record uses the return track's current name.
    const std::string parameterName = newSend.name + " send";
    // Level and switch are judged separately; one send can give two records, the level first.
    if (!oldValue.Value.empty() && !newValue.Value.empty()) {
      const std::string oldLevel = formatTrackVolume(oldValue.Value);
      const std::string newLevel = formatTrackVolume(newValue.Value);
      if (oldLevel != newLevel) {
        // The key in the setting tells the sends of one track apart, as in
        // "send-enabled:return:40".
        SemanticChange c = routingChange(kSettingSendPrefix + key, oldLevel, newLevel, after);
        c.ParameterName = parameterName;
        c.Text = newSend.name + " send: " + oldLevel + kArrow + newLevel + " on " + track + ".";
        changes.push_back(std::move(c));
      }
    }
    if (!oldValue.Enabled.empty() && !newValue.Enabled.empty()) {
      const bool wasOn = routingBool(oldValue.Enabled);
      const bool isOn = routingBool(newValue.Enabled);
      if (wasOn != isOn) {
        SemanticChange c = routingChange(kSettingSendEnabledPrefix + key, wasOn ? "Enabled" : "Disabled",
                                         isOn ? "Enabled" : "Disabled", after);
        c.ParameterName = parameterName;
        c.Text = newSend.name + " send " + (isOn ? "enabled" : "disabled") + " on " + track + ".";
        changes.push_back(std::move(c));
      }
    }
  }
  return changes;
}

// Tries the path first and the stored display texts last: a track part, then the owner's group,
// none, main, then Upper with Lower. The first track part decides, so
// "AudioOut/Track.12/Track.11/x" names track 12. The owner must come from the given set.
std::string routingTargetName(const RoutingTarget& target, const Manifest& set, const Track& owner) {
  const auto parts = splitPath(target.Target);
  for (const auto part : parts) {
    if (part.substr(0, 6) != "Track.") continue;
    // A bare "Track." leaves an empty id, which finds no track and shows as unavailable.
    const Track* track = trackWithID(set, part.substr(6));
    const std::string name = track != nullptr ? routingTrackName(*track) : "Unavailable track";
    std::string lower = target.Lower;
    // With two parts, as in "AudioIn/Track.12", the last part is the track itself and the stored
    // Lower stays. In longer paths a known ending replaces Lower; an ending such as "TrackIn"
    // keeps it.
    if (parts.size() > 2) {
      const auto last = parts.back();
      if (last == "PreFxOut") {
        lower = "Pre FX";
      } else if (last == "TrackOut") {
        lower = "Post Mixer";
      } else if (last == "PostFxOut") {
        lower = "Post FX";
      }
    }
    return lower.empty() ? name : name + kDot + lower;
  }
  const std::string_view path = target.Target;
  // This path holds no id, so the group is taken from the owner. An owner without GroupID falls
  // through to the stored texts.
  if (path.ends_with("/GroupTrack") && owner.Routing && owner.Routing->GroupID) {
    return routingGroupName(*owner.Routing->GroupID, set);
  }
  if (path.ends_with("/None")) return "None";
  // Both spellings must give one name: the callers rely on it to see them as the same destination.
  if (path.ends_with("/Main") || path.ends_with("/Master")) return "Main";
  // Lower alone does not name a destination: an empty Upper with "1/2" falls through to the last
  // line.
  if (!target.Upper.empty()) return target.Lower.empty() ? target.Upper : target.Upper + kDot + target.Lower;
  return "Unavailable destination";
}

std::string routingTrackName(const Track& track) {
  const std::string name = fallback(track.Name, "Untitled");
  if (track.Type == "audio" || track.Type == "midi" || track.Type == "group") {
    // The index counts from 0 and the shown number from 1: index 2 reads "(track 3)".
    return name + " (track " + std::to_string(oneBased(track.Index)) + ")";
  }
  return name;
}

std::string routingGroupName(std::string_view groupID, const Manifest& set) {
  if (groupID == "-1") return "Ungrouped";
  const Track* track = trackWithID(set, groupID);
  return track != nullptr ? routingTrackName(*track) : "Unavailable group";
}

std::map<std::string, resolvedTrackSend> resolvedTrackSends(const std::vector<TrackSend>& sends,
                                                            const Manifest& set) {
  // A slot counts return tracks only, in set order: with returns at track positions 3 and 4, slot
  // 0 is the track at position 3.
  std::vector<const Track*> returns;
  for (const auto& track : set.Tracks) {
    if (track.Type == "return") returns.push_back(&track);
  }
  std::map<std::string, resolvedTrackSend> resolved;
  for (const auto& send : sends) {
    const auto slot = base::parseInt64(send.ID);
    std::string key;
    std::string name;
    // The sign is tested before the cast to unsigned. With two return tracks, "5", "-1" and "x"
    // all end in the branch below, while "01" parses to slot 1.
    if (slot && *slot >= 0 && static_cast<uint64_t>(*slot) < returns.size()) {
      const Track& target = *returns[static_cast<size_t>(*slot)];
      key = trackKey(target);
      name = routingTrackName(target);
    } else {
      key = "slot:" + send.ID;
      name = "Send " + send.ID;
    }
    resolved[key] = resolvedTrackSend{send, std::move(name)};
  }
  return resolved;
}

std::string trackDelayDisplay(std::string_view value, std::string_view sampleBased) {
  const auto number = parseFloat(value);
  const std::string text = number ? formatCompactNumber(*number) : std::string(value);
  return text + (routingBool(sampleBased) ? " samples" : " ms");
}

bool numericZero(std::string_view text) {
  const auto number = parseFloat(text);
  return number && *number == 0;
}

// Empty text reads as off, so callers that must tell unset from off test for empty first.
bool routingBool(std::string_view text) { return text == "true" || text == "1"; }

bool supportedPluginPresetSource(std::string_view source) {
  return source == "VstPluginInfo/VstPreset" || source == "Vst3PluginInfo/Vst3Preset";
}

std::optional<SemanticChange> summarizePluginPresetChange(const Device& before, const Device& after,
                                                          const Track& track) {
  // Trimming comes before the comparison: " A" and "A " are one preset, and a name of blanks
  // counts as none.
  const std::string_view oldPreset = base::trimSpace(before.PresetName);
  const std::string_view newPreset = base::trimSpace(after.PresetName);
  if (!externalDevice(before) || !externalDevice(after)) return std::nullopt;
  if (oldPreset.empty() || newPreset.empty() || oldPreset == newPreset) return std::nullopt;
  // The sources are equal once the first test passes, so checking one of them for support covers
  // both.
  if (before.PresetSource != after.PresetSource || !supportedPluginPresetSource(after.PresetSource)) {
    return std::nullopt;
  }
  SemanticChange c = baseTrackChange(kKindDevice, kActionChanged, track);
  c.sortBucket = kBucketSettings;
  setDeviceFields(c, after);
  c.Setting = kSettingPreset;
  // The record keeps the trimmed names unquoted; only the sentence quotes the new one.
  c.Before = oldPreset;
  c.After = newPreset;
  c.Text = c.DeviceName + " preset set to " + base::quote(newPreset) + " " + deviceChangedLocation(after, track) + ".";
  return c;
}

}  // namespace ableton
