// Which track and which device of a new version of a set is the same as one of the old
// version. Ids of tracks and devices are not reliable in every set (missing, blank or "0"), and
// users reorder, rename and nest devices, so devices are paired in four passes of falling
// strictness: by reliable id, by opaque state, by identity (class, type, names, plug-in id),
// and finally by order among devices of equal identity. Every pass keys devices by their
// container first, so a device dragged into or out of a rack is removed and added, never paired.
//
// Also here: when a paired device counts as moved, when a change of its opaque state is worth a
// sentence, hiding the product's own plug-in, and the location phrases of device sentences.
// All functions are pure.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ableton/model.h"

namespace ableton {

// Identity text of a track across versions: "main" for the main track, else "audio:12" (type
// and id), or, without id, type, index and name ("midi:3:Lead"). Stored in change records as
// TrackKey.
std::string trackKey(const Track& track);

// The match keys of the first four passes; the empty text means the device takes no part in that
// pass. Keys are compared, never stored or shown.
std::string deviceReliableMatchKey(const Device& device);
std::string deviceStateMatchKey(const Device& device);
std::string deviceIdentityMatchKey(const Device& device);
std::string deviceOrderedMatchKey(const Device& device);
using DeviceKeyFunction = std::string (*)(const Device&);
// The identity key without the plug-in id (empty for an unnamed or bare "Plug-in" device).
std::string deviceIdentityWithoutPluginIDMatchKey(const Device& device);

// One device seen in both versions.
struct deviceMatch {
  Device before;
  Device after;
};

// The pairs of one track (in the order the passes made them) and the old devices that found no
// partner (in old list order). New devices without partner are those whose Index is the new
// Index of no pair.
struct deviceMatchResult {
  std::vector<deviceMatch> matches;
  std::vector<Device> removed;
};

// Key -> positions (list order) of the devices not used yet, one table per version. The used
// flags are first sized to their lists (a device without a flag is unused).
using DeviceBuckets = std::map<std::string, std::vector<size_t>>;
std::pair<DeviceBuckets, DeviceBuckets> bucketDevicesByKey(const std::vector<Device>& before,
                                                           const std::vector<Device>& after,
                                                           std::vector<bool>& usedBefore, std::vector<bool>& usedAfter,
                                                           DeviceKeyFunction key);

// A key with exactly one unused device on each side makes a pair.
std::vector<deviceMatch> matchUniqueDevicesByKey(const std::vector<Device>& before, const std::vector<Device>& after,
                                                 std::vector<bool>& usedBefore, std::vector<bool>& usedAfter,
                                                 DeviceKeyFunction key);
// Devices of one key are paired first with first, by Index order; extras stay unpaired.
std::vector<deviceMatch> matchOrderedDevicesByKey(const std::vector<Device>& before, const std::vector<Device>& after,
                                                  std::vector<bool>& usedBefore, std::vector<bool>& usedAfter,
                                                  DeviceKeyFunction key);

// The last pass: one version of a set may leave the plug-in id ("BranchDeviceId") blank where
// another wrote it, and a blank id identifies nothing, so devices still unpaired whose identity
// differs only in that id are paired in Index order: a blank id on one side with a set id on the
// other, never two set ids that differ.
std::vector<deviceMatch> matchDevicesAcrossBlankPluginIDs(const std::vector<Device>& before,
                                                          const std::vector<Device>& after,
                                                          std::vector<bool>& usedBefore, std::vector<bool>& usedAfter);

// Pairs the devices of one track; both lists already filtered by producerVisibleDevices.
deviceMatchResult matchTrackDevices(const std::vector<Device>& before, const std::vector<Device>& after);

// Whether the device of one pair changed its order relative to another paired device of the
// same container. Inserting or removing a device therefore moves nothing; a swap moves both.
bool shouldReportDeviceMove(const std::vector<deviceMatch>& matches, const deviceMatch& match);

// Whether a change of the device's opaque state is reported. Plug-ins rewrite their state on
// every save, so for them it counts only when no parameter can be compared instead, and never
// for instruments, whose state is the sound itself.
bool shouldReportDeviceStateChange(const Device& before, const Device& after);
bool hasComparableExternalPluginParameters(const Device& before, const Device& after);
bool externalPluginParameterComparable(const DeviceParameter& parameter);
// "state", "plug-in state" or "sound design state".
std::string deviceStatePhrase(const Device& device);
// "state", "plugin-state" or "sound-design-state".
std::string deviceStateSetting(const Device& device);

// A plug-in rather than one of the DAW's own devices (type neither empty nor "ableton").
bool externalDevice(const Device& device);

// The product's own plug-in, which changes on every save and is hidden from every comparison.
// Renamed by the user, it is an ordinary plug-in again.
bool pelmoPluginDevice(const Device& device);
std::vector<Device> producerVisibleDevices(const std::vector<Device>& devices);

// A plug-in known only by the generic name "Plug-in".
bool genericPluginDevice(const Device& device);

// "Rack > Chain" ("rack" when no entry is left after trimming).
std::string rackPathPhrase(const std::vector<std::string>& rackPath);
// "audio track \"Bass\"" (type, " track ", quoted name or "Untitled").
std::string trackDescription(const Track& track);
// "to Rack > Chain on audio track \"Bass\"" / "to audio track \"Bass\"".
std::string deviceAddedLocation(const Device& device, const Track& track);
// "from ..." in the same two forms.
std::string deviceRemovedLocation(const Device& device, const Track& track);
// "inside Rack on ..." / "on ...".
std::string deviceChangedLocation(const Device& device, const Track& track);

}  // namespace ableton
