/*
 * Checks how devices are named, keyed and sorted. The name tests come first because a device key
 * without a reliable id ends in deviceName, so a change in naming can also change the order of
 * tied devices. Most devices come from one small helper, and the tests then overwrite the fields
 * they are about.
 */
#include "internal/ableton/device_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ableton/device_names.h"

namespace ableton {
namespace {

// Type is fixed to "ableton", which affects how a user name is treated, so a test of another type
// must set it afterwards.
Device device(int64_t index, std::string id, std::string cls, std::string name = "") {
  Device d;
  d.Index = index;
  d.ID = std::move(id);
  d.Class = std::move(cls);
  d.Type = "ableton";
  d.Name = std::move(name);
  return d;
}

TEST(DeviceNames, ClassDisplayNames) {
  EXPECT_EQ(deviceDisplayName("Eq8"), "EQ Eight");
  EXPECT_EQ(deviceDisplayName("StereoGain"), "Utility");
  EXPECT_EQ(deviceDisplayName("AuPluginDevice"), "Audio Unit plug-in");
  EXPECT_EQ(deviceDisplayName("MidiEffectGroupDevice"), "MIDI Effect Rack");
  EXPECT_EQ(deviceDisplayName("AutoFilter"), "Auto Filter");
  EXPECT_EQ(deviceDisplayName("MidiArpeggiator"), "MIDIArpeggiator");
  EXPECT_EQ(deviceDisplayName(""), "");
}

// The ending counts in either case and after trimming, which covers the no-break and ideographic
// spaces too; "wav" without its point does not count.
TEST(DeviceNames, AudioFileNames) {
  for (const char* name :
       {"kick.wav", "Kick.WAV ", "loop.aiff", "a.Aif", "x.flac", "y.mp3", "z.ogg", "\u00a0pad.wav\u3000"}) {
    EXPECT_TRUE(looksLikeAudioDeviceUserName(name)) << name;
  }
  for (const char* name : {"", "wav", "Kick", "kick.wav.bak", "kick.wave", "My Bass"}) {
    EXPECT_FALSE(looksLikeAudioDeviceUserName(name)) << name;
  }
}

// An empty label makes deviceName fall back on Name, then on the display name of the class. Type
// and class both matter: "OriginalSimpler" drops its user name as "ableton" but keeps it as "au".
TEST(DeviceNames, UserNameLabelAndDeviceName) {
  struct Case {
    const char* type;
    const char* cls;
    const char* userName;
    const char* name;
    const char* wantLabel;
    const char* wantName;
  };
  const Case cases[] = {
      {"ableton", "Reverb", "  Big Hall ", "", "Big Hall", "Big Hall"},
      {"ableton", "Reverb", "KICK.WAV ", "Reverb", "", "Reverb"},  // sample name set by the DAW
      {"ableton", "Eq8", "Snare.Wav", "", "", "EQ Eight"},
      {"ableton", "OriginalSimpler", "My Sampler", "", "", "Simpler"},
      {"vst3", "PluginDevice", "KICK.WAV ", "Serum", "KICK.WAV", "KICK.WAV"},
      {"au", "OriginalSimpler", "Name", "", "Name", "Name"},
      {"ableton", "Compressor2", " \t", "Glue", "", "Glue"},
      {"ableton", "Compressor2", "", "", "", "Compressor2"},
  };
  for (const Case& c : cases) {
    Device d = device(0, "", c.cls, c.name);
    d.Type = c.type;
    d.UserName = c.userName;
    EXPECT_EQ(deviceUserNameLabel(d), c.wantLabel) << c.cls << " " << c.userName;
    EXPECT_EQ(deviceName(d), c.wantName) << c.cls << " " << c.userName;
  }
}

// Fields are filled from the weakest source to the strongest, so each new key shows that the later
// field wins; an ID of "-1" changes nothing.
TEST(DeviceKeys, ParameterKey) {
  DeviceParameter p;
  EXPECT_EQ(parameterKey(p), "");
  p.Name = "Cutoff";
  EXPECT_EQ(parameterKey(p), "name:Cutoff");
  p.Index = "4";
  p.Kind = "float";
  EXPECT_EQ(parameterKey(p), "index:float:4");
  p.ID = "-1";
  EXPECT_EQ(parameterKey(p), "index:float:4");
  p.ID = "17";
  EXPECT_EQ(parameterKey(p), "id:17");
}

// The comparison is of text, not of numbers: "00" passes though "0" does not.
TEST(DeviceKeys, ReliableID) {
  for (const char* id : {"", " ", "0", " 0\t", "\u00a00"}) EXPECT_FALSE(reliableDeviceID(id)) << id;
  for (const char* id : {"1", "00", " 12 ", "-1"}) EXPECT_TRUE(reliableDeviceID(id)) << id;
}

TEST(DeviceKeys, ContainerAndOrderingKeys) {
  Device top = device(3, "7", "Reverb");
  EXPECT_EQ(deviceContainerKey(top), "");
  EXPECT_EQ(deviceKey(top), "Reverb:7");

  Device inRack = device(2, "0", "Compressor2");
  inRack.RackPath = {" Rack ", "", "Chain"};
  // The length is given because a plain literal would end at the NUL: 4 + 1 + 5 = 10.
  EXPECT_EQ(deviceContainerKey(inRack), std::string("Rack\0Chain", 10));
  EXPECT_EQ(deviceKey(inRack), std::string("Rack\0Chain|Compressor2:2:Compressor2", 36));

  // RackPath is still set here, so this also shows that ContainerPath replaces it rather than
  // adding to it.
  inRack.ContainerPath = {"AudioEffectGroupDevice:4", "AudioEffectBranch:0"};
  EXPECT_EQ(deviceContainerKey(inRack), std::string("container:AudioEffectGroupDevice:4\0AudioEffectBranch:0", 54));

  Device plugin = device(1, " ", "PluginDevice", "Serum");
  plugin.PluginID = "device:vst3:instr:abc?n=Serum";
  EXPECT_EQ(deviceKey(plugin), "device:vst3:instr:abc?n=Serum:1:Serum");
}

TEST(DeviceKeys, SortedDevicesByIndexThenKey) {
  std::vector<Device> devices = {
      device(2, "9", "Reverb"),
      device(0, "5", "Utility"),
      device(1, "0", "Saturator"),  // unreliable id: sorts by class, index and name
      device(1, "3", "Eq8"),
      device(1, "", "Compressor2"),
  };
  // Three devices share index 1; their keys begin with "Saturator:1:", "Eq8:3" and
  // "Compressor2:1:", so byte order puts Compressor2 first and Saturator last.
  std::vector<Device> sorted = sortedDevices(devices);
  std::vector<std::string> classes;
  for (const Device& d : sorted) classes.push_back(d.Class);
  EXPECT_EQ(classes, (std::vector<std::string>{"Utility", "Compressor2", "Eq8", "Saturator", "Reverb"}));
  EXPECT_EQ(devices[0].Class, "Reverb");  // the input is not changed
  EXPECT_TRUE(sortedDevices({}).empty());
}

TEST(DeviceKeys, SortIsStableForEqualKeys) {
  Device a = device(0, "", "Reverb", "Hall");
  a.StateHash = "a";
  Device b = a;
  b.StateHash = "b";
  // StateHash is no part of the key, so the two devices tie completely; passing b before a shows
  // that input order decides, not the hash.
  std::vector<Device> sorted = sortedDevices({b, a});
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].StateHash, "b");
  EXPECT_EQ(sorted[1].StateHash, "a");
}

}  // namespace
}  // namespace ableton
