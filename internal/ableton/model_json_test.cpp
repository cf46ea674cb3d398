#include "internal/ableton/model_json.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/ableton/model.h"
#include "internal/base/json_writer.h"

namespace ableton {
namespace {

std::string indented(const Manifest& m) {
  auto text = base::json::marshal(m, base::json::Style::Indented);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

std::string compact(const auto& v) {
  auto text = base::json::marshal(v);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

Manifest emptyManifest() {
  Manifest m;
  m.Format = kManifestFormat;
  m.ParserVersion = kManifestParserVersion;
  return m;
}

// A small manifest that touches every record and both sides of the omission rules.
Manifest sampleManifest() {
  Manifest m = emptyManifest();
  m.Locators = {{"3", "Drop", "64"}, {"", "", ""}};
  m.Grooves = {{"7", "Swing 16", "", "", "100", "", "0"}};
  m.GlobalGrooveAmount = "100";
  m.AbletonVersion = "Ableton Live 12.0.5";
  m.Tempo = "124";
  m.TimeSignature = "4/4";
  m.ProjectKey = {true, "C#", "minor", "1", "1", false, "0"};

  Track audio;
  audio.Index = 0;
  audio.ID = "12";
  audio.Type = "audio";
  audio.Name = "Drums";
  audio.Color = "5";
  audio.Mixer = TrackMixer{};
  audio.Mixer->Volume = "0";
  audio.Mixer->Pan = "";
  audio.Routing = TrackRouting{};
  audio.Routing->GroupID = "-1";
  audio.Routing->Delay = TrackDelay{"0", ""};
  audio.Routing->Routes["MidiInputRouting"] = {"MidiIn/All", "", ""};
  audio.Routing->Routes["AudioOutputRouting"] = {"AudioOut/Main", "Main", ""};
  audio.Routing->Routes["AudioInputRouting"] = {"AudioIn/External/S0", "Ext. In", "1/2"};
  audio.Routing->Sends = {{"0", "0", "true"}};

  Device eq;
  eq.Index = 0;
  eq.ID = "0";
  eq.Class = "Eq8";
  eq.Type = "ableton";
  eq.Name = "EQ Eight";
  eq.Parameters = {{"Bands.0/ParameterA/Gain", "", "manual", "Bands 0 Parameter A Gain", "", "", "1"}};
  Device comp;
  comp.Index = 1;
  comp.Class = "Compressor2";
  comp.Type = "ableton";
  comp.Sidechain = DeviceSidechain{"false", {"AudioIn/None", "", ""}};
  comp.RackPath = {"Rack"};
  comp.ContainerPath = {"AudioEffectGroupDevice:4", "AudioEffectBranch:0"};
  comp.StateHash = "sha256:00";
  comp.KeyZones = {{"", "pad", 36, 36}};
  audio.Devices = {eq, comp};

  Track midi;
  midi.Index = 1;
  midi.Type = "midi";
  midi.Name = "Bass";
  m.Tracks = {audio, midi};

  ArrangementClip clip;
  clip.Type = "audio";
  clip.TrackID = "12";
  clip.TrackIndex = 0;
  clip.TrackName = "Drums";
  clip.Time = "0";
  clip.SampleReference.RelativePath = "Samples/kick.wav";
  clip.SampleReference.ProjectPath = "Samples/kick.wav";
  clip.WarpMarkers = {{"", "0", "0"}};
  ArrangementClip notes;
  notes.Type = "midi";
  notes.TrackIndex = 1;
  notes.MidiNotes = {MidiNote({"true", "1", "20", "60", "0", "0.25", "100", "64"})};
  m.ArrangementClips = {clip, notes};

  AutomationEnvelope env;
  env.TargetID = "99";
  env.Target.ID = "99";
  env.Target.TrackIndex = 1;
  env.Target.DeviceIndex = 0;
  env.Target.DeviceRackPath = {"Rack"};
  env.Events = {AutomationEvent({"1", "Float", "-63072000", "0.5", "", ""})};
  AutomationEnvelope bare;
  m.AutomationEnvelopes = {env, bare};
  m.FileReferences = {clip.SampleReference};
  return m;
}

TEST(ManifestJson, EmptySetWritesRequiredKeysAndEmptyLists) {
  EXPECT_EQ(indented(emptyManifest()),
            "{\n"
            "  \"format\": \"ableton-live-set\",\n"
            "  \"parserVersion\": 13,\n"
            "  \"projectKey\": {},\n"
            "  \"tracks\": [],\n"
            "  \"arrangementClips\": [],\n"
            "  \"fileReferences\": []\n"
            "}");
}

TEST(ManifestJson, SampleManifestGolden) {
  // Keys in record order, "routes" sorted, empty if-set keys left out, "0" and a present
  // empty optional text kept, "sampleReference": {} on the MIDI clip, no "trackIndex" on track 0.
  EXPECT_EQ(compact(sampleManifest()),
            R"({"locators":[{"id":"3","name":"Drop","time":"64"},{"name":"","time":""}],)"
            R"("grooves":[{"id":"7","name":"Swing 16","timingAmount":"100","velocityAmount":"0"}],)"
            R"("globalGrooveAmount":"100","format":"ableton-live-set","parserVersion":13,)"
            R"("abletonVersion":"Ableton Live 12.0.5","tempo":"124","timeSignature":"4/4",)"
            R"("projectKey":{"enabled":true,"root":"C#","scale":"minor","rootValue":"1",)"
            R"("scaleValue":"1","accidentalSpellingPreference":"0"},"tracks":[{"routing":{"groupId":"-1",)"
            R"("delay":{"value":"0"},"routes":{"AudioInputRouting":{"target":"AudioIn/External/S0",)"
            R"("upper":"Ext. In","lower":"1/2"},"AudioOutputRouting":{"target":"AudioOut/Main",)"
            R"("upper":"Main"},"MidiInputRouting":{"target":"MidiIn/All"}},"sends":[{"id":"0",)"
            R"("value":"0","enabled":"true"}]},"index":0,"id":"12","type":"audio",)"
            R"("name":"Drums","color":"5","mixer":{"volume":"0","pan":""},"devices":[{"index":0,)"
            R"("id":"0","class":"Eq8","type":"ableton","name":"EQ Eight","parameters":[)"
            R"({"id":"Bands.0/ParameterA/Gain",)"
            R"("kind":"manual","name":"Bands 0 Parameter A Gain","value":"1"}]},)"
            R"({"sidechain":{"enabled":"false","route":{"target":"AudioIn/None"}},)"
            R"("index":1,"class":"Compressor2","type":"ableton","rackPath":["Rack"],)"
            R"("containerPath":["AudioEffectGroupDevice:4","AudioEffectBranch:0"],)"
            R"("stateHash":"sha256:00","keyZones":[{"kind":"pad","lowKey":36,"highKey":36}]}]},)"
            R"({"index":1,"type":"midi","name":"Bass"}],"arrangementClips":[{"type":"audio",)"
            R"("trackId":"12","trackName":"Drums","time":"0","sampleReference":{"relativePath":"Samples/kick.wav",)"
            R"("projectPath":"Samples/kick.wav"},"warpMarkers":[{"secTime":"0","beatTime":"0"}]},)"
            R"({"type":"midi","trackIndex":1,"sampleReference":{},"midiNotes":[{"isEnabled":"true",)"
            R"("id":"1","keyTrackId":"20","pitch":"60","time":"0","duration":"0.25",)"
            R"("velocity":"100","offVelocity":"64"}]}],"automationEnvelopes":[{"targetId":"99",)"
            R"("target":{"id":"99","trackIndex":1,"deviceRackPath":["Rack"]},"events":[{"id":"1",)"
            R"("kind":"Float","time":"-63072000","value":"0.5"}]},{"target":{"id":""}}],)"
            R"("fileReferences":[{"relativePath":"Samples/kick.wav","projectPath":"Samples/kick.wav"}]})");
}

// Both readers of stored models: the tree reader and the streaming one.
using ManifestReader = base::Result<Manifest> (*)(std::string_view);
const ManifestReader kReaders[] = {
    [](std::string_view text) { return base::json::unmarshal<Manifest>(text); },
    [](std::string_view text) { return readManifestJSON(text); },
};

TEST(ManifestJson, RoundTripKeepsBytes) {
  for (ManifestReader read : kReaders) {
    for (const Manifest& m : {emptyManifest(), sampleManifest()}) {
      std::string first = indented(m);
      auto back = read(first);
      ASSERT_TRUE(back.ok()) << back.error().message();
      EXPECT_EQ(indented(*back), first);
      EXPECT_TRUE(*back == m);
    }
  }
}

TEST(ManifestJson, ApproximateBytesGrowWithTheModel) {
  const size_t empty = approximateBytes(emptyManifest());
  Manifest big = sampleManifest();
  const size_t sample = approximateBytes(big);
  EXPECT_GT(sample, empty);
  big.Tracks.resize(1000, big.Tracks.at(0));
  EXPECT_GT(approximateBytes(big), sample + 1000 * sizeof(Track));
}

TEST(ManifestJson, ReadKeepsPresentEmptyOptionalsApartFromAbsentOnes) {
  auto back = base::json::unmarshal<Manifest>(compact(sampleManifest()));
  ASSERT_TRUE(back.ok()) << back.error().message();
  const Track& drums = back->Tracks.at(0);
  ASSERT_TRUE(drums.Mixer.has_value());
  EXPECT_EQ(drums.Mixer->Pan, std::optional<std::string>(""));
  EXPECT_FALSE(drums.Mixer->Speaker.has_value());
  EXPECT_FALSE(back->Tracks.at(1).Mixer.has_value());
  EXPECT_FALSE(back->Tracks.at(1).Routing.has_value());
  ASSERT_TRUE(drums.Routing.has_value());
  EXPECT_EQ(drums.Routing->Routes.at("AudioInputRouting").Lower, "1/2");
  EXPECT_EQ(back->ArrangementClips.at(1).MidiNotes.at(0).text(MidiNote::OffVelocity), "64");
}

TEST(ManifestJson, ReadsOlderAndLooserManifests) {
  // Manifests of older parsers lack keys; those keep their defaults (version 0 means "older
  // than any versioned parser"). Keys match without regard to case, and null lists are empty.
  for (ManifestReader read : kReaders) {
    auto old = read(
        R"({"format":"ableton-live-set","Tempo":"120","tracks":null,"projectKey":null,)"
        R"("arrangementClips":[{"type":"midi","sampleReference":{}}]})");
    ASSERT_TRUE(old.ok()) << old.error().message();
    EXPECT_EQ(old->ParserVersion, 0);
    EXPECT_EQ(old->Tempo, "120");
    EXPECT_TRUE(old->Tracks.empty());
    EXPECT_FALSE(old->ProjectKey.Enabled);
    ASSERT_EQ(old->ArrangementClips.size(), 1u);
    EXPECT_EQ(old->ArrangementClips[0].TrackIndex, 0);
  }
}

TEST(ManifestJson, ReadRefusesWrongTypes) {
  struct Case {
    const char* json;
    const char* fieldName;
  };
  const Case cases[] = {
      {R"({"parserVersion":"13"})", "parserVersion"},
      {R"({"tracks":[{"index":1.5}]})", "tracks"},
      {R"({"tracks":{}})", "tracks"},
      {R"({"projectKey":{"enabled":"true"}})", "projectKey"},
      {R"({"tracks":[{"routing":{"routes":{"AudioInputRouting":{"target":7}}}}]})", "target"},
      {R"([])", ""},
      {R"({"tempo":"120"} trailing)", ""},
  };
  for (ManifestReader read : kReaders) {
    for (const Case& c : cases) {
      auto back = read(c.json);
      ASSERT_FALSE(back.ok()) << c.json;
      EXPECT_NE(back.error().message().find(c.fieldName), std::string::npos) << back.error().message();
    }
  }
}

}  // namespace
}  // namespace ableton
