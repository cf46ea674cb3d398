/*
 * Checks the routing comparison on small sets built in memory. Table cases edit fresh copies of
 * baseSet as the old and new version, run semanticRoutingChanges and compare the sentences in
 * order; other tests call the naming, send, delay and preset functions directly. The expected
 * sentences depend on the ids, positions and names in baseSet, so a change there reaches most of
 * the tests.
 */
#include "internal/ableton/routing_changes.h"

#include <gtest/gtest.h>

namespace ableton::routing_changes_test {
namespace {

// Routing is present but empty, so a case can write through Routing-> at once and a value it does
// not set counts as absent.
Track track(int64_t index, std::string id, std::string type, std::string name) {
  Track t;
  t.Index = index;
  t.ID = std::move(id);
  t.Type = std::move(type);
  t.Name = std::move(name);
  t.Routing = TrackRouting{};
  return t;
}

// A set with audio track Bass (id 12, index 2), group Drums (id 30, index 0), two return
// tracks and the main track.
Manifest baseSet() {
  Manifest m;
  // Order matters: bass() and several tests pick tracks by position, and the returns get slot 0
  // (Reverb) and slot 1 (no name). The main track has no id, which lets the tests check that an
  // empty id finds nothing.
  m.Tracks = {track(0, "30", "group", "Drums"), track(1, "11", "midi", "Keys"), track(2, "12", "audio", "Bass"),
              track(3, "40", "return", "Reverb"), track(4, "41", "return", ""), track(5, "", "main", "Main")};
  return m;
}

// The reference points into the set, so edits through it change the set. It goes by position and
// must not be used on a set from which an earlier track or Bass was erased.
Track& bass(Manifest& m) { return m.Tracks[2]; }

// Keeps the order, so comparing the result also checks the number and order of the records.
std::vector<std::string> texts(const std::vector<SemanticChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.Text);
  return out;
}

TEST(RoutingChanges, TargetNames) {
  Manifest m = baseSet();
  // Bass owns the routing in the table below; its group lets the "GroupTrack" path resolve to
  // Drums.
  bass(m).Routing->GroupID = "30";
  Manifest withoutBass = m;
  // Position 2 is Bass, so id 12 names no track in this copy.
  withoutBass.Tracks.erase(withoutBass.Tracks.begin() + 2);
  struct Case {
    RoutingTarget target;
    const Manifest* set;
    const char* want;
  };
  // A target lists path, upper and lower text. In the first case the known ending "TrackOut" wins
  // over the stored lower text; in "Track.12/Track.11/x" the first track part wins and the unknown
  // ending adds nothing.
  const Case cases[] = {
      {{"AudioOut/Track.12/TrackOut", "", "ignored"}, &m, "Bass (track 3) \u00b7 Post Mixer"},
      {{"AudioOut/Track.12/TrackOut", "", ""}, &withoutBass, "Unavailable track \u00b7 Post Mixer"},
      {{"AudioIn/Track.12/PreFxOut", "", ""}, &m, "Bass (track 3) \u00b7 Pre FX"},
      {{"AudioIn/Track.40/PostFxOut", "", ""}, &m, "Reverb \u00b7 Post FX"},
      {{"AudioIn/Track.12", "", "Ch. 1"}, &m, "Bass (track 3) \u00b7 Ch. 1"},
      {{"MidiIn/Track.11", "", ""}, &m, "Keys (track 2)"},
      {{"AudioIn/Track./TrackOut", "", ""}, &m, "Unavailable track \u00b7 Post Mixer"},
      {{"AudioOut/Track.12/Track.11/x", "", ""}, &m, "Bass (track 3)"},
      {{"AudioOut/GroupTrack", "", ""}, &m, "Drums (track 1)"},
      {{"AudioOut/Master", "", ""}, &m, "Main"},
      {{"AudioOut/Main", "", ""}, &m, "Main"},
      {{"AudioOut/None", "", ""}, &m, "None"},
      {{"AudioOut/External/S0", "Ext. Out", "1/2"}, &m, "Ext. Out \u00b7 1/2"},
      {{"AudioOut/External/S0", "Ext. Out", ""}, &m, "Ext. Out"},
      {{"AudioOut/External/S0", "", "1/2"}, &m, "Unavailable destination"},
  };
  for (const auto& c : cases) EXPECT_EQ(routingTargetName(c.target, *c.set, bass(m)), c.want) << c.target.Target;

  // A group routing of a track that is in no group names nothing.
  Track loose = track(1, "11", "midi", "Keys");
  // The owner has routing but no GroupID, so the path cannot be resolved and the stored upper text
  // is shown.
  EXPECT_EQ(routingTargetName({"AudioOut/GroupTrack", "Group", ""}, m, loose), "Group");
}

TEST(RoutingChanges, GroupAndTrackNames) {
  const Manifest m = baseSet();
  EXPECT_EQ(routingGroupName("-1", m), "Ungrouped");
  // Drums has index 0, shown as track 1.
  EXPECT_EQ(routingGroupName("30", m), "Drums (track 1)");
  EXPECT_EQ(routingGroupName("99", m), "Unavailable group");
  EXPECT_EQ(routingGroupName("", m), "Unavailable group");  // the main track has no id
  // A return track gets no number even when its name is missing.
  EXPECT_EQ(routingTrackName(m.Tracks[4]), "Untitled");
  EXPECT_EQ(routingTrackName(m.Tracks[5]), "Main");
}

TEST(RoutingChanges, Sends) {
  const Manifest m = baseSet();
  // Six sends give five entries: "1" and "01" both parse to slot 1 and share the key of the second
  // return track. "5" lies past the two returns, "-1" is negative and "x" is no number, so these
  // three keep slot keys.
  const auto sends = resolvedTrackSends({{"0", "1", "true"}, {"5", "0.5", ""}, {"-1", "", ""}, {"x", "", ""},
                                         {"1", "0.1", ""}, {"01", "0.2", ""}},
                                        m);
  ASSERT_EQ(sends.size(), 5u);
  // Slot 0 is the first return track, although that track stands at index 3 of the set.
  EXPECT_EQ(sends.at("return:40").name, "Reverb");
  EXPECT_EQ(sends.at("return:41").name, "Untitled");
  EXPECT_EQ(sends.at("return:41").send.Value, "0.2");  // a later send of the same key wins
  EXPECT_EQ(sends.at("slot:5").name, "Send 5");
  EXPECT_EQ(sends.at("slot:-1").name, "Send -1");
  EXPECT_EQ(sends.at("slot:x").name, "Send x");
}

TEST(RoutingChanges, DelayTextsAndFlags) {
  EXPECT_EQ(trackDelayDisplay("0", "false"), "0 ms");
  EXPECT_EQ(trackDelayDisplay("12", "true"), "12 samples");
  // The number is shortened to two decimals, and the flag "1" selects samples just as "true" does.
  EXPECT_EQ(trackDelayDisplay("1.2345", "1"), "1.23 samples");
  // Text that is no number is kept and still gets its unit.
  EXPECT_EQ(trackDelayDisplay("soon", "false"), "soon ms");
  EXPECT_TRUE(numericZero("0"));
  // Negative zero compares equal to 0.
  EXPECT_TRUE(numericZero("-0.0"));
  // The leading blank keeps the text from being read as a number.
  EXPECT_FALSE(numericZero(" 0"));
  EXPECT_FALSE(numericZero("0.1"));
  EXPECT_TRUE(routingBool("true"));
  EXPECT_TRUE(routingBool("1"));
  // The comparison is exact, so a capital letter makes the flag read as off.
  EXPECT_FALSE(routingBool("True"));
  EXPECT_FALSE(routingBool(""));
}

// edit receives Bass of the old and of the new set. It is a plain function pointer, so the lambdas
// cannot capture anything. An empty texts list expects no record.
struct TrackCase {
  const char* name;
  void (*edit)(Track& before, Track& after);
  std::vector<std::string> texts;
};

TEST(RoutingChanges, TrackRouting) {
  const TrackCase cases[] = {
      {"moved into a group",
       [](Track& b, Track& a) {
         b.Routing->GroupID = "-1";
         a.Routing->GroupID = "30";
       },
       {"Group set to Drums (track 1) on audio track \"Bass\"."}},
      {"moved out of every group",
       [](Track& b, Track& a) {
         b.Routing->GroupID = "30";
         a.Routing->GroupID = "-1";
       },
       {"Removed audio track \"Bass\" from group."}},
      {"group id of no track",
       [](Track& b, Track& a) {
         // The ids differ, so the move is reported even though no track has the id 77.
         b.Routing->GroupID = "-1";
         a.Routing->GroupID = "77";
       },
       {"Group set to Unavailable group on audio track \"Bass\"."}},
      {"group on one side only", [](Track&, Track& a) { a.Routing->GroupID = "30"; }, {}},
      {"delay 0 ms to 0 samples",
       [](Track& b, Track& a) {
         // The texts "0 ms" and "0 samples" differ; only the rule for zero on both sides keeps
         // this silent.
         b.Routing->Delay = TrackDelay{"0", "false"};
         a.Routing->Delay = TrackDelay{"0", "true"};
       },
       {}},
      {"delay 0 ms to 12 samples",
       [](Track& b, Track& a) {
         // One side is not zero, so the change of unit is reported along with the value.
         b.Routing->Delay = TrackDelay{"0", "false"};
         a.Routing->Delay = TrackDelay{"12", "true"};
       },
       {"Track delay: 0 ms \u2192 12 samples on audio track \"Bass\"."}},
      {"delay that is no number",
       [](Track& b, Track& a) {
         // "soon" is no number and hence not zero; the texts decide.
         b.Routing->Delay = TrackDelay{"soon", "false"};
         a.Routing->Delay = TrackDelay{"5", "false"};
       },
       {"Track delay: soon ms \u2192 5 ms on audio track \"Bass\"."}},
      {"delay written alike",
       [](Track& b, Track& a) {
         // Both values are shown as "5 ms".
         b.Routing->Delay = TrackDelay{"5", "false"};
         a.Routing->Delay = TrackDelay{"5.0", "false"};
       },
       {}},
      {"delay without unit flag",
       [](Track& b, Track& a) {
         // The old unit is unknown, so 5 and 7 are not compared.
         b.Routing->Delay = TrackDelay{"5", ""};
         a.Routing->Delay = TrackDelay{"7", "false"};
       },
       {}},
      {"output and MIDI input changed, in fixed order",
       [](Track& b, Track& a) {
         // The MIDI input is set first here, yet the output is expected first: the order comes
         // from the fixed list of routing names. "TrackIn" is no known ending, so the stored
         // "Track In" is shown, while "TrackOut" reads "Post Mixer".
         b.Routing->Routes["MidiInputRouting"] = {"MidiIn/External.All/-1", "All Ins", ""};
         a.Routing->Routes["MidiInputRouting"] = {"MidiIn/Track.11/TrackOut", "", ""};
         b.Routing->Routes["AudioOutputRouting"] = {"AudioOut/Main", "", ""};
         a.Routing->Routes["AudioOutputRouting"] = {"AudioOut/Track.30/TrackIn", "", "Track In"};
       },
       {"Output set to Drums (track 1) \u00b7 Track In on audio track \"Bass\".",
        "MIDI input set to Keys (track 2) \u00b7 Post Mixer on audio track \"Bass\"."}},
      {"main output spelled Master by one version and Main by the other",
       [](Track& b, Track& a) {
         // The paths and upper texts differ, but both endings are shown as "Main".
         b.Routing->Routes["AudioOutputRouting"] = {"AudioOut/Master", "Master", ""};
         a.Routing->Routes["AudioOutputRouting"] = {"AudioOut/Main", "Main", ""};
       },
       {}},
      {"routing added or removed is silent",
       [](Track& b, Track& a) {
         // The input exists only in the new version and the output loses its target; either way
         // one side is empty and is skipped.
         a.Routing->Routes["AudioInputRouting"] = {"AudioIn/External/S0", "Ext. In", "1"};
         b.Routing->Routes["AudioOutputRouting"] = {"AudioOut/Main", "", ""};
         a.Routing->Routes["AudioOutputRouting"] = {"", "", ""};
       },
       {}},
      {"send level and switch",
       [](Track& b, Track& a) {
         // The two lists are in different order on purpose: sends pair by return track. A level of
         // 1 is 0 dB and 0.5 is about -6.02 dB. Send 5 is the same on both sides and adds nothing.
         b.Routing->Sends = {{"0", "1", "true"}, {"5", "0.5", "true"}};
         a.Routing->Sends = {{"5", "0.5", "true"}, {"0", "0.5", "false"}};
       },
       {"Reverb send: 0 dB \u2192 -6.02 dB on audio track \"Bass\".", "Reverb send disabled on audio track \"Bass\"."}},
      {"send to a slot without return track",
       [](Track& b, Track& a) {
         // Slot 5 has no return track, so both sides meet under "slot:5" and the name "Send 5"
         // yields "Send 5 send". Level 0 is shown as -inf dB.
         b.Routing->Sends = {{"5", "0", "false"}};
         a.Routing->Sends = {{"5", "1", "1"}};
       },
       {"Send 5 send: -inf dB \u2192 0 dB on audio track \"Bass\".", "Send 5 send enabled on audio track \"Bass\"."}},
      {"send levels that format alike, and a send on one side only",
       [](Track& b, Track& a) {
         // "1" and "1.0" are both 0 dB, and the send to slot 1 is missing from the new version, so
         // it has no partner.
         b.Routing->Sends = {{"0", "1", "true"}, {"1", "1", ""}};
         a.Routing->Sends = {{"0", "1.0", "true"}};
       },
       {}},
  };
  for (const auto& c : cases) {
    // New sets for each case keep one case's edits out of the next. They hold no devices, so no
    // sidechain record can mix in.
    Manifest before = baseSet();
    Manifest after = baseSet();
    c.edit(bass(before), bass(after));
    const auto changes = semanticRoutingChanges(&before, &after);
    EXPECT_EQ(texts(changes), c.texts) << c.name;
  }
}

TEST(RoutingChanges, RecordFields) {
  Manifest before = baseSet();
  Manifest after = baseSet();
  bass(before).Routing->Sends = {{"0", "1", "true"}};
  bass(after).Routing->Sends = {{"0", "1", "false"}};
  // The output is edited after the send, but its record is expected first because routes are
  // compared before sends.
  bass(before).Routing->Routes["AudioOutputRouting"] = {"AudioOut/Main", "", ""};
  bass(after).Routing->Routes["AudioOutputRouting"] = {"AudioOut/None", "", ""};
  const auto changes = semanticRoutingChanges(&before, &after);
  ASSERT_EQ(changes.size(), 2u);
  const auto& output = changes[0];
  EXPECT_EQ(output.Kind, "track-routing");
  EXPECT_EQ(output.Action, "changed");
  EXPECT_EQ(output.sortBucket, 3);
  EXPECT_EQ(output.Setting, "AudioOutputRouting");
  EXPECT_EQ(output.Before, "Main");
  EXPECT_EQ(output.After, "None");
  // The key joins track type and id; the number is the index 2 counted from 1.
  EXPECT_EQ(output.TrackKey, "audio:12");
  EXPECT_EQ(output.TrackNumber, 3);
  const auto& send = changes[1];
  // The setting is the prefix followed by the key of the return track that the send feeds.
  EXPECT_EQ(send.Setting, "send-enabled:return:40");
  EXPECT_EQ(send.ParameterName, "Reverb send");
  EXPECT_EQ(send.Before, "Enabled");
  EXPECT_EQ(send.After, "Disabled");
}

TEST(RoutingChanges, TracksInOneVersionOnly) {
  Manifest before = baseSet();
  Manifest after = baseSet();
  bass(before).Routing->GroupID = "-1";
  bass(after).Routing->GroupID = "30";
  // Name and position still agree, but the key no longer does, so the group change goes
  // unreported.
  bass(after).ID = "13";  // another track now
  EXPECT_TRUE(semanticRoutingChanges(&before, &after).empty());

  Manifest noID = baseSet();
  // Without an id the renamed track does not pair with its old self, and its move into a group
  // stays silent.
  bass(noID).ID = "";
  bass(noID).Routing->GroupID = "-1";
  Manifest renamed = noID;
  bass(renamed).Name = "Bass 2";
  bass(renamed).Routing->GroupID = "30";
  EXPECT_TRUE(semanticRoutingChanges(&noID, &renamed).empty());

  Manifest noRouting = baseSet();
  bass(noRouting).Routing.reset();
  EXPECT_TRUE(semanticRoutingChanges(&noRouting, &after).empty());
  // A missing version gives an empty list; the tracks of the other one are not reported as
  // changes.
  EXPECT_TRUE(semanticRoutingChanges(nullptr, &after).empty());
  EXPECT_TRUE(semanticRoutingChanges(&before, nullptr).empty());
}

// Index, id, class and name are fixed so that the old and new device pair up. Upper and lower text
// are empty, so the expected names come from the path alone.
Device sidechained(std::string enabled, std::string target) {
  Device d;
  d.Index = 1;
  d.ID = "5";
  d.Class = "Compressor2";
  d.Type = "ableton";
  d.Name = "Compressor";
  d.Sidechain = DeviceSidechain{std::move(enabled), RoutingTarget{std::move(target), "", ""}};
  return d;
}

TEST(RoutingChanges, Sidechains) {
  struct Case {
    const char* name;
    Device before;
    Device after;
    std::vector<std::string> texts;
    const char* beforeText;
    const char* afterText;
  };
  // The pairs cover the switch states and the unknown values. Cases without a record leave
  // beforeText and afterText empty, since those are compared only when exactly one record comes
  // back.
  const Case cases[] = {
      {"off on both sides", sidechained("false", "AudioIn/Track.11/PostFxOut"),
       sidechained("false", "AudioIn/Track.12/PostFxOut"), {}, "", ""},
      {"on to off", sidechained("true", "AudioIn/Track.11/PostFxOut"), sidechained("false", ""),
       {"Compressor sidechain disabled on group track \"Drums\"."}, "Keys (track 2) \u00b7 Post FX", "Off"},
      {"off to on", sidechained("false", ""), sidechained("1", "AudioIn/Track.12/PreFxOut"),
       {"Compressor sidechain set to Bass (track 3) \u00b7 Pre FX on group track \"Drums\"."}, "Off",
       "Bass (track 3) \u00b7 Pre FX"},
      {"on to on, other source", sidechained("true", "AudioIn/Track.11/PostFxOut"),
       sidechained("true", "AudioIn/Track.12/PostFxOut"),
       {"Compressor sidechain set to Bass (track 3) \u00b7 Post FX on group track \"Drums\"."},
       "Keys (track 2) \u00b7 Post FX", "Bass (track 3) \u00b7 Post FX"},
      {"on to on, same source", sidechained("true", "AudioIn/Track.11/PostFxOut"),
       sidechained("true", "AudioIn/Track.11/PostFxOut"), {}, "", ""},
      {"on to on, main spelled two ways", sidechained("true", "AudioIn/Master"), sidechained("true", "AudioIn/Main"),
       {}, "", ""},
      {"on to on, source unknown on one side", sidechained("true", ""), sidechained("true", "AudioIn/None"), {}, "",
       ""},
      {"flag missing on one side", sidechained("", "AudioIn/Track.11/PostFxOut"),
       sidechained("true", "AudioIn/Track.12/PostFxOut"), {}, "", ""},
  };
  for (const auto& c : cases) {
    Manifest before = baseSet();
    Manifest after = baseSet();
    // The device sits on Drums, hence "group track" in the sentences and track number 1 in the
    // records.
    before.Tracks[0].Devices = {c.before};
    after.Tracks[0].Devices = {c.after};
    const auto changes = semanticRoutingChanges(&before, &after);
    EXPECT_EQ(texts(changes), c.texts) << c.name;
    if (changes.size() == 1) {
      EXPECT_EQ(changes[0].Kind, "device-routing");
      EXPECT_EQ(changes[0].Setting, "sidechain");
      EXPECT_EQ(changes[0].Before, c.beforeText);
      EXPECT_EQ(changes[0].After, c.afterText);
      EXPECT_EQ(changes[0].DeviceName, "Compressor");
      EXPECT_EQ(changes[0].DeviceIndex, 1);
      EXPECT_EQ(changes[0].TrackNumber, 1);
    }
  }

  // A sidechain inside a rack is located in it; an unpaired device reports nothing.
  Manifest before = baseSet();
  Manifest after = baseSet();
  Device nested = sidechained("false", "");
  nested.RackPath = {"Glue", "Chain"};
  before.Tracks[0].Devices = {nested};
  // The old set already holds its own copy of the device, so these edits reach the new set only.
  nested.Sidechain->Enabled = "true";
  nested.Sidechain->Route.Target = "AudioIn/Track.12/TrackOut";
  after.Tracks[0].Devices = {nested};
  EXPECT_EQ(texts(semanticRoutingChanges(&before, &after)),
            std::vector<std::string>{
                "Compressor sidechain set to Bass (track 3) \u00b7 Post Mixer inside Glue > Chain on group track "
                "\"Drums\"."});
  // Another class and id break the pairing, so the sidechain that was switched on is not reported
  // although the device name is unchanged.
  after.Tracks[0].Devices[0].Class = "GlueCompressor";
  after.Tracks[0].Devices[0].ID = "6";
  EXPECT_TRUE(semanticRoutingChanges(&before, &after).empty());
}

// The defaults describe a VST3 plug-in with a supported preset source, so a case names just what
// it changes. The rack path adds "inside FX" to the sentence.
Device presetPlugin(std::string preset, std::string source = "Vst3PluginInfo/Vst3Preset", std::string type = "vst3") {
  Device d;
  d.Index = 2;
  d.Class = "PluginDevice";
  d.Type = std::move(type);
  d.Name = "Pro-Q";
  d.RackPath = {"FX"};
  d.PresetName = std::move(preset);
  d.PresetSource = std::move(source);
  return d;
}

TEST(RoutingChanges, Presets) {
  const Track keys = track(1, "11", "midi", "Keys");
  // The devices are passed straight in, so no pairing takes place. The quotes in the new name are
  // escaped in the sentence but stay plain in After.
  auto record = summarizePluginPresetChange(presetPlugin("Init"), presetPlugin("Bright \"Air\""), keys);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Text, "Pro-Q preset set to \"Bright \\\"Air\\\"\" inside FX on midi track \"Keys\".");
  EXPECT_EQ(record->Kind, "device");
  EXPECT_EQ(record->Action, "changed");
  EXPECT_EQ(record->Setting, "preset");
  EXPECT_EQ(record->sortBucket, 3);
  EXPECT_EQ(record->Before, "Init");
  EXPECT_EQ(record->After, "Bright \"Air\"");
  EXPECT_EQ(record->DeviceIndex, 2);
  EXPECT_EQ(record->DeviceRackPath, std::vector<std::string>{"FX"});
  EXPECT_EQ(record->TrackNumber, 2);

  struct Case {
    const char* name;
    Device before;
    Device after;
  };
  // These give no record: an unsupported source, two different sources, an old device that is not
  // external, names that are equal once trimmed, and a new name that is empty once trimmed.
  const Case silent[] = {
      {"other preset source", presetPlugin("A", "AuPluginInfo/Preset"), presetPlugin("B", "AuPluginInfo/Preset")},
      {"sources differ", presetPlugin("A", "VstPluginInfo/VstPreset"), presetPlugin("B")},
      {"DAW device", presetPlugin("A", "Vst3PluginInfo/Vst3Preset", "ableton"), presetPlugin("B")},
      {"blanks only", presetPlugin(" A"), presetPlugin("A ")},
      {"preset cleared", presetPlugin("A"), presetPlugin(" ")},
  };
  for (const auto& c : silent) EXPECT_FALSE(summarizePluginPresetChange(c.before, c.after, keys)) << c.name;
  // The older plug-in format is reported too, as long as both sides carry the same source.
  EXPECT_TRUE(summarizePluginPresetChange(presetPlugin("A", "VstPluginInfo/VstPreset", "vst2"),
                                          presetPlugin("B", "VstPluginInfo/VstPreset", "vst2"), keys));
}

}  // namespace
}  // namespace ableton::routing_changes_test
