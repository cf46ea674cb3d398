// Routing of tracks (group, delay, inputs and outputs, sends), device sidechains and plug-in
// presets as the set reader records them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/ableton/model_json.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"
#include "internal/testing/ableton_set_builder.h"

namespace ableton {
namespace {

using testing::HasSubstr;
using testing_support::DeviceBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

// The set is built without a main track, so the single track under test is the first one in the
// manifest. A parse error or an empty track list returns an empty Track after the non-fatal
// checks, so the calling test goes on and fails at its own assertions. The error message is only
// evaluated when the check before it fails.
Track trackOf(TrackBuilder track) {
  base::Result<Manifest> m = ParseBytes(SetBuilder().withoutMainTrack().add(std::move(track)).xml());
  EXPECT_TRUE(m.ok()) << m.error().message();
  if (!m.ok() || m->Tracks.empty()) return {};
  return m->Tracks[0];
}

// The indented style matters here: the expected fragments in the tests below contain its line
// breaks and nesting depth. A failed marshal yields an empty string, in which no fragment is
// found.
std::string json(const Track& track) {
  base::Result<std::string> text = base::json::marshal(track, base::json::Style::Indented);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

// A track with the given XML inside its element.
Track rawTrack(const std::string& inner) { return trackOf(TrackBuilder::audio("T").raw(inner)); }

// Values are kept as the text of the set, so the group id "-1" is recorded like any other id and
// not taken as "no group".
TEST(RoutingReaderTest, GroupAndDelay) {
  Track grouped = trackOf(TrackBuilder::audio("A").groupId("-1").delay("12", "true"));
  ASSERT_TRUE(grouped.Routing.has_value());
  EXPECT_EQ(grouped.Routing->GroupID, "-1");
  ASSERT_TRUE(grouped.Routing->Delay.has_value());
  EXPECT_EQ(grouped.Routing->Delay->Value, "12");
  EXPECT_EQ(grouped.Routing->Delay->SampleBased, "true");

  // The reader checks for an empty group id before it calls routing(), which creates the Routing
  // on first use. An empty id therefore leaves the track with no Routing at all, not with a blank
  // one.
  Track emptyGroup = trackOf(TrackBuilder::audio("A").groupId(""));
  EXPECT_FALSE(emptyGroup.Routing.has_value());
  // A group id deeper in the track is not the track's.
  EXPECT_FALSE(rawTrack("<DeviceChain><TrackGroupId Value=\"3\"/></DeviceChain>").Routing.has_value());
}

// The routes are given in the order MIDI input, audio output, audio input, while the JSON has to
// list them by key. That separates the order of the output from the order of the XML.
TEST(RoutingReaderTest, InputsAndOutputs) {
  Track t = trackOf(TrackBuilder::midi("M")
                        .route("MidiInputRouting", "MidiIn/External.All/-1", "All Ins")
                        .route("AudioOutputRouting", "AudioOut/Main", "Main", "")
                        .route("AudioInputRouting", "AudioIn/External/S0", "Ext. In", "1/2"));
  ASSERT_TRUE(t.Routing.has_value());
  ASSERT_EQ(t.Routing->Routes.size(), 3u);
  EXPECT_EQ(t.Routing->Routes["AudioInputRouting"].Lower, "1/2");
  EXPECT_EQ(t.Routing->Routes["MidiInputRouting"].Upper, "All Ins");
  const std::string text = json(t);
  const size_t audioIn = text.find("\"AudioInputRouting\"");
  const size_t audioOut = text.find("\"AudioOutputRouting\"");
  const size_t midiIn = text.find("\"MidiInputRouting\"");
  EXPECT_LT(audioIn, audioOut);
  EXPECT_LT(audioOut, midiIn);
  // The lower display string was given as "", and the closing brace right after "upper" shows that
  // an empty one is left out.
  EXPECT_THAT(text, HasSubstr("\"AudioOutputRouting\": {\n        \"target\": \"AudioOut/Main\",\n        \"upper\": "
                              "\"Main\"\n      }"));
}

// The ids run 1, then 0, so a list sorted by id would fail: the reader appends a send when it
// meets the first value of that id, and later values find the existing entry.
TEST(RoutingReaderTest, SendsInTheOrderOfTheirFirstValue) {
  Track t = trackOf(TrackBuilder::audio("A").send("1", "0", "true").send("0", "0.3", "false"));
  ASSERT_TRUE(t.Routing.has_value());
  ASSERT_EQ(t.Routing->Sends.size(), 2u);
  EXPECT_EQ(t.Routing->Sends[0].ID, "1");
  EXPECT_EQ(t.Routing->Sends[0].Value, "0");
  EXPECT_EQ(t.Routing->Sends[0].Enabled, "true");
  EXPECT_EQ(t.Routing->Sends[1].ID, "0");
  EXPECT_EQ(t.Routing->Sends[1].Value, "0.3");
  EXPECT_EQ(t.Routing->Sends[1].Enabled, "false");
  // An amount of "0" is a value, not an absent one, because it is held as text. It has to reach
  // the JSON.
  EXPECT_THAT(json(t), HasSubstr("\"value\": \"0\""));

  struct Case {
    std::string name;
    std::string xml;
    size_t sends;
  };
  // Depth is counted from the holder. With a TrackSendHolder, "Manual" is the third element
  // (holder, Send, Manual); with Send itself as the holder it is the second. The extra X makes it
  // the fourth, which matches neither form. Without an id the holder is remembered with an empty
  // one, and its values are dropped.
  const std::vector<Case> cases = {
      {"below the list wrapper",
       "<DeviceChain><Mixer><SendsListWrapper><TrackSendHolder Id=\"4\"><Send><Manual Value=\"0.5\"/></Send>"
       "<EnabledByUser Value=\"true\"/></TrackSendHolder></SendsListWrapper></Mixer></DeviceChain>",
       1},
      {"below wrapper and list",
       "<DeviceChain><Mixer><SendsListWrapper><Sends><TrackSendHolder Id=\"4\"><Send><Manual Value=\"0.5\"/>"
       "</Send></TrackSendHolder></Sends></SendsListWrapper></Mixer></DeviceChain>",
       1},
      {"a send element as holder",
       "<DeviceChain><Mixer><Sends><Send Id=\"4\"><Manual Value=\"0.5\"/></Send></Sends></Mixer></DeviceChain>", 1},
      {"holder without id",
       "<DeviceChain><Mixer><Sends><TrackSendHolder><Send><Manual Value=\"0.5\"/></Send></TrackSendHolder></Sends>"
       "</Mixer></DeviceChain>",
       0},
      {"not below a sends list",
       "<DeviceChain><Mixer><Other><TrackSendHolder Id=\"4\"><Send><Manual Value=\"0.5\"/></Send>"
       "</TrackSendHolder></Other></Mixer></DeviceChain>",
       0},
      {"deeper than a send",
       "<DeviceChain><Mixer><Sends><TrackSendHolder Id=\"4\"><Send><X><Manual Value=\"0.5\"/></X></Send>"
       "</TrackSendHolder></Sends></Mixer></DeviceChain>",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Track r = rawTrack(c.xml);
    // A track without Routing counts as having no sends, since the reader creates the Routing only
    // once a send value is accepted.
    const size_t sends = r.Routing ? r.Routing->Sends.size() : 0;
    EXPECT_EQ(sends, c.sends);
    if (sends == 1) {
      EXPECT_EQ(r.Routing->Sends[0].ID, "4");
      EXPECT_EQ(r.Routing->Sends[0].Value, "0.5");
    }
  }
}

// The switch and the route sit on separate paths below SideChain, and whichever is read first
// creates the Sidechain.
TEST(RoutingReaderTest, DeviceSidechain) {
  Track onlySwitch = trackOf(TrackBuilder::audio("A").add(DeviceBuilder("Compressor2").sidechain("true")));
  ASSERT_EQ(onlySwitch.Devices.size(), 1u);
  ASSERT_TRUE(onlySwitch.Devices[0].Sidechain.has_value());
  EXPECT_EQ(onlySwitch.Devices[0].Sidechain->Enabled, "true");
  // The route is written even with no target, as an object holding an empty "target"; its empty
  // display strings are left out.
  EXPECT_THAT(json(onlySwitch), HasSubstr("\"sidechain\": {\n        \"enabled\": \"true\",\n        "
                                          "\"route\": {\n          \"target\": \"\"\n        }"));
  // Routing elements inside a device are the device's, never the track's.
  EXPECT_FALSE(onlySwitch.Routing.has_value());

  Track routed = trackOf(TrackBuilder::audio("A").add(
      DeviceBuilder("Compressor2").sidechain("false", "AudioIn/Track.2/PostFxOut", "2-Kick", "Post FX")));
  const DeviceSidechain& sc = *routed.Devices[0].Sidechain;
  EXPECT_EQ(sc.Enabled, "false");
  EXPECT_EQ(sc.Route.Target, "AudioIn/Track.2/PostFxOut");
  EXPECT_EQ(sc.Route.Upper, "2-Kick");
  EXPECT_EQ(sc.Route.Lower, "Post FX");

  // A device with no sidechain elements keeps the field unset, which differs from a sidechain that
  // is switched off.
  EXPECT_FALSE(trackOf(TrackBuilder::audio("A").add(DeviceBuilder("Eq8"))).Devices[0].Sidechain.has_value());
}

// The preset name is trimmed, and its source is recorded as the path of two element names. For the
// Audio Unit device both stay empty although the builder is given a preset name.
TEST(RoutingReaderTest, PluginPresets) {
  Track t = trackOf(TrackBuilder::audio("A")
                        .add(DeviceBuilder::vst3("Serum").preset("  Big Lead  "))
                        .add(DeviceBuilder::vst2("Massive").preset("Init"))
                        .add(DeviceBuilder::au("Alchemy").preset("Pad")));
  ASSERT_EQ(t.Devices.size(), 3u);
  EXPECT_EQ(t.Devices[0].PresetName, "Big Lead");
  EXPECT_EQ(t.Devices[0].PresetSource, "Vst3PluginInfo/Vst3Preset");
  EXPECT_EQ(t.Devices[1].PresetName, "Init");
  EXPECT_EQ(t.Devices[1].PresetSource, "VstPluginInfo/VstPreset");
  EXPECT_EQ(t.Devices[2].PresetName, "");
  EXPECT_EQ(t.Devices[2].PresetSource, "");
}

}  // namespace
}  // namespace ableton
