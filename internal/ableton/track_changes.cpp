/*
 * Compares two versions of a set's tempo, key, devices and mixers and turns each difference into a
 * SemanticChange record whose Text is a finished sentence. semanticDeviceChanges drives the device
 * side: it pairs the devices of both versions, then gets line-up and state records from
 * deviceSemanticChange and value records from semanticParameterChanges. The mixer comparison runs
 * over a table of settings instead. A parameter or mixer setting stored in one version alone gives
 * no record.
 */
#include "internal/ableton/track_changes.h"

#include <map>
#include <optional>
#include <string>

#include "internal/ableton/device_keys.h"
#include "internal/ableton/device_matching.h"
#include "internal/ableton/device_names.h"
#include "internal/ableton/parameter_format.h"
#include "internal/ableton/record_builders.h"
#include "internal/ableton/routing_changes.h"
#include "internal/base/quote.h"

namespace ableton {

std::vector<SemanticChange> semanticTempoChanges(const Manifest& before, const Manifest& after) {
  // The stored texts are compared, not the numbers, so "120" against "120.000000" counts as a
  // change.
  if (before.Tempo.empty() || after.Tempo.empty() || before.Tempo == after.Tempo) return {};
  SemanticChange c = tempoChangeShape();
  c.Before = before.Tempo;
  c.After = after.Tempo;
  c.Text = "Tempo changed from " + before.Tempo + " BPM to " + after.Tempo + " BPM.";
  return {c};
}

SemanticChange projectKeyChange(const ProjectKey& before, const ProjectKey& after) {
  SemanticChange c = projectKeyChangeShape();
  c.Before = ProjectKeyDisplay(before);
  c.After = ProjectKeyDisplay(after);
  // When the display texts agree no branch runs: Text stays empty while Action keeps the value the
  // shape gave it, so a caller has to test Text, not Action.
  if (c.Before.empty() && !c.After.empty()) {
    c.Action = kActionAdded;
    c.Text = "Project key set to " + c.After + ".";
  } else if (!c.Before.empty() && c.After.empty()) {
    c.Action = kActionRemoved;
    c.Text = "Project key cleared from " + c.Before + ".";
  } else if (c.Before != c.After) {
    c.Text = "Project key changed from " + c.Before + " to " + c.After + ".";
  }
  return c;
}

SemanticChange trackSemanticChange(std::string_view action, const Track& track) {
  SemanticChange c = baseTrackChange(kKindTrack, action, track);
  c.WholeTrack = true;
  c.sortBucket = kBucketTrack;
  c.Text = titleWord(action) + " " + track.Type + " track " + base::quote(fallback(track.Name, "Untitled")) + ".";
  return c;
}

SemanticChange deviceSemanticChange(std::string_view action, std::string_view setting, const Track& track,
                                    const Device& device, const Device& old) {
  SemanticChange c = baseTrackChange(kKindDevice, action, track);
  // A changed device sorts with the settings; one added, removed or moved sorts with the line-up.
  c.sortBucket = action == kActionChanged ? kBucketSettings : kBucketDeviceLineup;
  const std::string name = deviceShownName(device);
  c.DeviceName = name;
  c.DeviceIndex = device.Index;
  c.DeviceRackPath = device.RackPath;
  c.Setting = setting;
  if (action == kActionAdded) {
    c.Text = "Added " + name + " " + deviceAddedLocation(device, track) + ".";
  } else if (action == kActionRemoved) {
    c.Text = "Removed " + name + " " + deviceRemovedLocation(device, track) + ".";
  } else if (action == kActionMoved) {
    // Positions are shown counted from one: a device going from index 1 to index 0 reads "from
    // position 2 to 1".
    c.Before = std::to_string(oneBased(old.Index));
    c.After = std::to_string(oneBased(device.Index));
    c.Text = "Moved " + name + " " + deviceChangedLocation(device, track) + " from position " + c.Before + " to " +
             c.After + ".";
  } else if (action == kActionChanged) {
    // For a state change the setting passed in is replaced by the one deviceStateSetting picks for
    // this device.
    c.Setting = deviceStateSetting(device);
    c.Text = name + " changed " + deviceChangedLocation(device, track) + ".";
  }
  return c;
}

namespace {

// Maps each parameter's key to its place in device.Parameters. The pointers are borrowed, so the
// device must outlive the map and keep its parameters unchanged. Parameters without a key are left
// out, and of two with the same key the later one wins. The ordered map also fixes the order of
// the records made from it.
std::map<std::string, const DeviceParameter*> parameterIndex(const Device& device) {
  std::map<std::string, const DeviceParameter*> index;
  for (const auto& parameter : device.Parameters) {
    std::string key = parameterKey(parameter);
    if (!key.empty()) index[std::move(key)] = &parameter;
  }
  return index;
}

}  // namespace

std::vector<SemanticChange> semanticParameterChanges(const Device& before, const Device& after, const Track& track) {
  std::vector<SemanticChange> changes;
  const auto oldParameters = parameterIndex(before);
  const auto newParameters = parameterIndex(after);
  const bool bothSidechains = before.Sidechain.has_value() && after.Sidechain.has_value();
  for (const auto& [key, parameter] : newParameters) {
    // With a sidechain in just one version the switch is still compared here.
    if (parameter->ID == "SideChain/OnOff" && bothSidechains) continue;  // the routing diff reports it
    auto found = oldParameters.find(key);
    // A parameter new to the device is no value change. One that only the old device has is not
    // looked at, since the loop runs over the new keys.
    if (found == oldParameters.end() || found->second->Value == parameter->Value) continue;
    SemanticChange c = baseTrackChange(kKindParameter, kActionChanged, track);
    c.sortBucket = kBucketSettings;
    c.DeviceName = deviceShownName(after);
    c.DeviceIndex = after.Index;
    c.DeviceRackPath = after.RackPath;
    c.ParameterName = parameterDisplayLabel(*parameter, after);
    c.Before = formatParameterValue(*found->second, found->second->Value, after);
    c.After = formatParameterValue(*parameter, parameter->Value, after);
    c.Text = "Changed " + c.DeviceName + " parameter " + base::quote(c.ParameterName) + " " +
             deviceChangedLocation(after, track) + " from " + c.Before + " to " + c.After + ".";
    changes.push_back(std::move(c));
  }
  return changes;
}

std::vector<SemanticChange> semanticDeviceChanges(const Track& before, const Track& after) {
  std::vector<SemanticChange> changes;
  const auto oldDevices = producerVisibleDevices(before.Devices);
  const auto newDevices = producerVisibleDevices(after.Devices);
  const deviceMatchResult pairs = matchTrackDevices(oldDevices, newDevices);
  // Holds pointers into pairs.matches, so pairs must stay alive and unmodified while the loop
  // below uses them.
  std::map<int64_t, const deviceMatch*> pairByNewIndex;
  for (const auto& match : pairs.matches) pairByNewIndex[match.after.Index] = &match;
  // Fills the old-device argument for added and removed records, which don't read it.
  const Device none;
  for (const auto& device : sortedDevices(newDevices)) {
    auto found = pairByNewIndex.find(device.Index);
    if (found == pairByNewIndex.end()) {
      changes.push_back(deviceSemanticChange(kActionAdded, "", after, device, none));
      continue;
    }
    const deviceMatch& match = *found->second;
    const Device& old = match.before;
    // A differing index alone is no move: inserting a device at the front shifts an untouched one
    // from 0 to 1. shouldReportDeviceMove sees all the matches and tells the two apart.
    if (old.Index != device.Index && shouldReportDeviceMove(pairs.matches, match)) {
      changes.push_back(deviceSemanticChange(kActionMoved, "", after, device, old));
    }
    // A reported move doesn't end the work on the pair; the same device can give parameter and
    // preset records as well.
    auto parameters = semanticParameterChanges(old, device, after);
    // Noted before the records are moved out, because the state check below depends on it.
    const bool anyParameter = !parameters.empty();
    for (auto& c : parameters) changes.push_back(std::move(c));
    auto preset = summarizePluginPresetChange(old, device, after);
    if (preset) {
      // The general state record is the last resort: a preset record replaces it, and so does any
      // parameter record, as both already say more precisely what changed.
      changes.push_back(std::move(*preset));
    } else if (!anyParameter && shouldReportDeviceStateChange(old, device)) {
      changes.push_back(deviceSemanticChange(kActionChanged, kSettingState, after, device, old));
    }
  }
  // Removed devices have no place in the new line-up, so they follow at the end and are described
  // on the old track.
  for (const auto& device : sortedDevices(pairs.removed)) {
    changes.push_back(deviceSemanticChange(kActionRemoved, "", before, device, none));
  }
  return changes;
}

bool trackHasMixerData(const Track& track) {
  if (!track.Mixer) return false;
  const TrackMixer& m = *track.Mixer;
  // Tests whether a value is stored, not what it is: a pan of "0" counts as data. A mixer with
  // none of the six values counts as no mixer.
  return m.Volume || m.Pan || m.SplitStereoPanL || m.SplitStereoPanR || m.Speaker || m.CrossFadeState;
}

std::vector<SemanticChange> semanticTrackMixerChanges(const Track& before, const Track& after) {
  std::vector<SemanticChange> changes;
  // If either version lacks mixer data there is nothing to compare, and no setting is reported as
  // new or gone.
  if (!trackHasMixerData(before) || !trackHasMixerData(after)) return changes;
  using Formatter = std::string (*)(std::string_view);
  struct Row {
    const char* setting;
    const char* label;
    // A pointer to member lets one loop read the same setting from both versions; a new setting
    // needs just a new row.
    std::optional<std::string> TrackMixer::*value;
    Formatter format;
  };
  static const Row rows[] = {
      {kSettingVolume, "volume", &TrackMixer::Volume, formatTrackVolume},
      {kSettingPan, "pan", &TrackMixer::Pan, formatTrackPan},
      {kSettingSplitStereoPanLeft, "left split pan", &TrackMixer::SplitStereoPanL, formatTrackPan},
      {kSettingSplitStereoPanRight, "right split pan", &TrackMixer::SplitStereoPanR, formatTrackPan},
      {kSettingSpeaker, "track activator", &TrackMixer::Speaker, formatTrackSpeaker},
      {kSettingCrossfadeState, "crossfader assignment", &TrackMixer::CrossFadeState, formatTrackCrossFadeState},
  };
  for (const auto& row : rows) {
    const auto& old = (*before.Mixer).*row.value;
    const auto& now = (*after.Mixer).*row.value;
    // A setting stored on one side only has no value to name in "from ... to ...", so it is passed
    // over.
    if (!old || !now) continue;
    // The formatted texts are compared, so two spellings of one value agree: an activator of
    // "true" and one of "1" give no record.
    const std::string b = row.format(*old);
    const std::string a = row.format(*now);
    if (b == a) continue;
    SemanticChange c = baseTrackChange(kKindTrackMixer, kActionChanged, after);
    c.sortBucket = kBucketSettings;
    c.Setting = row.setting;
    c.ParameterName = row.label;
    c.Before = b;
    c.After = a;
    c.Text = "Changed " + std::string(row.label) + " on " + trackDescription(after) + " from " + b + " to " + a + ".";
    changes.push_back(std::move(c));
  }
  return changes;
}

bool manifestSupportsDeviceDiffs(const Manifest& set) {
  // From parser version 2 on the version alone decides, so a set without devices can still be
  // compared. Below it, one track with a device is proof enough that devices were read.
  if (set.ParserVersion >= 2) return true;
  for (const auto& track : set.Tracks) {
    if (!track.Devices.empty()) return true;
  }
  return false;
}

bool manifestSupportsTrackMixerDiffs(const Manifest& set) {
  // The same rule as for devices, with parser version 10 as the limit and stored mixer values as
  // the proof.
  if (set.ParserVersion >= 10) return true;
  for (const auto& track : set.Tracks) {
    if (trackHasMixerData(track)) return true;
  }
  return false;
}

}  // namespace ableton
