// Devices as the set reader records them: identity, names, racks and chains, parameters, key
// zones and state hashes; and the helpers that name plug-ins.
#include "internal/ableton/device_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ableton/set_reader.h"
#include "internal/base/sha256.h"
#include "internal/testing/ableton_set_builder.h"

namespace ableton {
namespace {

using testing::ElementsAre;
using testing_support::ChainBuilder;
using testing_support::DeviceBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

// The devices of a single track holding the given devices.
std::vector<Device> devicesOf(std::vector<DeviceBuilder> devices) {
  // Goes through the whole set parser rather than calling the reader directly, so these tests also
  // depend on the order in which the builders write elements.
  TrackBuilder track = TrackBuilder::audio("T");
  for (DeviceBuilder& d : devices) track.add(std::move(d));
  base::Result<Manifest> m = ParseBytes(SetBuilder().withoutMainTrack().add(std::move(track)).xml());
  EXPECT_TRUE(m.ok()) << m.error().message();
  // A failed EXPECT does not stop the test, so an unparsed set yields an empty list here and the
  // caller's size check fails before anything is indexed.
  if (!m.ok() || m->Tracks.empty()) return {};
  return m->Tracks[0].Devices;
}

// Fits only a set that records exactly one device: a rack with devices in its chains needs
// devicesOf. On a wrong count it returns a default Device, so the caller's checks fail instead of
// reading past the end.
Device deviceOf(DeviceBuilder device) {
  std::vector<Device> devices = devicesOf({std::move(device)});
  EXPECT_EQ(devices.size(), 1u);
  return devices.empty() ? Device{} : devices[0];
}

// A rack is pushed to the track only when it ends, after the devices inside it, yet the expected
// list runs by Index, which startDevice takes from the counter when the element opens: rack 0, its
// devices 1 and 2, then 3.
TEST(DeviceReaderTest, RackChainsPlaceTheirDevices) {
  std::vector<Device> devices = devicesOf({DeviceBuilder("AudioEffectGroupDevice")
                                               .id("4")
                                               .userName(" Bus FX ")
                                               .chain(ChainBuilder("Wet", "1").add(DeviceBuilder("Reverb").id("5")))
                                               .chain(ChainBuilder("", "2").add(DeviceBuilder("Delay").id("6"))),
                                           DeviceBuilder("Eq8").id("7")});
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].Class, "AudioEffectGroupDevice");
  EXPECT_EQ(devices[0].Index, 0);
  EXPECT_TRUE(devices[0].RackPath.empty());
  EXPECT_EQ(devices[1].Class, "Reverb");
  EXPECT_EQ(devices[1].Index, 1);
  // The path is built when the inner device starts, so the rack's user name and the chain's name
  // must have been read by then. The rack's name is trimmed from " Bus FX ".
  EXPECT_THAT(devices[1].RackPath, ElementsAre("Bus FX", "Wet"));
  EXPECT_THAT(devices[1].ContainerPath, ElementsAre("AudioEffectGroupDevice:4", "AudioEffectBranch:1"));
  // A chain without a name adds nothing to the rack path but still places the device.
  EXPECT_EQ(devices[2].Class, "Delay");
  EXPECT_EQ(devices[2].Index, 2);
  EXPECT_THAT(devices[2].RackPath, ElementsAre("Bus FX"));
  // Chain 1 has left the chain stack at its end, so only the chain still open is listed beside the
  // rack.
  EXPECT_THAT(devices[2].ContainerPath, ElementsAre("AudioEffectGroupDevice:4", "AudioEffectBranch:2"));
  EXPECT_EQ(devices[3].Class, "Eq8");
  EXPECT_EQ(devices[3].Index, 3);
  // With no enclosing frame to restore, the end of the rack clears the current device, and the
  // next one starts without any path.
  EXPECT_TRUE(devices[3].ContainerPath.empty());
}

// While Eq8 starts, the chains of both racks are open. The inner rack's own paths already carry
// the outer rack and "Layer", so startDevice skips chains that lie no deeper than the inner rack's
// element; without that, "Layer" would appear twice.
TEST(DeviceReaderTest, NestedRacksResumeTheOuterRack) {
  std::vector<Device> devices =
      devicesOf({DeviceBuilder("InstrumentGroupDevice")
                     .chain(ChainBuilder("Layer", "3")
                                .add(DeviceBuilder("AudioEffectGroupDevice")
                                         .id("8")
                                         .chain(ChainBuilder("Inner", "0").add(DeviceBuilder("Eq8"))))
                                .add(DeviceBuilder("Compressor2").id("9")))
                     .param("Macro0", "64")});
  ASSERT_EQ(devices.size(), 4u);
  // The outer rack has no id: its container entry names it by its display name.
  EXPECT_EQ(devices[0].Class, "InstrumentGroupDevice");
  EXPECT_EQ(devices[0].Parameters.size(), 1u);  // its own value, read after the inner devices
  EXPECT_EQ(devices[1].Class, "AudioEffectGroupDevice");
  EXPECT_THAT(devices[1].RackPath, ElementsAre("Instrument Rack", "Layer"));
  EXPECT_EQ(devices[2].Class, "Eq8");
  EXPECT_THAT(devices[2].RackPath, ElementsAre("Instrument Rack", "Layer", "Audio Effect Rack", "Inner"));
  // The first two entries are copied from the inner rack's own container path; the last two are
  // that rack, by class and id, and its open chain.
  EXPECT_THAT(devices[2].ContainerPath, ElementsAre("InstrumentGroupDevice:Instrument Rack", "InstrumentBranch:3",
                                                    "AudioEffectGroupDevice:8", "AudioEffectBranch:0"));
  EXPECT_EQ(devices[3].Class, "Compressor2");
  EXPECT_EQ(devices[3].Index, 3);
  // The inner rack and its chain are gone again: finishDevice brought the outer rack back from the
  // frame stack before this device started.
  EXPECT_THAT(devices[3].RackPath, ElementsAre("Instrument Rack", "Layer"));
}

TEST(DeviceReaderTest, NamesOfDevicesAndPlugins) {
  // displayName is checked against the stored Name, not against deviceName(). The two differ for a
  // stock device with a user name: finishDevice copies UserName into Name only when the type is
  // not "ableton".
  struct Case {
    std::string name;
    DeviceBuilder device;
    std::string type, className, displayName, userName;
  };
  // Each name source replaces only the class's display name, so the first usable one stays:
  // "Other" from the device id keeps "Serum" out, while the empty VST2 name is refused and leaves
  // room for the browser path. In the id, "%20Pigments+2" unescapes to " Pigments 2" and is then
  // trimmed.
  std::vector<Case> cases = {
      {"stock device keeps its class name", DeviceBuilder("Eq8").userName("My EQ"), "ableton", "Eq8", "EQ Eight",
       "My EQ"},
      {"plug-in shows the user's name", DeviceBuilder::vst3("Serum").userName("Lead Synth"), "vst3", "PluginDevice",
       "Lead Synth", "Lead Synth"},
      {"vst2 name", DeviceBuilder::vst2("Massive"), "vst2", "PluginDevice", "Massive", ""},
      {"au name and class", DeviceBuilder::au("Alchemy", "Apple"), "au", "AuPluginDevice", "Alchemy", ""},
      {"name from the device id", DeviceBuilder("PluginDevice").branchDeviceId("device:vst3:instr:1?n=%20Pigments+2"),
       "plugin", "PluginDevice", "Pigments 2", ""},
      {"first usable name wins", DeviceBuilder::vst3("Serum").branchDeviceId("device:vst3:x?n=Other"), "vst3",
       "PluginDevice", "Other", ""},
      {"name from the browser path",
       DeviceBuilder::vst2("").browserContentPath("query:Plugins#VST:Xfer%20Records:Serum"), "vst2", "PluginDevice",
       "Serum", ""},
      {"stock device ignores browser paths", DeviceBuilder("Reverb").browserContentPath("query:X#Y"), "ableton",
       "Reverb", "Reverb", ""},
      {"class from DeviceId", DeviceBuilder("Unknown").deviceIdName("Eq8"), "ableton", "Eq8", "EQ Eight", ""},
  };
  // Taken by mutable reference because the builder is moved out of each case; c.device must not be
  // used after that.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d = deviceOf(std::move(c.device));
    EXPECT_EQ(d.Type, c.type);
    EXPECT_EQ(d.Class, c.className);
    EXPECT_EQ(d.Name, c.displayName);
    EXPECT_EQ(d.UserName, c.userName);
  }
  Device au = deviceOf(DeviceBuilder::au("Alchemy", "Apple"));
  EXPECT_EQ(au.Manufacturer, "Apple");
  Device withId = deviceOf(DeviceBuilder("PluginDevice").branchDeviceId("device:vst3:instr:1?n=X"));
  // PluginID keeps the id whole, query included, although the name is read from it.
  EXPECT_EQ(withId.PluginID, "device:vst3:instr:1?n=X");
}

// The counter moves on when a device starts, but the class is judged only when it ends, so the two
// dropped devices use up 0 and 1 and Eq8 gets 2.
TEST(DeviceReaderTest, InternalDevicesAreDroppedButCounted) {
  std::vector<Device> devices =
      devicesOf({DeviceBuilder("MidiBranchMixerDevice"), DeviceBuilder("Project"), DeviceBuilder("Eq8").id("1")});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].Index, 2);
}

// Eight values go in and three stay: the repeated path shares one slot, three paths run through
// elements that stockParameterPath refuses, and the empty value is dropped by addDeviceParameter.
TEST(DeviceReaderTest, StockParametersByPath) {
  Device d = deviceOf(DeviceBuilder("Eq8")
                          .param("On", "true")
                          .param("Bands.0/ParameterA/Gain2", "1")
                          .param("Speaker", "false")
                          .param("Bands.0/ParameterA/Gain2", "3")
                          .param("LastPresetRef/Value", "x")
                          .param("SourceContext/Value", "y")
                          .param("MpeSettings/ZoneType", "0")
                          .param("Empty", ""));
  ASSERT_EQ(d.Parameters.size(), 3u);
  EXPECT_EQ(d.Parameters[0].ID, "On");
  EXPECT_EQ(d.Parameters[0].Kind, "manual");
  EXPECT_EQ(d.Parameters[0].Name, "On");
  // The repeated path keeps its first position with the later value.
  EXPECT_EQ(d.Parameters[1].ID, "Bands.0/ParameterA/Gain2");
  // The display name is made from the path's parts: "ParameterA" is split into words, while
  // "Bands.0" and "Gain2" stay whole.
  EXPECT_EQ(d.Parameters[1].Name, "Bands.0 Parameter A Gain2");
  EXPECT_EQ(d.Parameters[1].Value, "3");
  EXPECT_EQ(d.Parameters[2].ID, "Speaker");
}

TEST(DeviceReaderTest, PluginParameters) {
  Device d = deviceOf(
      DeviceBuilder::vst3("Serum")
          .pluginParam({.index = "0",
                        .name = "Cutoff",
                        .parameterId = "12",
                        .visualIndex = "0",
                        .value = "0.5",
                        .automationTargetId = "300"})
          .pluginParam({.index = "1", .parameterId = "-1", .visualIndex = "1073741823", .value = "1"})
          .pluginParam({.index = "2", .parameterId = "-1", .visualIndex = "4", .value = "0.25", .kind = "Enum"})
          .pluginParam({.index = "3", .name = "NoValue", .parameterId = "13"})
          .param("On", "true"));
  // Index 1 is dropped because it has both the id "-1" and the placeholder position; index 2 has
  // the same id but a real position and stays. Index 3 has no value, so it is dropped too.
  ASSERT_EQ(d.Parameters.size(), 3u);
  EXPECT_EQ(d.Parameters[0].ID, "On");  // stock values of the plug-in device come first here
  const DeviceParameter& cutoff = d.Parameters[1];
  EXPECT_EQ(cutoff.ID, "12");
  EXPECT_EQ(cutoff.Index, "0");
  EXPECT_EQ(cutoff.Kind, "float");
  EXPECT_EQ(cutoff.Name, "Cutoff");
  EXPECT_EQ(cutoff.VisualIndex, "0");
  EXPECT_EQ(cutoff.AutomationTargetID, "300");
  EXPECT_EQ(cutoff.Value, "0.5");
  // Without a parameter id the parameter is kept under its index, unless it is a placeholder.
  EXPECT_EQ(d.Parameters[2].ID, "-1");
  EXPECT_EQ(d.Parameters[2].Index, "2");
  EXPECT_EQ(d.Parameters[2].Kind, "enum");
  EXPECT_EQ(d.Parameters[2].Value, "0.25");
}

TEST(DeviceReaderTest, KeyZonesOfRackChains) {
  DeviceBuilder drums("DrumGroupDevice");
  drums.chain(ChainBuilder(" Kick ", "1").receivingNote("92"))
      .chain(ChainBuilder("Zero", "2").receivingNote("0"))
      .chain(ChainBuilder("Above", "3").receivingNote("129"))
      .chain(ChainBuilder("Top", "4").receivingNote("1"))
      .chain(ChainBuilder("Text", "5").receivingNote("x"));
  Device d = deviceOf(std::move(drums));
  // Stored notes count only from 1 to 128. "92" gives 128 - 92 = 36, while "0", "129" and "x"
  // leave the chain without a kind, and finishBranchKeyZone adds no zone for such a chain.
  ASSERT_EQ(d.KeyZones.size(), 2u);
  EXPECT_EQ(d.KeyZones[0].Name, "Kick");
  EXPECT_EQ(d.KeyZones[0].Kind, "pad");
  EXPECT_EQ(d.KeyZones[0].LowKey, 36);
  EXPECT_EQ(d.KeyZones[0].HighKey, 36);
  // The lowest stored note gives the highest key: 128 - 1 = 127.
  EXPECT_EQ(d.KeyZones[1].LowKey, 127);

  DeviceBuilder keys("InstrumentGroupDevice");
  keys.chain(ChainBuilder("Low", "1").keyRange("0", "59"))
      .chain(ChainBuilder("Bad", "2").keyRange("60", "59"))
      .chain(ChainBuilder("Out", "3").keyRange("60", "128"))
      .chain(ChainBuilder("One", "4").keyRange("60", "60").userName("Single"));
  Device k = deviceOf(std::move(keys));
  // "Bad" ends below its start (59 < 60) and "Out" ends above 127, so neither gets a kind. Equal
  // ends are a valid zone of one key. Max counts only once a valid Min has been read.
  ASSERT_EQ(k.KeyZones.size(), 2u);
  EXPECT_EQ(k.KeyZones[0].Kind, "chain");
  EXPECT_EQ(k.KeyZones[0].LowKey, 0);
  EXPECT_EQ(k.KeyZones[0].HighKey, 59);
  // A chain's UserName overwrites a name read earlier, whereas EffectiveName only fills an empty
  // one.
  EXPECT_EQ(k.KeyZones[1].Name, "Single");
  EXPECT_EQ(k.KeyZones[1].LowKey, 60);
  EXPECT_EQ(k.KeyZones[1].HighKey, 60);

  DeviceBuilder many("DrumGroupDevice");
  for (int i = 0; i < 130; ++i) many.chain(ChainBuilder("P", std::to_string(i)).receivingNote("100"));
  // Zones stop at 128 per rack. All 130 pads hold the same note, which shows that equal zones are
  // not merged but counted one by one.
  EXPECT_EQ(deviceOf(std::move(many)).KeyZones.size(), 128u);
}

TEST(DeviceReaderTest, StateHashCoversStateElementsOnly) {
  Device none = deviceOf(DeviceBuilder("Eq8"));
  EXPECT_EQ(none.StateHash, "");
  Device compact = deviceOf(DeviceBuilder::vst2("Massive").state("0A1B2C"));
  // The hashed text includes the state element's tags, so the same data under another element name
  // gives another hash.
  EXPECT_EQ(compact.StateHash, base::objectId("<Buffer>0A1B2C</Buffer>"));
  // The last two bytes are a no-break space in UTF-8. Being outside ASCII, it takes the decodeRune
  // branch of chars(), which must drop it like the plain white space.
  Device spaced = deviceOf(DeviceBuilder::vst2("Massive").state("0A 1B\n\t2C\xC2\xA0"));
  EXPECT_EQ(spaced.StateHash, compact.StateHash);
  Device vst3 = deviceOf(DeviceBuilder::vst3("Serum").state("FF"));
  EXPECT_EQ(vst3.StateHash, base::objectId("<ProcessorState>FF</ProcessorState>"));
  // An inner device's state never reaches its rack.
  std::vector<Device> rack = devicesOf({DeviceBuilder("AudioEffectGroupDevice")
                                            .chain(ChainBuilder("C", "0").add(DeviceBuilder::vst2("X").state("AA")))});
  ASSERT_EQ(rack.size(), 2u);
  EXPECT_EQ(rack[0].StateHash, "");
  EXPECT_EQ(rack[1].StateHash, base::objectId("<Buffer>AA</Buffer>"));
}

TEST(DeviceReaderTest, PluginNameHelpers) {
  // One bad escape or ";" voids the whole query, even where "n" itself came first and was
  // readable. Of repeated keys the first wins, and only the first "?" splits, so "Q?r" stays
  // whole.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"device:vst3:instr:abc?n=Serum", "Serum"}, {"device:vst:audiofx:1?x=1&n=%20Valhalla+Room%20", "Valhalla Room"},
      {"device:vst:audiofx:1?n=A&n=B", "A"},      {"device:vst:audiofx:1", ""},
      {"device:vst:audiofx:1?x=1", ""},           {"device:vst:audiofx:1?n=A%zz", ""},
      {"device:vst:audiofx:1?n=A;x=1", ""},       {"?n=Q?r", "Q?r"},
  };
  for (const auto& [id, name] : ids) EXPECT_EQ(pluginNameFromDeviceID(id), name) << id;
  // Unescaping comes before the search for the last ":", so an escaped colon ("%3A") separates
  // too. Unlike in a device id, a bad escape is no failure: "100%" is kept as written.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"query:Plugins#VST3:Xfer%20Records:Serum", "Serum"},
      {"view:X#Massive", "Massive"},
      {"view:X#Fab+Filter%3A+Pro-Q%203", "Pro-Q 3"},
      {"view:X#100%", "100%"},
      {"view:X", ""},
      {"view:X# a:b #", "b #"},
  };
  for (const auto& [path, name] : paths) EXPECT_EQ(pluginNameFromBrowserPath(path), name) << path;
  EXPECT_EQ(pluginParameterKind("PluginEnumParameter"), "enum");
  EXPECT_EQ(pluginParameterKind("PluginFloatParameter"), "float");
  // Only the two known kinds are lower-cased; others keep their spelling after the prefix and
  // suffix are cut.
  EXPECT_EQ(pluginParameterKind("PluginIntParameter"), "Int");
  EXPECT_EQ(pluginParameterKind("Other"), "Other");
  // A rack names itself in its devices' rack paths by its trimmed user name, else its class's.
  const auto drums = [](const char* userName) {
    return DeviceBuilder("DrumGroupDevice")
        .userName(userName)
        .chain(ChainBuilder("Kick", "1").add(DeviceBuilder("Simpler")));
  };
  std::vector<Device> devices = devicesOf({drums("")});
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_THAT(devices[1].RackPath, ElementsAre("Drum Rack", "Kick"));
  devices = devicesOf({drums("  909 Kit ")});
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_THAT(devices[1].RackPath, ElementsAre("909 Kit", "Kick"));
}

}  // namespace
}  // namespace ableton
