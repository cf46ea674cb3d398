/*
 * Checks the records for tempo, key, tracks, devices, parameters and mixers, mostly by their exact
 * sentences. Small builders make tracks, devices and parameters, and tables of cases feed them as
 * old and new versions to the comparisons. Since whole lists of sentences are compared, a missing,
 * extra or misplaced record fails a case too. The last test covers the guards that decide whether
 * a set can be compared at all.
 */
#include "internal/ableton/track_changes.h"

#include <gtest/gtest.h>

namespace ableton::track_changes_test {
namespace {

Track track(std::string id, std::string type, std::string name, int64_t index) {
  Track t;
  t.ID = std::move(id);
  t.Type = std::move(type);
  t.Name = std::move(name);
  t.Index = index;
  return t;
}

// The ID follows the index: eq(0) has "100" and eq(1) has "101". An EQ that changes position in a
// case therefore changes its ID too, and the cases below still expect the two to be paired.
Device eq(int64_t index, std::vector<DeviceParameter> parameters = {}) {
  Device d;
  d.Index = index;
  d.ID = std::to_string(100 + index);
  d.Class = "Eq8";
  d.Type = "ableton";
  d.Name = "EQ Eight";
  d.Parameters = std::move(parameters);
  return d;
}

// Starts from eq for the shared fields but has a fixed ID, so this device keeps its ID at any
// index.
Device reverb(int64_t index) {
  Device d = eq(index);
  d.ID = "200";
  d.Class = "Reverb";
  d.Name = "Reverb";
  return d;
}

DeviceParameter param(std::string id, std::string name, std::string value) {
  DeviceParameter p;
  p.ID = std::move(id);
  p.Kind = "manual";
  p.Name = std::move(name);
  p.Value = std::move(value);
  return p;
}

// Keeps the order of the records, so the comparisons below check the order as well.
std::vector<std::string> texts(const std::vector<SemanticChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.Text);
  return out;
}

TEST(TrackChanges, TempoAndKey) {
  Manifest a, b;
  a.Tempo = "120";
  b.Tempo = "120.000000";
  auto tempo = semanticTempoChanges(a, b);
  ASSERT_EQ(tempo.size(), 1u);
  EXPECT_EQ(tempo[0].Text, "Tempo changed from 120 BPM to 120.000000 BPM.");
  EXPECT_EQ(tempo[0].Setting, "tempo");
  // A tempo missing on one side gives no record, although the texts differ.
  b.Tempo = "";
  EXPECT_TRUE(semanticTempoChanges(a, b).empty());

  // off keeps the default values; its display text must come out empty for the set and cleared
  // cases to hold.
  ProjectKey off, cminor, dmajor;
  cminor.Enabled = dmajor.Enabled = true;
  cminor.Root = "C";
  cminor.Scale = "Minor";
  dmajor.Root = "D";
  dmajor.Scale = "Major";
  struct Case {
    ProjectKey before, after;
    const char* action;
    const char* text;
  };
  // The last case pins down the result for equal keys: the action still reads "changed", and only
  // the empty text shows that nothing happened.
  const Case cases[] = {
      {off, cminor, "added", "Project key set to C Minor."},
      {cminor, off, "removed", "Project key cleared from C Minor."},
      {cminor, dmajor, "changed", "Project key changed from C Minor to D Major."},
      {cminor, cminor, "changed", ""},
  };
  for (const auto& c : cases) {
    auto r = projectKeyChange(c.before, c.after);
    EXPECT_EQ(r.Action, c.action);
    EXPECT_EQ(r.Text, c.text);
    EXPECT_EQ(r.Setting, "project-key");
  }
}

TEST(TrackChanges, TrackRecords) {
  // An empty name is shown as "Untitled"; quotes inside a name, as in the next check, come out
  // escaped.
  auto added = trackSemanticChange("added", track("5", "midi", "", 0));
  EXPECT_EQ(added.Text, "Added midi track \"Untitled\".");
  EXPECT_TRUE(added.WholeTrack);
  EXPECT_EQ(added.sortBucket, 1);
  EXPECT_EQ(trackSemanticChange("removed", track("6", "return", "A \"Verb\"", 7)).Text,
            "Removed return track \"A \\\"Verb\\\"\".");
}

TEST(TrackChanges, DeviceLineupAndParameters) {
  struct Case {
    const char* name;
    std::vector<Device> before, after;
    std::vector<std::string> texts;
  };
  // In "swapped" both devices are reported, in the order of the new line-up: Reverb, now at index
  // 0, comes first. In "inserted before" the EQ also goes from 0 to 1, but only because of the
  // insertion, so just the added device is expected.
  const Case cases[] = {
      {"added", {eq(0)}, {eq(0), reverb(1)}, {"Added Reverb to audio track \"Bass\"."}},
      {"removed", {eq(0), reverb(1)}, {eq(0)}, {"Removed Reverb from audio track \"Bass\"."}},
      {"swapped",
       {eq(0), reverb(1)},
       {reverb(0), eq(1)},
       {"Moved Reverb on audio track \"Bass\" from position 2 to 1.",
        "Moved EQ Eight on audio track \"Bass\" from position 1 to 2."}},
      {"inserted before", {eq(0)}, {reverb(0), eq(1)}, {"Added Reverb to audio track \"Bass\"."}},
      {"parameter",
       {eq(0, {param("Bands.0/ParameterA/Freq", "Band 1 frequency", "1000")})},
       {eq(0, {param("Bands.0/ParameterA/Freq", "Band 1 frequency", "1500")})},
       {"Changed EQ Eight parameter \"Band 1 frequency\" on audio track \"Bass\" from 1 kHz to 1.5 kHz."}},
      {"parameter only in new device", {eq(0)}, {eq(0, {param("X", "Gain", "1")})}, {}},
  };
  const Track before = track("9", "audio", "Bass", 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both versions are the same track and differ in nothing but their devices.
    Track old = before, now = before;
    old.Devices = c.before;
    now.Devices = c.after;
    EXPECT_EQ(texts(semanticDeviceChanges(old, now)), c.texts);
  }

  // A parameter record suppresses the state record; state alone gives one.
  Track old = before, now = before;
  // One device with two different hashes and no parameters, so the state is the only difference
  // left to report.
  Device stateOnly = eq(0);
  stateOnly.StateHash = "sha256:aa";
  old.Devices = {stateOnly};
  stateOnly.StateHash = "sha256:bb";
  now.Devices = {stateOnly};
  auto state = semanticDeviceChanges(old, now);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].Text, "EQ Eight changed on audio track \"Bass\".");
  EXPECT_EQ(state[0].Setting, "state");
  EXPECT_EQ(state[0].sortBucket, 3);
  // The differing hashes are still in place, so both the state and a parameter differ here, yet
  // one record is expected.
  old.Devices[0].Parameters = {param("Gain", "Gain", "0")};
  now.Devices[0].Parameters = {param("Gain", "Gain", "1")};
  auto withParameter = semanticDeviceChanges(old, now);
  ASSERT_EQ(withParameter.size(), 1u);
  EXPECT_EQ(withParameter[0].Kind, "parameter");

  // The sidechain switch is the routing diff's when both versions have a sidechain.
  Device a = eq(0, {param("SideChain/OnOff", "Sidechain", "false")});
  Device b = eq(0, {param("SideChain/OnOff", "Sidechain", "true")});
  // Without sidechains the switch is an ordinary parameter and gives its record.
  EXPECT_EQ(semanticParameterChanges(a, b, before).size(), 1u);
  // An empty sidechain is enough, because the comparison asks only whether both versions have one.
  a.Sidechain = DeviceSidechain{};
  b.Sidechain = DeviceSidechain{};
  EXPECT_TRUE(semanticParameterChanges(a, b, before).empty());
}

TEST(TrackChanges, Mixer) {
  struct Case {
    const char* name;
    TrackMixer before, after;
    std::vector<std::string> texts;
  };
  // The common starting point, with volume "1" shown as 0 dB and pan "0" shown as center. It
  // stores no crossfader value, which the "one side only" case relies on.
  TrackMixer unity;
  unity.Volume = "1";
  unity.Pan = "0";
  unity.Speaker = "true";
  // Changes a copy, so unity stays the same for each case. The parameter is a plain function
  // pointer, so the lambdas passed in can't capture anything.
  auto edited = [&](void (*edit)(TrackMixer&)) {
    TrackMixer m = unity;
    edit(m);
    return m;
  };
  const Case cases[] = {
      {"volume off",
       unity,
       edited([](TrackMixer& m) { m.Volume = "0"; }),
       {"Changed volume on midi track \"Keys\" from 0 dB to -inf dB."}},
      {"pan",
       unity,
       edited([](TrackMixer& m) { m.Pan = "-0.5"; }),
       {"Changed pan on midi track \"Keys\" from center to 50L."}},
      {"speaker spelled differently", unity, edited([](TrackMixer& m) { m.Speaker = "1"; }), {}},
      {"one side only", unity, edited([](TrackMixer& m) { m.CrossFadeState = "1"; }), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Track old = track("4", "midi", "Keys", 0), now = old;
    old.Mixer = c.before;
    now.Mixer = c.after;
    EXPECT_EQ(texts(semanticTrackMixerChanges(old, now)), c.texts);
  }
  Track bare = track("4", "midi", "Keys", 0), mixed = bare;
  mixed.Mixer = unity;
  // The mixer exists but stores no value, which must count the same as having none; otherwise the
  // track would be compared with the mixed one.
  bare.Mixer = TrackMixer{};
  EXPECT_FALSE(trackHasMixerData(bare));
  EXPECT_TRUE(semanticTrackMixerChanges(bare, mixed).empty());
}

TEST(TrackChanges, Guards) {
  Manifest old;
  // Version 1 lies below both limits, 2 for devices and 10 for mixers, so the contents of the
  // tracks decide until the version is raised.
  old.ParserVersion = 1;
  old.Tracks = {track("1", "audio", "A", 0)};
  EXPECT_FALSE(manifestSupportsDeviceDiffs(old));
  EXPECT_FALSE(manifestSupportsTrackMixerDiffs(old));
  old.Tracks[0].Devices = {eq(0)};
  EXPECT_TRUE(manifestSupportsDeviceDiffs(old));
  old.Tracks[0].Mixer = TrackMixer{};
  // A single stored value is enough, even a "0".
  old.Tracks[0].Mixer->Pan = "0";
  EXPECT_TRUE(manifestSupportsTrackMixerDiffs(old));
  // This set has no tracks, so the version alone must satisfy both guards.
  Manifest current;
  current.ParserVersion = kManifestParserVersion;
  EXPECT_TRUE(manifestSupportsDeviceDiffs(current));
  EXPECT_TRUE(manifestSupportsTrackMixerDiffs(current));
}

}  // namespace
}  // namespace ableton::track_changes_test
