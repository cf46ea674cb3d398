/*
 * Pins how a Manifest is written to JSON and read back: exact bytes, the omission rules, what the
 * readers accept or refuse, and the digests of list elements. The first half builds its models by
 * hand (sampleManifest, and largeManifest on top of it) and runs them through the writer, both
 * readers and elementDigests. The second half starts from set XML: song builds a set with one
 * edit, read parses it, stored writes the unedited one, and readBeside reads that text against the
 * edited model and its digests. There the model read in full is the control that the partly read
 * one must match, in its fields and in the diff it produces.
 */
#include "internal/ableton/model_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/semantic_change.h"
#include "internal/ableton/semantic_change_json.h"
#include "internal/ableton/semantic_diff.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_stream_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/keyed_digest.h"
#include "internal/base/sha256.h"
#include "internal/testing/ableton_set_builder.h"

namespace ableton {
namespace {

// A failed write is reported without stopping the test and yields an empty text, so the caller's
// own comparison fails as well instead of reading a missing value.
std::string indented(const Manifest& m) {
  auto text = base::json::marshal(m, base::json::Style::Indented);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

// Takes whatever the writer can marshal, not just a Manifest: the digest test uses it to measure a
// single clip. No style is passed, and the golden below shows that this means no spaces or line
// breaks.
std::string compact(const auto& v) {
  auto text = base::json::marshal(v);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

// The two header fields are set by hand because a default Manifest has parser version 0, which
// stands for a model older than versioned parsers.
Manifest emptyManifest() {
  Manifest m;
  m.Format = kManifestFormat;
  m.ParserVersion = kManifestParserVersion;
  return m;
}

// A small manifest that touches every record and both sides of the omission rules.
Manifest sampleManifest() {
  Manifest m = emptyManifest();
  // The second locator is all empty and comes out as {"name":"","time":""}: an empty id is left
  // out, while name and time are written regardless.
  m.Locators = {{"3", "Drop", "64"}, {"", "", ""}};
  // The grid and the quantization and random amounts are empty and vanish from the text. The
  // velocity amount "0" stays, as the rule looks at whether the text is empty, not at its numeric
  // value.
  m.Grooves = {{"7", "Swing 16", "", "", "100", "", "0"}};
  m.GlobalGrooveAmount = "100";
  m.AbletonVersion = "Ableton Live 12.0.5";
  m.Tempo = "124";
  m.TimeSignature = "4/4";
  // The same rule inside one record: the false flag is left out, while the text "0" after it is
  // kept as accidentalSpellingPreference.
  m.ProjectKey = {true, "C#", "minor", "1", "1", false, "0"};

  Track audio;
  audio.Index = 0;
  audio.ID = "12";
  audio.Type = "audio";
  audio.Name = "Drums";
  audio.Color = "5";
  audio.Mixer = TrackMixer{};
  audio.Mixer->Volume = "0";
  // Pan is set to an empty text and is written as "pan":"". The mixer's Speaker is never set and
  // has no key, so the two states stay apart in the JSON.
  audio.Mixer->Pan = "";
  audio.Routing = TrackRouting{};
  audio.Routing->GroupID = "-1";
  audio.Routing->Delay = TrackDelay{"0", ""};
  // Inserted in the order MIDI input, audio output, audio input, so that the golden, which has
  // audio input first and MIDI input last, proves the keys are sorted on writing.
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
  // A zone of a single key, 36 to 36: both bounds are written as numbers even when they are equal,
  // and the empty first text is left out.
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
  // Zero is left out for a clip's trackIndex, though a track's own index 0 is written. A reader
  // gets the 0 back from the field's default.
  clip.TrackIndex = 0;
  clip.TrackName = "Drums";
  clip.Time = "0";
  clip.SampleReference.RelativePath = "Samples/kick.wav";
  clip.SampleReference.ProjectPath = "Samples/kick.wav";
  clip.WarpMarkers = {{"", "0", "0"}};
  ArrangementClip notes;
  notes.Type = "midi";
  notes.TrackIndex = 1;
  // The eight texts go by position: isEnabled, id, keyTrackId, pitch, time, duration, velocity,
  // offVelocity. Swapping two of them still compiles and shows up just in the golden.
  notes.MidiNotes = {MidiNote({"true", "1", "20", "60", "0", "0.25", "100", "64"})};
  m.ArrangementClips = {clip, notes};

  AutomationEnvelope env;
  env.TargetID = "99";
  env.Target.ID = "99";
  env.Target.TrackIndex = 1;
  // Device index 0 is left out of the golden's target, like a track index of 0, while the rack
  // path beside it is written.
  env.Target.DeviceIndex = 0;
  env.Target.DeviceRackPath = {"Rack"};
  env.Events = {AutomationEvent({"1", "Float", "-63072000", "0.5", "", ""})};
  // An envelope with nothing set still writes {"target":{"id":""}}: the target and its id are
  // required, whereas targetId and the event list go when empty.
  AutomationEnvelope bare;
  m.AutomationEnvelopes = {env, bare};
  m.FileReferences = {clip.SampleReference};
  return m;
}

// Tracks, clips and file references are written as [] and the project key as {}, while locators,
// grooves and automation envelopes have no key when empty. The 14 is a literal here and in the
// sample golden, so raising kManifestParserVersion means editing both.
TEST(ManifestJson, EmptySetWritesRequiredKeysAndEmptyLists) {
  EXPECT_EQ(indented(emptyManifest()),
            "{\n"
            "  \"format\": \"ableton-live-set\",\n"
            "  \"parserVersion\": 14,\n"
            "  \"projectKey\": {},\n"
            "  \"tracks\": [],\n"
            "  \"arrangementClips\": [],\n"
            "  \"fileReferences\": []\n"
            "}");
}

// The whole text is compared as one string, so a key that merely changes its place fails too,
// although the JSON would mean the same.
TEST(ManifestJson, SampleManifestGolden) {
  // Keys in record order, "routes" sorted, empty if-set keys left out, "0" and a present
  // empty optional text kept, "sampleReference": {} on the MIDI clip, no "trackIndex" on track 0.
  EXPECT_EQ(compact(sampleManifest()),
            R"({"locators":[{"id":"3","name":"Drop","time":"64"},{"name":"","time":""}],)"
            R"("grooves":[{"id":"7","name":"Swing 16","timingAmount":"100","velocityAmount":"0"}],)"
            R"("globalGrooveAmount":"100","format":"ableton-live-set","parserVersion":14,)"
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
// Lambdas without captures convert to plain function pointers, which gives both readers one
// signature and lets a test loop over them with the same expectations.
const ManifestReader kReaders[] = {
    [](std::string_view text) { return base::json::unmarshal<Manifest>(text); },
    [](std::string_view text) { return readManifestJSON(text); },
};

// Compares the model as well as the text, since a difference in something the writer leaves out
// would not show in the bytes.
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

// A model of several MiB with texts of every escaping rule: the writer hands its text over in
// pieces, and a clip of it is longer than one piece.
Manifest largeManifest() {
  Manifest m = sampleManifest();
  // Holds a quote, a backslash, angle brackets, an ampersand, a tab, a control byte, U+2028, a
  // two-byte letter and a lone 0xFF that is not valid UTF-8. The letters after the hex escapes
  // matter: g to j are no hex digits and so end the escape, where a letter from a to f would be
  // taken into it.
  const std::string odd = "a\"b\\c<d>&e\tf\x01g\xE2\x80\xA8h\xC3\xA9i\xFFj";
  for (int c = 0; c < 24; ++c) {
    // Copies the sample's MIDI clip with its one note, so the notes below come on top of it. Clip
    // c lands at index c + 2, behind the two sample clips.
    ArrangementClip clip = m.ArrangementClips[1];
    clip.ID = std::to_string(c);
    clip.Name = c % 3 == 0 ? odd + std::string(300 + static_cast<size_t>(c), 'x') : "Clip " + std::to_string(c);
    // Clip 5 alone gets 10000 notes, which makes its text longer than one piece of the writer. The
    // digest test checks this at index 7.
    const int notes = c == 5 ? 10000 : 600;
    for (int n = 0; n < notes; ++n) {
      // Gives varied but repeatable times without padding: n = 10 gives "2.370" and n = 28 gives
      // "7.36". Being computed from n alone, they keep the pinned hash stable.
      const std::string time = std::to_string(n / 4) + "." + std::to_string((n * 37) % 1000);
      const std::string velocity = n % 7 == 0 ? "100.00000000000001" : std::to_string(60 + n % 67);
      clip.MidiNotes.push_back(MidiNote({n % 11 == 0 ? "false" : "true", std::to_string(n), std::to_string(c),
                                         std::to_string(36 + n % 60), time, "0.25", velocity, n % 5 == 0 ? "" : "64"}));
    }
    m.ArrangementClips.push_back(std::move(clip));
  }
  for (int e = 0; e < 6; ++e) {
    AutomationEnvelope env = m.AutomationEnvelopes[0];
    env.ID = std::to_string(e);
    for (int p = 0; p < 1000; ++p) {
      env.Events.push_back(AutomationEvent({std::to_string(p), "Float", std::to_string(p * 3) + ".5",
                                            "0.0" + std::to_string(p % 97), p % 9 == 0 ? "0.5,0.5" : "", ""}));
    }
    m.AutomationEnvelopes.push_back(std::move(env));
  }
  m.Tracks.push_back(m.Tracks[0]);  // equal elements: the first one's index is kept
  return m;
}

// Each element's digest of one top-level list, as a stored model's reader finds it in the text.
std::vector<std::string> elementDigestsInText(const std::string& text, std::string_view list) {
  // Walks the top-level keys and digests the raw text of the elements of one list. This finds the
  // digests from the stored text alone, without the model, which makes it an independent check on
  // elementDigests.
  std::vector<std::string> out;
  base::json::StreamReader s(text);
  std::string key;
  EXPECT_TRUE(s.beginObject());
  while (s.nextKey(key)) {
    // The value of a key that is not wanted still has to be consumed before the next key can be
    // read.
    if (key != list) {
      EXPECT_TRUE(s.skipValue());
      continue;
    }
    EXPECT_TRUE(s.beginArray());
    while (s.nextElement()) {
      base::KeyedDigest digest;
      // The element's text may arrive in several pieces. They go into one digest in order, so
      // where the text is split must not change the result.
      EXPECT_TRUE(s.skipValueText([&](std::string_view piece) { digest.update(piece); }));
      const std::array<uint8_t, 16> bytes = digest.finish();
      // The string holds the 16 raw digest bytes, not hex. It is built from iterators because a
      // zero byte among them must not end it.
      out.emplace_back(bytes.begin(), bytes.end());
    }
  }
  EXPECT_TRUE(s.finish());
  return out;
}

// A status compares the written text with stored models' texts, and these digests with their
// elements' texts: both must stay those of the stored text, byte for byte.
TEST(ManifestJson, ElementDigestsAreThoseOfTheStoredText) {
  const Manifest m = largeManifest();
  const std::string text = indented(m);
  // These two sizes are what makes the test worth running: the text must span more than three
  // pieces and one clip more than one. If the builder shrinks or the piece grows, this fails
  // rather than letting the piecewise path go untested.
  ASSERT_GT(text.size(), 3 * base::json::Writer::kSinkPiece);
  ASSERT_GT(compact(m.ArrangementClips[7]).size(), base::json::Writer::kSinkPiece);
  // The text itself as this format has always written it, but for the reader's version.
  std::string asFirstWritten = text;
  // The hash was taken with parser version 13. Putting 13 back before hashing lets the version
  // rise without a new hash, while another change to the writer's output or to the builders above
  // still breaks it.
  const std::string version = "\"parserVersion\": " + std::to_string(kManifestParserVersion) + ",";
  ASSERT_NE(asFirstWritten.find(version), std::string::npos);
  asFirstWritten.replace(asFirstWritten.find(version), version.size(), "\"parserVersion\": 13,");
  EXPECT_EQ(base::sha256Hex(asFirstWritten), "e73c3f762fd80c98c520c5fe354d482072a2868bcd2300278749910cf9d7997f");
  std::string written;
  // One call gives both the digests and, through the callback, the text in pieces. Joined, the
  // pieces must equal what marshal returns for the same model.
  const ElementDigests digests = elementDigests(m, [&](std::string_view piece) { written += piece; });
  EXPECT_TRUE(digests.Written);
  EXPECT_EQ(written, text);
  const struct {
    const char* list;
    const std::unordered_map<std::string, size_t>& digests;
  } lists[] = {{"tracks", digests.Tracks},
               {"arrangementClips", digests.ArrangementClips},
               {"automationEnvelopes", digests.AutomationEnvelopes}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.list);
    const std::vector<std::string> inText = elementDigestsInText(text, l.list);
    std::unordered_map<std::string, size_t> expected;
    // try_emplace does nothing for a digest already present, so equal elements keep the lowest
    // index. Tracks A, B, A give A at 0 and B at 1.
    for (size_t i = 0; i < inText.size(); ++i) expected.try_emplace(inText[i], i);
    EXPECT_EQ(l.digests, expected);
  }
  // Three tracks, the last equal to the first, leave two digests.
  EXPECT_EQ(digests.Tracks.size() + 1, m.Tracks.size());
}

TEST(ManifestJson, ApproximateBytesGrowWithTheModel) {
  const size_t empty = approximateBytes(emptyManifest());
  Manifest big = sampleManifest();
  const size_t sample = approximateBytes(big);
  EXPECT_GT(sample, empty);
  // The sample has two tracks, so 998 are added, yet the growth must exceed 1000 times
  // sizeof(Track). Counting the bare structs would fall short; the texts and lists they own have
  // to be counted too.
  big.Tracks.resize(1000, big.Tracks.at(0));
  EXPECT_GT(approximateBytes(big), sample + 1000 * sizeof(Track));
}

TEST(ManifestJson, ReadKeepsPresentEmptyOptionalsApartFromAbsentOnes) {
  auto back = base::json::unmarshal<Manifest>(compact(sampleManifest()));
  ASSERT_TRUE(back.ok()) << back.error().message();
  const Track& drums = back->Tracks.at(0);
  ASSERT_TRUE(drums.Mixer.has_value());
  // Compared with an optional that holds "", so a reader that turned the empty text into an absent
  // one would fail here.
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
    // "Tempo" has a capital on purpose, to show the case-blind match. The null track list and null
    // project key count as absent, and the clip gets track index 0 from its default.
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
  // The second text must occur in the error message, so that a fault deep in a model can be
  // located. Where it is empty the search matches every message, and the case asks just that the
  // read fails.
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

// A stored model read beside the set as it is now: the diff must say exactly what it says
// against the stored model read in full, while the clips the two share keep one copy of notes.
namespace ableton::model_json_beside_test {
namespace {

using namespace testing_support;

// Each value but kNone stands for one change to the set that song builds; kNone is the stored head
// the others are compared with.
enum class Edit {
  kNone,
  kTempo,
  kNoteMoved,
  kClipAdded,
  kClipRemoved,
  kTrackAdded,
  kTrackRemoved,
  kTrackRenamed,
  kTracksReordered,
  kDeviceParameter,
  kAutomationPoint,
};

// Ids, names and times stay the same whatever the edit, so two sets differ by that edit alone. The
// volume and the envelope share the id 8001, which ties the automation to that parameter.
SetBuilder song(Edit edit) {
  auto is = [&](Edit e) { return edit == e; };
  TrackBuilder drums = TrackBuilder::audio("Drums");
  if (is(Edit::kTrackRenamed)) drums.userName("Beats");
  drums.id("10")
      .volume("1", "8001")
      .add(DeviceBuilder("Eq8").id("1").param("Bands.0/ParameterA/Gain", is(Edit::kDeviceParameter) ? "3" : "1"))
      .add(ClipBuilder::audio("0").id("1").name("Loop").currentEnd("16"))
      .add(EnvelopeBuilder("8001")
               .floatEvent("-63072000", "1")
               .floatEvent("0", "1")
               .floatEvent(is(Edit::kAutomationPoint) ? "16" : "32", "0.5"));
  if (!is(Edit::kClipRemoved)) drums.add(ClipBuilder::audio("32").id("2").name("Loop").currentEnd("48"));
  TrackBuilder keys = TrackBuilder::midi("Keys");
  keys.id("20")
      .add(ClipBuilder::midi("0")
               .id("3")
               .name("Chords")
               .currentEnd("16")
               .note({"60", "0"})
               .note({"64", is(Edit::kNoteMoved) ? "1.5" : "1"})
               .note({"67", "2"}))
      .add(ClipBuilder::midi("16").id("4").name("Bass").currentEnd("32").note({"36", "0"}).note({"38", "1"}));
  if (is(Edit::kClipAdded)) keys.add(ClipBuilder::midi("32").id("5").name("Fill").currentEnd("40").note({"72", "0"}));
  SetBuilder set;
  set.tempo(is(Edit::kTempo) ? "128" : "120").locator({"1", "Intro", "0"}).locator({"2", "Drop", "32"});
  // Swapping the first two tracks changes the track index recorded in their clips, although
  // nothing inside the clips was touched.
  if (is(Edit::kTracksReordered)) {
    set.add(keys).add(drums);
  } else {
    set.add(drums).add(keys);
  }
  // Vox, and Pad when it is added, come after the other two, so adding or removing them leaves the
  // indexes of Drums and Keys alone.
  if (!is(Edit::kTrackRemoved)) {
    set.add(TrackBuilder::audio("Vox").id("30").add(ClipBuilder::audio("8").id("6").name("Verse").currentEnd("24")));
  }
  if (is(Edit::kTrackAdded)) {
    set.add(TrackBuilder::midi("Pad").id("40").add(ClipBuilder::midi("0").id("7").currentEnd("8").note({"48", "0"})));
  }
  return set;
}

Manifest read(const SetBuilder& set) {
  auto manifest = ParseBytes(set.xml());
  EXPECT_TRUE(manifest.ok()) << manifest.error().message();
  return manifest.ok() ? *manifest : Manifest{};
}

// The indented style is required: elementDigests covers the indented text, so elements of a
// compact text would match none of its digests.
std::string stored(const Manifest& m) {
  auto text = base::json::marshal(m, base::json::Style::Indented);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : "";
}

// Reads again from the stored text itself.
ReadAgain readAgainFrom(const std::string& text) {
  // Each call makes a new source for one byte range, with its own count of bytes already served.
  // The text is held by reference and must outlive the returned function, and the range must lie
  // inside it, as the copy checks no bounds.
  return [&text](uint64_t offset, uint64_t length) -> base::json::StreamReader::Fill {
    return [&text, offset, length, done = uint64_t{0}](char* out, size_t size) mutable -> base::Result<size_t> {
      // Serves what is left when that is less than asked: a range of 10 bytes read 4 at a time
      // gives 4, 4, 2 and then 0, which marks the end.
      const size_t n = std::min<uint64_t>(size, length - done);
      std::memcpy(out, text.data() + offset + done, n);
      done += n;
      return n;
    };
  };
}

base::Result<PartlyReadManifest> readBeside(const std::string& text, const Manifest& now) {
  base::json::StreamReader s(text);
  return readManifestJSONBeside(s, text.size(), now, elementDigests(now), readAgainFrom(text));
}

std::string records(const std::vector<SemanticChange>& changes) {
  auto json = base::json::marshal(changes);
  return json.ok() ? *json : json.error().message();
}

TEST(ModelJsonBeside, EveryEditDiffsAsAgainstTheModelReadInFull) {
  struct Case {
    const char* name;
    Edit edit;
    size_t clipsShared;  // clips of the head whose notes are the edited set's
    bool said = true;    // the diff has something to say (a track's new name or place is not told)
  };
  // The unedited set has two MIDI clips, Chords and Bass, so 2 means both are shared. Moving a
  // note changes Chords and leaves 1. Reordering the tracks changes the track index in both and
  // leaves 0. Renaming Drums touches just audio clips and keeps 2.
  const Case cases[] = {
      {"nothing", Edit::kNone, 2, false},
      {"tempo", Edit::kTempo, 2},
      {"one note moved", Edit::kNoteMoved, 1},
      {"clip added", Edit::kClipAdded, 2},
      {"clip removed", Edit::kClipRemoved, 2},
      {"track added", Edit::kTrackAdded, 2},
      {"track removed", Edit::kTrackRemoved, 2},
      {"track renamed", Edit::kTrackRenamed, 2, false},
      {"tracks reordered", Edit::kTracksReordered, 0, false},
      {"device parameter", Edit::kDeviceParameter, 2},
      {"automation point", Edit::kAutomationPoint, 2},
  };
  const std::string head = stored(read(song(Edit::kNone)));
  auto full = readManifestJSON(head);
  ASSERT_TRUE(full.ok()) << full.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Manifest now = read(song(c.edit));
    auto beside = readBeside(head, now);
    ASSERT_TRUE(beside.ok()) << beside.error().message();
    const std::vector<SemanticChange> expected = SummarizeSemanticChanges(&*full, &now);
    EXPECT_EQ(!expected.empty(), c.said);
    // The clips of the partly read model may lack their notes, so the summary also needs
    // NotesInKnown to find them in the edited set. The records must then equal those of the full
    // model.
    EXPECT_EQ(records(SummarizeSemanticChanges(&beside->Model, &now, &beside->NotesInKnown)), records(expected));

    // NotesInKnown runs parallel to the model's clips: a negative entry means the clip holds its
    // own notes, another value is the index of the clip in the edited set that has them. A fatal
    // check, as the loop indexes by it.
    ASSERT_EQ(beside->NotesInKnown.size(), beside->Model.ArrangementClips.size());
    size_t shared = 0;
    for (size_t i = 0; i < beside->NotesInKnown.size(); ++i) {
      const ArrangementClip& clip = beside->Model.ArrangementClips[i];
      if (beside->NotesInKnown[i] < 0) {
        EXPECT_EQ(clip.MidiNotes, full->ArrangementClips[i].MidiNotes);
        continue;
      }
      // One copy of the notes: the edited set's.
      if (clip.Type == "midi") ++shared;
      EXPECT_TRUE(clip.MidiNotes.empty());
      // Puts the edited set's notes into a copy of the clip, which must then equal the stored clip
      // as read in full. This proves that the index points at the right clip.
      ArrangementClip whole = clip;
      whole.MidiNotes = now.ArrangementClips[static_cast<size_t>(beside->NotesInKnown[i])].MidiNotes;
      EXPECT_EQ(whole, full->ArrangementClips[i]);
    }
    EXPECT_EQ(shared, c.clipsShared);
    // Everything else is the model as read in full.
    Manifest restored = beside->Model;
    // The notes were checked above, so they are filled in from the full model to let one
    // comparison cover all the other fields.
    for (size_t i = 0; i < restored.ArrangementClips.size(); ++i) {
      restored.ArrangementClips[i].MidiNotes = full->ArrangementClips[i].MidiNotes;
    }
    EXPECT_EQ(restored, *full);
  }
}

// What cannot be read beside is refused, for the caller to read the model in full.
TEST(ModelJsonBeside, DamagedOrOlderModelsAreRefused) {
  const Manifest now = read(song(Edit::kNoteMoved));
  const std::string head = stored(read(song(Edit::kNone)));
  // Changes the first match in the stored text. The expectation catches a pattern that no longer
  // occurs there, which would otherwise leave the text undamaged.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = head;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // The older model is well-formed JSON and is refused for its version alone. The two damaged
  // clips are both Chords: its changed text no longer has the digest of a clip in the edited set.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"older parser", replaced("\"parserVersion\": " + std::to_string(kManifestParserVersion), "\"parserVersion\": 11")},
      {"a clip cut short", replaced("\"name\": \"Chords\"", "\"name\": \"Chords\"]")},
      {"a note of the wrong type", replaced("\"pitch\": \"64\"", "\"pitch\": {}")},
      {"the text cut short", head.substr(0, head.size() / 2)},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(readBeside(c.text, now).ok());
  }
}

}  // namespace
}  // namespace ableton::model_json_beside_test
