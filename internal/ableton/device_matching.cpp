/*
 * Pairs the devices of one track between two versions of a set, then judges which differences
 * deserve a report and words where they happened. The matching passes share two flag lists, one
 * flag per list position: a device paired by one pass is skipped by the later ones, so the order
 * of the passes decides the result. Each pass buckets the unused devices by a text key and pairs
 * positions that fall under equal keys. The resulting pairs are what the move test compares with
 * each other, while the state test looks at the two sides of a single pair.
 */
#include "internal/ableton/device_matching.h"

#include <algorithm>
#include <set>

#include "internal/ableton/device_keys.h"
#include "internal/ableton/device_names.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"

namespace ableton {

namespace {

// A NUL between parts keeps field borders visible: "ab" + "c" and "a" + "bc" would otherwise give
// the same key and pair unrelated devices.
constexpr char kKeySeparator = '\0';

std::string trimmed(std::string_view text) { return std::string(base::trimSpace(text)); }

// The flag is used instead of key.empty() so that an empty first part still gets its separator:
// {"", "x"} becomes NUL + "x", not "x". Empty parts therefore keep their place, and a missing name
// cannot shift the next field into its slot.
std::string joinKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  bool first = true;
  for (auto part : parts) {
    if (!first) key += kKeySeparator;
    key.append(part);
    first = false;
  }
  return key;
}

}  // namespace

std::string trackKey(const Track& track) {
  // A set has one main track and the DAW gives it no id; its position moves whenever a track
  // is added or removed, and Live 12 renamed it from "Master" to "Main": its kind names it.
  if (track.Type == "main") return "main";
  // The id alone is enough here, so renaming or moving a track that has one keeps its key. Without
  // an id, a change of either index or name gives a new key.
  if (!track.ID.empty()) return track.Type + ":" + track.ID;
  return track.Type + ":" + std::to_string(track.Index) + ":" + track.Name;
}

std::string deviceReliableMatchKey(const Device& device) {
  if (!reliableDeviceID(device.ID)) return "";
  // The class is part of the key, so an id that turns up on a device of another class does not
  // pair the two. Trimming makes " 7" and "7" the same id.
  return joinKey({deviceContainerKey(device), device.Class, trimmed(device.ID)});
}

std::string deviceStateMatchKey(const Device& device) {
  const std::string stateHash = trimmed(device.StateHash);
  const std::string pluginID = trimmed(device.PluginID);
  // Either value is enough to take part, but both go into the key: equal hashes with different
  // plug-in ids do not meet in this pass.
  if (stateHash.empty() && pluginID.empty()) return "";
  return joinKey({deviceContainerKey(device), device.Class, device.Type, deviceName(device), pluginID, stateHash});
}

std::string deviceIdentityMatchKey(const Device& device) {
  const std::string name = deviceName(device);
  const std::string pluginID = trimmed(device.PluginID);
  // Class and type alone would lump together whatever shares them, so a name or a plug-in id is
  // required. The state hash is left out on purpose of the key, which lets a plug-in whose state
  // was rewritten still pair here.
  if (name.empty() && pluginID.empty()) return "";
  return joinKey({deviceContainerKey(device), device.Class, device.Type, name, trimmed(device.UserName),
                  trimmed(device.Manufacturer), pluginID});
}

std::string deviceOrderedMatchKey(const Device& device) {
  // A bare "Plug-in" without state or id says nothing about which plug-in it is; pairing such
  // devices by order would pair unrelated plug-ins.
  if (genericPluginDevice(device) && trimmed(device.StateHash).empty() && trimmed(device.PluginID).empty()) {
    return "";
  }
  // The hash only admits a bare "Plug-in" to this pass; it is not part of the returned key.
  return deviceIdentityMatchKey(device);
}

std::string deviceIdentityWithoutPluginIDMatchKey(const Device& device) {
  // A bare "Plug-in" says nothing about which plug-in it is (see deviceOrderedMatchKey).
  const std::string name = deviceName(device);
  // Stricter than deviceOrderedMatchKey: even a state hash does not admit a bare "Plug-in". The
  // name is required because, with the plug-in id left out, it is the main thing that tells
  // devices apart.
  if (name.empty() || genericPluginDevice(device)) return "";
  return joinKey({deviceContainerKey(device), device.Class, device.Type, name, trimmed(device.UserName),
                  trimmed(device.Manufacturer)});
}

namespace {

// Pairs the devices at olds with those at news first with first, each side in Index order (equal
// Indexes keep their list order); extras stay unpaired. Both lists are sorted in place.
void pairInIndexOrder(const std::vector<Device>& before, const std::vector<Device>& after, std::vector<size_t>& olds,
                      std::vector<size_t>& news, std::vector<bool>& usedBefore, std::vector<bool>& usedAfter,
                      std::vector<deviceMatch>& matches) {
  // olds and news hold positions in the device lists, not Index values, so the comparison has to
  // look up each device. Old Indexes 6, 1, 4 and new Indexes 3, 0 pair as 1 with 0 and 4 with 3;
  // the device at 6 stays unused for a later pass or for the removed list.
  std::stable_sort(olds.begin(), olds.end(), [&](size_t a, size_t b) { return before[a].Index < before[b].Index; });
  std::stable_sort(news.begin(), news.end(), [&](size_t a, size_t b) { return after[a].Index < after[b].Index; });
  const size_t pairs = std::min(olds.size(), news.size());
  for (size_t i = 0; i < pairs; ++i) {
    usedBefore[olds[i]] = true;
    usedAfter[news[i]] = true;
    matches.push_back(deviceMatch{before[olds[i]], after[news[i]]});
  }
}

}  // namespace

std::pair<DeviceBuckets, DeviceBuckets> bucketDevicesByKey(const std::vector<Device>& before,
                                                           const std::vector<Device>& after,
                                                           std::vector<bool>& usedBefore, std::vector<bool>& usedAfter,
                                                           DeviceKeyFunction key) {
  // resize keeps the flags already set and only adds false ones, so marks from earlier passes
  // survive, and a caller may start with empty lists. The lookup used[i] relies on this.
  usedBefore.resize(before.size(), false);
  usedAfter.resize(after.size(), false);
  auto bucket = [key](const std::vector<Device>& devices, const std::vector<bool>& used) {
    DeviceBuckets table;
    for (size_t i = 0; i < devices.size(); ++i) {
      if (used[i]) continue;
      std::string k = key(devices[i]);
      // An empty key must not become a bucket, or all devices without identity would count as
      // equal to each other.
      if (k.empty()) continue;
      table[std::move(k)].push_back(i);
    }
    return table;
  };
  return {bucket(before, usedBefore), bucket(after, usedAfter)};
}

std::vector<deviceMatch> matchUniqueDevicesByKey(const std::vector<Device>& before, const std::vector<Device>& after,
                                                 std::vector<bool>& usedBefore, std::vector<bool>& usedAfter,
                                                 DeviceKeyFunction key) {
  auto [oldTable, newTable] = bucketDevicesByKey(before, after, usedBefore, usedAfter, key);
  std::vector<deviceMatch> matches;
  for (const auto& [k, oldPositions] : oldTable) {  // ascending byte order
    auto found = newTable.find(k);
    // Two old devices against one new one is ambiguous, so nothing is marked and the whole group
    // is left to later passes. Marking flags during this loop cannot upset it: the tables are
    // already built, and a position sits in just one bucket of its table.
    if (found == newTable.end() || oldPositions.size() != 1 || found->second.size() != 1) continue;
    const size_t o = oldPositions[0];
    const size_t n = found->second[0];
    usedBefore[o] = true;
    usedAfter[n] = true;
    matches.push_back(deviceMatch{before[o], after[n]});
  }
  return matches;
}

std::vector<deviceMatch> matchOrderedDevicesByKey(const std::vector<Device>& before, const std::vector<Device>& after,
                                                  std::vector<bool>& usedBefore, std::vector<bool>& usedAfter,
                                                  DeviceKeyFunction key) {
  auto [oldTable, newTable] = bucketDevicesByKey(before, after, usedBefore, usedAfter, key);
  std::vector<deviceMatch> matches;
  for (auto& [k, oldPositions] : oldTable) {
    auto found = newTable.find(k);
    if (found == newTable.end()) continue;
    pairInIndexOrder(before, after, oldPositions, found->second, usedBefore, usedAfter, matches);
  }
  return matches;
}

std::vector<deviceMatch> matchDevicesAcrossBlankPluginIDs(const std::vector<Device>& before,
                                                          const std::vector<Device>& after,
                                                          std::vector<bool>& usedBefore, std::vector<bool>& usedAfter) {
  auto [oldTable, newTable] =
      bucketDevicesByKey(before, after, usedBefore, usedAfter, deviceIdentityWithoutPluginIDMatchKey);
  // Trimmed in the same way as in the match keys, so an id of spaces counts as blank here too.
  const auto blank = [](const Device& device) { return base::trimSpace(device.PluginID).empty(); };
  std::vector<deviceMatch> matches;
  for (auto& [k, oldPositions] : oldTable) {  // ascending byte order
    auto found = newTable.find(k);
    if (found == newTable.end()) continue;
    // Pairs only a blank id on one side with an id on the other, in Index order: two ids that
    // are both set and differ name different devices.
    for (const bool oldBlank : {true, false}) {
      std::vector<size_t> olds, news;
      for (size_t o : oldPositions) {
        if (blank(before[o]) == oldBlank) olds.push_back(o);
      }
      for (size_t n : found->second) {
        if (blank(after[n]) != oldBlank) news.push_back(n);
      }
      pairInIndexOrder(before, after, olds, news, usedBefore, usedAfter, matches);
    }
  }
  return matches;
}

deviceMatchResult matchTrackDevices(const std::vector<Device>& before, const std::vector<Device>& after) {
  std::vector<bool> usedBefore(before.size(), false);
  std::vector<bool> usedAfter(after.size(), false);
  deviceMatchResult result;
  auto append = [&result](std::vector<deviceMatch> pairs) {
    for (auto& pair : pairs) result.matches.push_back(std::move(pair));
  };
  append(matchUniqueDevicesByKey(before, after, usedBefore, usedAfter, deviceReliableMatchKey));
  append(matchUniqueDevicesByKey(before, after, usedBefore, usedAfter, deviceStateMatchKey));
  // A lone bare "Plug-in" on each side still pairs in this pass. With two on each side the key is
  // not unique, and if they have neither state nor id, the two passes below give them an empty
  // key.
  append(matchUniqueDevicesByKey(before, after, usedBefore, usedAfter, deviceIdentityMatchKey));
  append(matchOrderedDevicesByKey(before, after, usedBefore, usedAfter, deviceOrderedMatchKey));
  append(matchDevicesAcrossBlankPluginIDs(before, after, usedBefore, usedAfter));
  // Must come after the last pass, since only then does a clear flag mean that no partner was
  // found.
  for (size_t i = 0; i < before.size(); ++i) {
    if (!usedBefore[i]) result.removed.push_back(before[i]);
  }
  return result;
}

bool shouldReportDeviceMove(const std::vector<deviceMatch>& matches, const deviceMatch& match) {
  const int64_t oldIndex = match.before.Index;
  const int64_t newIndex = match.after.Index;
  const std::string oldContainer = deviceContainerKey(match.before);
  const std::string newContainer = deviceContainerKey(match.after);
  for (const auto& other : matches) {
    // The pair is recognised by its two Indexes, not by address, so a copy of it may be passed as
    // match.
    if (other.before.Index == oldIndex && other.after.Index == newIndex) continue;  // the pair itself
    // The order test is cheap and usually agrees; build container keys only when it does not.
    if ((other.before.Index > oldIndex) == (other.after.Index > newIndex)) continue;
    // Reached only when the two pairs swapped order. Old containers are compared with old and new
    // with new, because Indexes of devices in different chains say nothing about a move.
    if (deviceContainerKey(other.before) == oldContainer && deviceContainerKey(other.after) == newContainer) {
      return true;
    }
  }
  return false;
}

bool externalDevice(const Device& device) { return !device.Type.empty() && device.Type != "ableton"; }

bool externalPluginParameterComparable(const DeviceParameter& parameter) {
  return parameter.Kind != "manual" && !parameterKey(parameter).empty();
}

bool hasComparableExternalPluginParameters(const Device& before, const Device& after) {
  // Keys of the old side are collected once, then one hit on the new side settles the answer; the
  // values of the parameters play no part.
  std::set<std::string> keys;
  for (const auto& parameter : before.Parameters) {
    if (externalPluginParameterComparable(parameter)) keys.insert(parameterKey(parameter));
  }
  for (const auto& parameter : after.Parameters) {
    if (externalPluginParameterComparable(parameter) && keys.count(parameterKey(parameter)) > 0) return true;
  }
  return false;
}

bool shouldReportDeviceStateChange(const Device& before, const Device& after) {
  // An empty hash means the state is unknown on that side, which is no evidence of a change.
  if (before.StateHash.empty() || after.StateHash.empty() || before.StateHash == after.StateHash) return false;
  if (!externalDevice(after)) return true;
  const std::string phrase = deviceStatePhrase(after);
  // This decision hangs on the exact wording returned by deviceStatePhrase: rewording that phrase
  // without this line would make instruments report their state changes.
  if (phrase == "sound design state") return false;
  return !hasComparableExternalPluginParameters(before, after);
}

namespace {

bool soundDesignDevice(const Device& device) {
  // The colons on both sides make this match a whole segment of the id, as in
  // "device:vst3:instr:1". The name test catches devices whose id does not say so or is blank,
  // wherever the word stands in the name.
  return base::toLower(device.PluginID).find(":instr:") != std::string::npos ||
         base::toLower(deviceName(device)).find("serum") != std::string::npos;
}

}  // namespace

std::string deviceStatePhrase(const Device& device) {
  if (!externalDevice(device)) return "state";
  return soundDesignDevice(device) ? "sound design state" : "plug-in state";
}

std::string deviceStateSetting(const Device& device) {
  if (!externalDevice(device)) return "state";
  // Branches exactly as deviceStatePhrase does; keep the two in step so that a sentence and its
  // setting name describe the same kind of state.
  return soundDesignDevice(device) ? "sound-design-state" : "plugin-state";
}

bool pelmoPluginDevice(const Device& device) {
  // All four conditions must hold. Name and id are compared whole, ignoring case and outer spaces,
  // so a name with extra words does not match.
  return device.Class == "PluginDevice" && device.Type == "vst3" &&
         base::equalFold(base::trimSpace(deviceName(device)), "Pelmo") &&
         base::equalFold(base::trimSpace(device.PluginID), "device:vst3:audiofx:abcdef01-9182-faeb-4376-6c6e43765031");
}

std::vector<Device> producerVisibleDevices(const std::vector<Device>& devices) {
  std::vector<Device> visible;
  visible.reserve(devices.size());
  for (const auto& device : devices) {
    // The remaining devices keep their order and their original Index, so gaps appear where a
    // device was dropped; nothing may assume that Index equals list position afterwards.
    if (!pelmoPluginDevice(device)) visible.push_back(device);
  }
  return visible;
}

bool genericPluginDevice(const Device& device) {
  return device.Class == "PluginDevice" && base::equalFold(base::trimSpace(deviceName(device)), "Plug-in");
}

std::string rackPathPhrase(const std::vector<std::string>& rackPath) {
  std::string phrase;
  for (const auto& entry : rackPath) {
    const auto word = base::trimSpace(entry);
    if (word.empty()) continue;
    // Tests the phrase rather than the loop position, so skipped blank entries leave no stray
    // separator: {" ", "A", "", "B"} gives "A > B".
    if (!phrase.empty()) phrase += " > ";
    phrase.append(word);
  }
  return phrase.empty() ? "rack" : phrase;
}

std::string trackDescription(const Track& track) {
  return track.Type + " track " + base::quote(track.Name.empty() ? std::string_view("Untitled") : track.Name);
}

namespace {

std::string location(std::string_view withRack, std::string_view withoutRack, const Device& device,
                     const Track& track) {
  // Decided by whether a path exists, not by its text: a path of one blank entry still counts as
  // nested and reads "rack on ...".
  if (device.RackPath.empty()) return std::string(withoutRack) + trackDescription(track);
  return std::string(withRack) + rackPathPhrase(device.RackPath) + " on " + trackDescription(track);
}

}  // namespace

std::string deviceAddedLocation(const Device& device, const Track& track) {
  return location("to ", "to ", device, track);
}

std::string deviceRemovedLocation(const Device& device, const Track& track) {
  return location("from ", "from ", device, track);
}

std::string deviceChangedLocation(const Device& device, const Track& track) {
  // The only one of the three whose preposition depends on nesting, hence the two prefix arguments
  // of location.
  return location("inside ", "on ", device, track);
}

}  // namespace ableton
