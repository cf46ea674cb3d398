/*
 * Checks device pairing, move detection, state reporting and phrases on small hand-built devices,
 * mostly through tables of named cases. The builders fill in only the fields a case needs, and
 * Index serves as the handle by which an expected device is recognised. Pairing cases run all
 * passes through matchTrackDevices, so an expectation can depend on which pass claims a device
 * first. The other tests call the key, move, state and wording functions directly.
 */
#include "internal/ableton/device_matching.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ableton::device_matching_test {
namespace {

Device device(int64_t index, std::string cls, std::string id = "", std::string name = "") {
  Device d;
  d.Index = index;
  d.Class = std::move(cls);
  d.ID = std::move(id);
  d.Name = std::move(name);
  // Makes the device one of the DAW's own by default, so externalDevice is false unless a test
  // changes the type.
  d.Type = "ableton";
  return d;
}

Device plugin(int64_t index, std::string name, std::string pluginID = "", std::string stateHash = "") {
  // The ID stays empty, which keeps plug-ins out of the reliable-id pass; their cases exercise the
  // state, identity and later passes. The type is then replaced so that the device counts as
  // external.
  Device d = device(index, "PluginDevice", "", std::move(name));
  d.Type = "vst3";
  d.PluginID = std::move(pluginID);
  d.StateHash = std::move(stateHash);
  return d;
}

// Works on its own copy, so the same base device can be used both nested and at top level.
Device inRack(Device d, std::vector<std::string> rackPath) {
  d.RackPath = std::move(rackPath);
  return d;
}

Track track(int64_t index, std::string id, std::string type, std::string name) {
  Track t;
  t.Index = index;
  t.ID = std::move(id);
  t.Type = std::move(type);
  t.Name = std::move(name);
  return t;
}

// Pairs as "oldIndex->newIndex", sorted, and the removed old indexes.
struct Pairing {
  std::vector<std::string> pairs;
  std::vector<int64_t> removed;
};
Pairing pairing(const std::vector<Device>& before, const std::vector<Device>& after) {
  const auto result = matchTrackDevices(before, after);
  Pairing p;
  for (const auto& m : result.matches) {
    // Sorting hides the order in which passes and keys yield pairs. It is text order, so "10->0"
    // would come before "2->0" in an expected list.
    p.pairs.push_back(std::to_string(m.before.Index) + "->" + std::to_string(m.after.Index));
  }
  std::sort(p.pairs.begin(), p.pairs.end());
  // Not sorted: the expected indexes must follow the order of the old device list.
  for (const auto& d : result.removed) p.removed.push_back(d.Index);
  return p;
}

TEST(DeviceMatching, TrackKeys) {
  EXPECT_EQ(trackKey(track(2, "12", "audio", "Bass")), "audio:12");
  EXPECT_EQ(trackKey(track(3, "", "midi", "Lead")), "midi:3:Lead");
  EXPECT_EQ(trackKey(track(3, "", "midi", "Lead 2")), "midi:3:Lead 2");  // renaming changes the key
  // With neither id nor name the trailing colon remains, since the name part is simply empty.
  EXPECT_EQ(trackKey(track(0, "", "return", "")), "return:0:");
  // One main track per set, whatever its place, name or id.
  EXPECT_EQ(trackKey(track(2, "", "main", "Main")), "main");
  EXPECT_EQ(trackKey(track(5, "", "main", "Master")), "main");
  EXPECT_EQ(trackKey(track(5, "7", "main", "Main")), "main");
}

TEST(DeviceMatching, Pairing) {
  struct Case {
    const char* name;
    std::vector<Device> before;
    std::vector<Device> after;
    std::vector<std::string> pairs;
    std::vector<int64_t> removed;
  };
  // In the case of the same identity twice, the new list 5, 1 is sorted to 1, 5 before pairing,
  // hence 0->1 and 3->5. Telling equal plug-ins apart by state depends on pass order: without the
  // state pass, pairing by order would give 0->0 and 1->1. The two bare "Plug-in" devices share
  // one identity key, so they are not unique, and the later passes give them an empty key; both
  // old ones end up removed.
  const Case cases[] = {
      {"reliable ids pair across renames and reorders",
       {device(0, "Reverb", "7", "Hall"), device(1, "Delay", "8")},
       {device(0, "Delay", "8"), device(1, "Reverb", "7", "Plate")},
       {"0->1", "1->0"},
       {}},
      {"unreliable ids (empty, blank, 0, padded 0) fall back to identity",
       {device(0, "Reverb", " 0 "), device(1, "Delay", "0"), device(2, "Chorus", " ")},
       {device(3, "Reverb", "0"), device(4, "Delay", ""), device(5, "Chorus", "")},
       {"0->3", "1->4", "2->5"},
       {}},
      {"same identity twice: ordered pass pairs first with first",
       {device(0, "Eq8"), device(3, "Eq8")},
       {device(5, "Eq8"), device(1, "Eq8")},
       {"0->1", "3->5"},
       {}},
      {"three before, two after: the last by index is removed",
       {device(4, "Eq8"), device(0, "Eq8"), device(2, "Eq8")},
       {device(1, "Eq8"), device(0, "Eq8")},
       {"0->0", "2->1"},
       {4}},
      {"equal plug-ins are told apart by their state",
       {plugin(0, "Comp", "", "sha256:aa"), plugin(1, "Comp", "", "sha256:bb")},
       {plugin(0, "Comp", "", "sha256:bb"), plugin(1, "Comp", "", "sha256:aa")},
       {"0->1", "1->0"},
       {}},
      {"plug-in id and name pair across state changes",
       {plugin(0, "Synth", "device:vst3:instr:1", "sha256:aa")},
       {plugin(2, "Synth", "device:vst3:instr:1", "sha256:bb")},
       {"0->2"},
       {}},
      {"generic plug-ins without state or id: unique identity pairs",
       {plugin(0, "Plug-in")},
       {plugin(1, "Plug-in")},
       {"0->1"},
       {}},
      {"generic plug-ins without state or id are never paired by order",
       {plugin(0, "Plug-in"), plugin(1, "Plug-in")},
       {plugin(0, "Plug-in"), plugin(1, "Plug-in")},
       {},
       {0, 1}},
      {"a device dragged into a rack is removed and added",
       {device(0, "Reverb", "7")},
       {inRack(device(1, "Reverb", "7"), {"FX Rack", "Chain"})},
       {},
       {0}},
      {"devices in the same chain pair",
       {inRack(device(2, "Reverb"), {"FX Rack", "Chain"})},
       {inRack(device(3, "Reverb"), {" FX Rack", "Chain "})},
       {"2->3"},
       {}},
      {"empty lists", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto got = pairing(c.before, c.after);
    // The case name is printed on failure, because the line number is the same for the whole
    // table.
    EXPECT_EQ(got.pairs, c.pairs) << c.name;
    EXPECT_EQ(got.removed, c.removed) << c.name;
  }
}

TEST(DeviceMatching, StatePassNeedsEqualNames) {
  // The state key includes the device name, so a renamed plug-in with the same state but no
  // plug-in id is paired only when its identity also matches; here it does not.
  const auto got = pairing({plugin(0, "Old name", "", "sha256:aa")}, {plugin(0, "New name", "", "sha256:aa")});
  // The name is part of each key that could apply, and plugin() leaves the device ID empty, so no
  // pass can join the two.
  EXPECT_TRUE(got.pairs.empty());
}

TEST(DeviceMatching, MatchKeysAreEmptyWithoutIdentity) {
  // An id of "0" is treated as unreliable, and this device has neither hash nor plug-in id, so the
  // first two keys must be empty.
  Device d = device(0, "Eq8", "0");
  EXPECT_EQ(deviceReliableMatchKey(d), "");
  EXPECT_EQ(deviceStateMatchKey(d), "");
  // The device has no Name, yet its identity key is expected to be filled: its class has to serve
  // as the name. That is why the next device has its class cleared as well.
  EXPECT_NE(deviceIdentityMatchKey(d), "");
  Device none;
  none.Class = "";
  EXPECT_EQ(deviceIdentityMatchKey(none), "");
  EXPECT_EQ(deviceOrderedMatchKey(plugin(0, "Plug-in")), "");
  // A state hash is enough to let a bare "Plug-in" take part in pairing by order.
  EXPECT_NE(deviceOrderedMatchKey(plugin(0, "Plug-in", "", "sha256:aa")), "");
}

// Which devices of a track count as moved, given (old index, new index) pairs in one chain.
std::vector<int64_t> moved(const std::vector<std::pair<int64_t, int64_t>>& indexes) {
  std::vector<deviceMatch> matches;
  // All devices share one class and have no rack path, so they sit in the same container and only
  // their Indexes decide.
  for (auto [o, n] : indexes) matches.push_back({device(o, "Eq8"), device(n, "Eq8")});
  std::vector<int64_t> result;
  for (const auto& m : matches) {
    // Collects new Indexes in the order of the given pairs, which is why an expected list such as
    // {2, 0, 1} is not ascending.
    if (shouldReportDeviceMove(matches, m)) result.push_back(m.after.Index);
  }
  return result;
}

TEST(DeviceMatching, MoveTest) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> pairs;
    std::vector<int64_t> moved;
  };
  // Dragging the first of three to the end reports all three: 0->2 crosses both 1->0 and 2->1, and
  // each of those crosses it in turn, although the two keep their order between themselves. An
  // insertion such as 0->0 and 1->2 shifts an Index without crossing anything, so nothing is
  // reported.
  const Case cases[] = {
      {"swap of two", {{0, 1}, {1, 0}}, {1, 0}},
      {"insert between two", {{0, 0}, {1, 2}}, {}},
      {"removal before two", {{1, 0}, {2, 1}}, {}},
      {"first of three dragged to the end", {{0, 2}, {1, 0}, {2, 1}}, {2, 0, 1}},
      {"unchanged", {{0, 0}, {1, 1}, {2, 2}}, {}},
      {"alone", {{0, 3}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(moved(c.pairs), c.moved) << c.name;

  // Devices of another chain do not count.
  std::vector<deviceMatch> matches = {{device(0, "Eq8"), device(1, "Eq8")},
                                      {inRack(device(1, "Eq8"), {"Rack"}), inRack(device(0, "Eq8"), {"Rack"})}};
  // By Index alone these two pairs swap places (0->1 and 1->0). They differ in container, so
  // neither may count as moved.
  EXPECT_FALSE(shouldReportDeviceMove(matches, matches[0]));
  EXPECT_FALSE(shouldReportDeviceMove(matches, matches[1]));
}

DeviceParameter param(std::string id, std::string kind, std::string index = "", std::string name = "") {
  DeviceParameter p;
  p.ID = std::move(id);
  p.Kind = std::move(kind);
  p.Index = std::move(index);
  p.Name = std::move(name);
  // The value is the same for all parameters, so the cases differ only in what decides whether two
  // parameters can be compared.
  p.Value = "0";
  return p;
}

TEST(DeviceMatching, StateChanges) {
  // The type stays "ableton", so two different hashes are enough for a report and parameters are
  // not consulted.
  auto stock = [](std::string hash) {
    Device d = device(0, "Operator");
    d.StateHash = std::move(hash);
    return d;
  };
  // Takes the device by value and returns the changed copy, so each side of a case can carry its
  // own parameters.
  auto withParams = [](Device d, std::vector<DeviceParameter> params) {
    d.Parameters = std::move(params);
    return d;
  };
  struct Case {
    const char* name;
    Device before;
    Device after;
    bool report;
  };
  // The parameter cases turn on whether both sides share a usable key. Id "5" on both sides is
  // shared, which silences the state change; the same id with kind "manual" is ignored, so the
  // change is reported. With id "-1" the index has to identify the parameter, and the kind counts
  // too: enum 3 and float 3 do not meet, while enum 3 under "-1" and under an empty id do.
  const Case cases[] = {
      {"stock device, hashes differ", stock("sha256:a"), stock("sha256:b"), true},
      {"stock device, unchanged", stock("sha256:a"), stock("sha256:a"), false},
      {"hash missing on one side", stock(""), stock("sha256:b"), false},
      {"instrument plug-in", plugin(0, "Synth", "device:vst3:INSTR:1", "sha256:a"),
       plugin(0, "Synth", "device:vst3:INSTR:1", "sha256:b"), false},
      {"serum by name", plugin(0, "My SERUM", "", "sha256:a"), plugin(0, "My SERUM", "", "sha256:b"), false},
      {"effect plug-in without parameters", plugin(0, "Comp", "device:vst3:audiofx:1", "sha256:a"),
       plugin(0, "Comp", "device:vst3:audiofx:1", "sha256:b"), true},
      {"effect plug-in sharing a parameter key",
       withParams(plugin(0, "Comp", "x", "sha256:a"), {param("5", "float")}),
       withParams(plugin(0, "Comp", "x", "sha256:b"), {param("5", "float")}), false},
      {"effect plug-in sharing only manual parameters",
       withParams(plugin(0, "Comp", "x", "sha256:a"), {param("5", "manual")}),
       withParams(plugin(0, "Comp", "x", "sha256:b"), {param("5", "manual")}), true},
      {"effect plug-in sharing no key",
       withParams(plugin(0, "Comp", "x", "sha256:a"), {param("-1", "enum", "3")}),
       withParams(plugin(0, "Comp", "x", "sha256:b"), {param("-1", "float", "3")}), true},
      {"effect plug-in sharing an index key",
       withParams(plugin(0, "Comp", "x", "sha256:a"), {param("-1", "enum", "3")}),
       withParams(plugin(0, "Comp", "x", "sha256:b"), {param("", "enum", "3")}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldReportDeviceStateChange(c.before, c.after), c.report) << c.name;
}

TEST(DeviceMatching, StateWords) {
  Device stock = device(0, "Operator");
  Device effect = plugin(0, "Comp", "device:vst3:audiofx:1");
  Device instrument = plugin(0, "Synth", "device:vst3:instr:1");
  // Has no plug-in id, so only the name can mark it as a sound design device; the instrument above
  // is recognised by its id instead.
  Device serum = plugin(0, "Serum");
  EXPECT_EQ(deviceStatePhrase(stock), "state");
  EXPECT_EQ(deviceStateSetting(stock), "state");
  EXPECT_EQ(deviceStatePhrase(effect), "plug-in state");
  EXPECT_EQ(deviceStateSetting(effect), "plugin-state");
  EXPECT_EQ(deviceStatePhrase(instrument), "sound design state");
  EXPECT_EQ(deviceStateSetting(serum), "sound-design-state");
  Device untyped = device(0, "Operator");
  // An empty type counts as the DAW's own device, not as a plug-in.
  untyped.Type = "";
  EXPECT_FALSE(externalDevice(untyped));
  EXPECT_TRUE(externalDevice(plugin(0, "x")));
}

TEST(DeviceMatching, OwnPluginIsHidden) {
  auto own = [](std::string name, std::string id) {
    return plugin(0, std::move(name), std::move(id));
  };
  const std::string id = "device:vst3:audiofx:abcdef01-9182-faeb-4376-6c6e43765031";
  EXPECT_TRUE(pelmoPluginDevice(own("Pelmo", id)));
  // Case and outer spaces are ignored in both the name and the id.
  EXPECT_TRUE(pelmoPluginDevice(own("  pELMO ", " DEVICE:VST3:AUDIOFX:ABCDEF01-9182-FAEB-4376-6C6E43765031 ")));
  // The whole name has to match; containing it is not enough, even with the right id.
  EXPECT_FALSE(pelmoPluginDevice(own("Pelmo (mine)", id)));
  EXPECT_FALSE(pelmoPluginDevice(own("Pelmo", "device:vst3:audiofx:other")));
  Device renamed = own("Pelmo", id);
  // Name and id still match here; the user's own name alone must make the device visible.
  renamed.UserName = "Snapshots";
  EXPECT_FALSE(pelmoPluginDevice(renamed));
  Device vst2 = own("Pelmo", id);
  // The type is checked separately, so the right name and id in another plug-in format stay
  // visible.
  vst2.Type = "vst2";
  EXPECT_FALSE(pelmoPluginDevice(vst2));

  const auto visible = producerVisibleDevices({device(0, "Eq8"), own("Pelmo", id), device(2, "Reverb")});
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[0].Index, 0);
  // The second visible device keeps Index 2: filtering leaves a gap instead of renumbering.
  EXPECT_EQ(visible[1].Index, 2);
}

TEST(DeviceMatching, Phrases) {
  EXPECT_EQ(rackPathPhrase({"FX Rack", " Chain 1 "}), "FX Rack > Chain 1");
  // Entries that are blank after trimming are dropped, so this path reads the same as an empty
  // one.
  EXPECT_EQ(rackPathPhrase({" ", ""}), "rack");
  EXPECT_EQ(rackPathPhrase({}), "rack");
  EXPECT_EQ(trackDescription(track(0, "1", "return", "")), "return track \"Untitled\"");
  EXPECT_EQ(trackDescription(track(0, "1", "main", "Main")), "main track \"Main\"");
  // Quotation marks inside a track name are expected to come out escaped, so the end of the name
  // stays recognisable.
  EXPECT_EQ(trackDescription(track(0, "1", "audio", "My \"Bass\"")), "audio track \"My \\\"Bass\\\"\"");

  const Track bass = track(2, "12", "audio", "Bass");
  const Device top = device(0, "Reverb");
  const Device nested = inRack(device(1, "Reverb"), {"FX", "Wet"});
  // A path with only a blank entry still means the device is nested, so its phrase needs the
  // fallback word "rack".
  const Device blankRack = inRack(device(1, "Reverb"), {" "});
  EXPECT_EQ(deviceAddedLocation(top, bass), "to audio track \"Bass\"");
  EXPECT_EQ(deviceAddedLocation(nested, bass), "to FX > Wet on audio track \"Bass\"");
  EXPECT_EQ(deviceAddedLocation(blankRack, bass), "to rack on audio track \"Bass\"");
  EXPECT_EQ(deviceRemovedLocation(top, bass), "from audio track \"Bass\"");
  EXPECT_EQ(deviceRemovedLocation(nested, bass), "from FX > Wet on audio track \"Bass\"");
  EXPECT_EQ(deviceChangedLocation(top, bass), "on audio track \"Bass\"");
  // Changed devices are the one kind whose first word differs between nested and top level:
  // "inside" here, "on" above.
  EXPECT_EQ(deviceChangedLocation(nested, bass), "inside FX > Wet on audio track \"Bass\"");
}

TEST(DeviceMatching, GenericPlugin) {
  // Ignores case and outer spaces, as the other name checks do.
  EXPECT_TRUE(genericPluginDevice(plugin(0, " plug-in ")));
  EXPECT_FALSE(genericPluginDevice(plugin(0, "Comp")));
  Device au = plugin(0, "Plug-in");
  // Only the class changes while name and type stay, which shows that the generic name counts for
  // the class "PluginDevice" alone.
  au.Class = "AuPluginDevice";
  EXPECT_FALSE(genericPluginDevice(au));
}

}  // namespace
}  // namespace ableton::device_matching_test
