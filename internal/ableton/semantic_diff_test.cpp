// The diff driver end to end: sets made with the test builder, read by the set reader, compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "internal/ableton/semantic_change.h"
#include "internal/ableton/semantic_change_json.h"
#include "internal/ableton/semantic_diff.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"
#include "internal/testing/ableton_set_builder.h"

namespace ableton {
namespace {

using namespace testing_support;

// Builds small Live sets as XML in memory, parses them into Manifests and checks the sentences the
// diff makes of each pair. Most tests go through read or diff, so the set reader and the
// comparison are tested together. The lineup and extreme-index tests fill Manifests by hand
// instead, which lets them hold duplicate track ids, an old parser version and indexes at the
// 64-bit limit. Where whole lists are compared, the order of the sentences and the absence of
// extra ones count too. A set that fails to parse is reported without stopping the test and yields
// an empty Manifest.
Manifest read(const SetBuilder& set) {
  auto manifest = ParseBytes(set.xml());
  EXPECT_TRUE(manifest.ok()) << manifest.error().message();
  return manifest.ok() ? *manifest : Manifest{};
}

// The comparison takes pointers, so both Manifests are kept in locals that outlive the call. The
// argument order sets the direction: swapping the two sets turns an added device into a removed
// one.
std::vector<std::string> diff(const SetBuilder& before, const SetBuilder& after) {
  const Manifest a = read(before), b = read(after);
  return SemanticChangeTexts(SummarizeSemanticChanges(&a, &b));
}

// Two songs differ only in these four parameters, so each sentence in their diff traces back to
// one of them. The id "8001" is given both to the volume and to the envelope, which makes the
// envelope the automation of "Volume". The transposition goes to both clips, so changing it
// touches two clips of one track.
SetBuilder song(const std::string& tempo, const std::string& transpose, const std::string& volume,
                const std::string& secondPoint) {
  SetBuilder set;
  set.tempo(tempo)
      .locator({"1", "Intro", "0"})
      .locator({"2", "Drop", "32"})
      .add(TrackBuilder::audio("Drums")
               .id("10")
               .volume(volume, "8001")
               .add(DeviceBuilder("Eq8").id("1"))
               .add(ClipBuilder::audio("0").id("1").name("Loop").pitch(transpose, "0").currentEnd("16"))
               .add(ClipBuilder::audio("32").id("2").name("Loop").pitch(transpose, "0").currentEnd("48"))
               .add(EnvelopeBuilder("8001")
                        .floatEvent("-63072000", "1")
                        .floatEvent("0", "1")
                        .floatEvent(secondPoint, "0.5")));
  return set;
}

TEST(SemanticDiff, AbsentOrIdenticalSetsSayNothing) {
  // An absent side yields no sentences, rather than an addition or removal of every track. The
  // last check passes one Manifest as both sides.
  const Manifest m = read(song("120", "0", "1", "32"));
  EXPECT_TRUE(SummarizeSemanticChanges(nullptr, &m).empty());
  EXPECT_TRUE(SummarizeSemanticChanges(&m, nullptr).empty());
  EXPECT_TRUE(SummarizeSemanticChanges(&m, &m).empty());
}

// The expected numbers follow from the inputs. Volume 1 is 0 dB and volume 0.5 is 20 * log10(0.5)
// = -6.02 dB. The clip at beat 16 starts at bar 16 / 4 + 1 = 5. Moving the last envelope point
// from beat 32 to beat 40 counts as two edited points, the one gone at bar 9 and the new one at
// bar 11, while the two points before it are equal on both sides and add nothing.
TEST(SemanticDiff, OrderedSentences) {
  SetBuilder before = song("120", "0", "1", "32");
  before.add(TrackBuilder::midi("Old Keys")
                 .id("20")
                 .add(DeviceBuilder("Reverb").id("5"))
                 .add(DeviceBuilder("Delay").id("6"))
                 .add(ClipBuilder::midi("16").id("7").name("Chords")));
  SetBuilder after = song("128", "3", "0.5", "40");
  after.add(TrackBuilder::audio("Vox").id("30").add(DeviceBuilder("Compressor2").id("9")));

  // The full list fixes the order: tempo, track lineup, devices, volume, automation, then
  // transposition. A removed track carries its devices and clips as counts in its own sentence,
  // whereas the device of an added track gets a separate sentence. The transposition of the two
  // clips is told once.
  EXPECT_EQ(
      diff(before, after),
      (std::vector<std::string>{
          "Tempo changed from 120 BPM to 128 BPM.",
          "Added audio track \"Vox\".",
          "Removed midi track \"Old Keys\" with 2 devices and 1 midi clip at bar 5.",
          "Added Compressor to audio track \"Vox\".",
          "Changed volume on audio track \"Drums\" from 0 dB to -6.02 dB.",
          "Changed automation for \"Volume\" on audio track \"Drums\": 2 points edited at bars 9, 11 \u00b7 Drop.",
          "Transpose: 3 semitones on \"Drums\".",
      }));
}

// Sentences name a device as the DAW shows it: the producer's name for it, else the DAW's own
// name of the device (never its class, "Compressor2"), in device, parameter and automation
// sentences alike.
TEST(SemanticDiff, DevicesAreNamedAsTheDawShowsThem) {
  // An empty userName must fall back to the DAW's name, and " Slap " shows that blanks around a
  // producer's name are dropped.
  const struct {
    const char* cls;
    const char* userName;
    const char* shown;
  } cases[] = {
      {"Compressor2", "", "Compressor"},        {"Compressor2", "Vocal Glue", "Vocal Glue"},
      {"MultiSampler", "", "Sampler"},          {"InstrumentVector", "", "Wavetable"},
      {"Eq8", "", "EQ Eight"},                  {"GlueCompressor", "", "Glue Compressor"},
      {"CrossDelay", " Slap ", "Slap"},         {"Redux2", "", "Redux"},
  };
  for (const auto& c : cases) {
    // Only the stored parameter value and the level of the last envelope point vary between the
    // two sides. The id "9001" ties the envelope to the Threshold parameter, so one pair of sets
    // yields a parameter sentence and an automation sentence about the same device.
    const auto set = [&](const char* threshold, const char* level) {
      SetBuilder s;
      s.tempo("120").add(TrackBuilder::audio("Vox")
                             .id("30")
                             .add(DeviceBuilder(c.cls).id("9").userName(c.userName).param("Threshold", threshold, "9001"))
                             .add(EnvelopeBuilder("9001").floatEvent("-63072000", "0.5").floatEvent("4", level)));
      return s;
    };
    const std::vector<std::string> texts = diff(set("0.5", "0.5"), set("0.25", "0.75"));
    const std::string named = std::string(c.shown) + " parameter \"Threshold\"";
    // Both elements are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(texts.size(), 2u) << c.cls;
    EXPECT_TRUE(texts[0].starts_with("Changed " + named + " on audio track")) << texts[0];
    EXPECT_NE(texts[1].find("automation for " + named), std::string::npos) << texts[1];
  }
  // The same two sets are compared in both directions, so adding and removing a device must use
  // the same display name.
  SetBuilder before;
  before.tempo("120").add(TrackBuilder::audio("Vox").id("30"));
  SetBuilder after;
  after.tempo("120").add(TrackBuilder::audio("Vox").id("30").add(DeviceBuilder("Compressor2").id("9")));
  EXPECT_EQ(diff(before, after), (std::vector<std::string>{"Added Compressor to audio track \"Vox\"."}));
  EXPECT_EQ(diff(after, before), (std::vector<std::string>{"Removed Compressor from audio track \"Vox\"."}));
}

TEST(SemanticDiff, RecordsSerialise) {
  const Manifest a = read(song("120", "0", "1", "32")), b = read(song("120", "2", "1", "36"));
  const auto changes = SummarizeSemanticChanges(&a, &b);
  // With no changes at all, the check below that "sortBucket" is missing would pass on an empty
  // result and prove nothing.
  ASSERT_FALSE(changes.empty());
  auto json = base::json::marshal(changes);
  ASSERT_TRUE(json.ok()) << json.error().message();
  EXPECT_EQ(json->find("sortBucket"), std::string::npos);
  // The envelope point moves from beat 32 to beat 36 between the two songs, so at least one record
  // must carry automation, with its before value written as an array.
  EXPECT_NE(json->find("\"automation\":{\"before\":["), std::string::npos);
}

// Fills only the fields the hand-made Manifests need and leaves the rest at their defaults. The
// index counts from zero, while the track numbers shown in changes are index + 1.
Track track(std::string id, std::string type, std::string name, int64_t index) {
  Track t;
  t.ID = std::move(id);
  t.Type = std::move(type);
  t.Name = std::move(name);
  t.Index = index;
  return t;
}

TEST(SemanticDiff, TrackLineupRules) {
  Device eq;
  eq.Class = "Eq8";
  eq.Type = "ableton";
  eq.Name = "EQ Eight";
  eq.ID = "1";
  Manifest before, after;
  // Both sides carry the current parser version, so their devices count as known. The second half
  // of the test uses version 1 for models that have none.
  before.ParserVersion = after.ParserVersion = kManifestParserVersion;
  Track bass = track("3", "audio", "Bass", 0);
  // The id "3" is shared with Bass, so the duplicate is compared with the Bass of the before side.
  // Its EQ Eight is therefore told as a device added to "Bass copy", and no track is told as
  // added.
  Track duplicate = track("3", "audio", "Bass copy", 1);
  duplicate.Devices = {eq};
  Track main = track("", "main", "Main", 2);
  before.Tracks = {bass};
  // The later of two tracks with one key stands for it; a new main track says nothing.
  after.Tracks = {bass, duplicate, main};
  EXPECT_EQ(SemanticChangeTexts(SummarizeSemanticChanges(&before, &after)),
            std::vector<std::string>{"Added EQ Eight to audio track \"Bass copy\"."});

  // Old models without devices: the track, not its (unknown) devices.
  Manifest old;
  old.ParserVersion = 1;
  // The copy takes parser version 1 along, so both sides count as old models.
  Manifest oldAfter = old;
  oldAfter.Tracks = {track("4", "midi", "Keys", 0)};
  EXPECT_EQ(SemanticChangeTexts(SummarizeSemanticChanges(&old, &oldAfter)),
            std::vector<std::string>{"Added midi track \"Keys\"."});
}

// What one Live version writes differently from another, for one unchanged set, says nothing.
TEST(SemanticDiff, SameSetSavedByAnotherVersion) {
  // One track written in two ways that mean the same. The plug-in id cases go in both directions,
  // written then blank and blank then written, so a blank must match a value on either side.
  struct Case {
    const char* name;
    TrackBuilder before;
    TrackBuilder after;
  };
  const Case cases[] = {
      {"main output named Master, then Main",
       TrackBuilder::audio("Bass").id("3").route("AudioOutputRouting", "AudioOut/Master", "Master"),
       TrackBuilder::audio("Bass").id("3").route("AudioOutputRouting", "AudioOut/Main", "Main")},
      {"blank device id name on one side", TrackBuilder::audio("Bass").id("3").add(DeviceBuilder("Eq8").id("5")),
       TrackBuilder::audio("Bass").id("3").add(DeviceBuilder("Eq8").id("5").deviceIdName(" "))},
      {"plug-in id of a stock device written, then left blank",
       TrackBuilder::midi("Keys").id("4").add(
           DeviceBuilder("OriginalSimpler").branchDeviceId("device:ableton:instr:OriginalSimpler")),
       TrackBuilder::midi("Keys").id("4").add(DeviceBuilder("OriginalSimpler").branchDeviceId("").deviceIdName(""))},
      {"plug-in id blank, then written",
       TrackBuilder::midi("Keys").id("4").add(DeviceBuilder("OriginalSimpler").id("0").branchDeviceId("  ")),
       TrackBuilder::midi("Keys").id("4").add(
           DeviceBuilder("OriginalSimpler").id("").branchDeviceId("device:ableton:instr:OriginalSimpler"))},
      {"two devices of one kind, plug-in ids left blank",
       TrackBuilder::midi("Keys")
           .id("4")
           .add(DeviceBuilder("OriginalSimpler").branchDeviceId("device:ableton:instr:OriginalSimpler"))
           .add(DeviceBuilder("OriginalSimpler").branchDeviceId("device:ableton:instr:OriginalSimpler")),
       TrackBuilder::midi("Keys")
           .id("4")
           .add(DeviceBuilder("OriginalSimpler").branchDeviceId(""))
           .add(DeviceBuilder("OriginalSimpler").branchDeviceId(" "))},
      {"stale freeze renders of an unfrozen track",
       TrackBuilder::midi("Keys").id("4").frozen("false").add(ClipBuilder::midi("0").id("1").name("Riff")),
       TrackBuilder::midi("Keys")
           .id("4")
           .frozen("false")
           .add(ClipBuilder::midi("0").id("1").name("Riff"))
           .addFreezeRender(ClipBuilder::audio("0").id("2").name("Riff (Freeze)"))},
  };
  for (const Case& c : cases) {
    SetBuilder before, after;
    before.add(c.before);
    after.add(c.after);
    // The whole list must be empty, so routing, device and clip sentences are ruled out as well as
    // lineup ones. In the freeze case the after set holds one render more than the before set, and
    // it adds nothing because the track is not frozen.
    EXPECT_EQ(diff(before, after), std::vector<std::string>{}) << c.name;
  }
}

// A blank identifier pairs nothing either: plug-ins that differ stay apart.
TEST(SemanticDiff, BlankIdentifiersPairNoDifferentDevices) {
  // Devices that do not pair show up as one addition and one removal, so each case expects exactly
  // two sentences, the addition first. Equal names do not pair two Reverbs whose ids differ. A
  // plug-in without a name is told as "Plug-in", and a blank id against a written one does not
  // pair two of those.
  struct Case {
    const char* name;
    DeviceBuilder before;
    DeviceBuilder after;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"two plug-ins with blank ids", DeviceBuilder::vst3("Alpha").branchDeviceId(" "),
       DeviceBuilder::vst3("Beta").branchDeviceId(" "),
       {"Added Beta to midi track \"Keys\".", "Removed Alpha from midi track \"Keys\"."}},
      {"one plug-in name, two ids", DeviceBuilder::vst3("Reverb").branchDeviceId("device:vst3:audiofx:1"),
       DeviceBuilder::vst3("Reverb").branchDeviceId("device:vst3:audiofx:2"),
       {"Added Reverb to midi track \"Keys\".", "Removed Reverb from midi track \"Keys\"."}},
      {"a bare plug-in with a blank id on one side", DeviceBuilder::vst3("").branchDeviceId(""),
       DeviceBuilder::vst3("").branchDeviceId("device:vst3:audiofx:1"),
       {"Added Plug-in to midi track \"Keys\".", "Removed Plug-in from midi track \"Keys\"."}},
  };
  for (const Case& c : cases) {
    SetBuilder before, after;
    before.add(TrackBuilder::midi("Keys").id("4").add(c.before));
    after.add(TrackBuilder::midi("Keys").id("4").add(c.after));
    EXPECT_EQ(diff(before, after), c.expected) << c.name;
  }
}

// The main track has no id: its changes must pair across versions whatever happens to the
// other tracks, and whether the DAW calls it "Master" or "Main".
TEST(SemanticDiff, MainTrackChangesSurviveLineupChanges) {
  // Every case lowers the main track's volume from 1 to 0.5, and all but the first add a
  // disturbance that could keep the two main tracks from pairing.
  struct Case {
    const char* name;
    int tracksBefore;
    int tracksAfter;
    std::string nameBefore;  // the main track's name before; "Main" after
    bool legacyElementBefore;
  };
  const Case cases[] = {
      {"volume alone", 2, 2, "", false},
      {"and a track added", 2, 3, "", false},
      {"and a track removed", 3, 2, "", false},
      {"and Master renamed Main", 2, 2, "Master", false},
      {"and Master renamed Main, a track added", 2, 3, "Master", false},
      {"and the main track saved under its older element name before", 2, 2, "Master", true},
  };
  for (const Case& c : cases) {
    SetBuilder before, after;
    // The names are numbered from 0 on both sides, so with 2 tracks before and 3 after, "Track 2"
    // is the one without a partner.
    for (int i = 0; i < c.tracksBefore; ++i) before.add(TrackBuilder::audio("Track " + std::to_string(i)));
    for (int i = 0; i < c.tracksAfter; ++i) after.add(TrackBuilder::audio("Track " + std::to_string(i)));
    // An empty name leaves the builder's own name for the main track in place.
    if (!c.nameBefore.empty()) before.mainTrack().userName(c.nameBefore);
    if (c.legacyElementBefore) before.legacyMasterTrack();
    before.mainTrack().volume("1");
    after.mainTrack().volume("0.5");
    const std::vector<std::string> sentences = diff(before, after);
    // Main tracks that failed to pair would give no volume change, and the count would be 0. The
    // sentence takes its name from the after side, so "Main" is expected even where the before set
    // says "Master".
    const auto volume = std::count_if(sentences.begin(), sentences.end(), [](const std::string& s) {
      return s.starts_with("Changed volume on main track \"Main\"");
    });
    EXPECT_EQ(volume, 1) << c.name << ": " << testing::PrintToString(sentences);
    const auto lineup = std::count_if(sentences.begin(), sentences.end(), [](const std::string& s) {
      return s.starts_with("Added") || s.starts_with("Removed");
    });
    // No devices or clips are added to these tracks, so such sentences can come only from the
    // lineup: 3 tracks before and 2 after must give abs(2 - 3) = 1. A main track told as removed
    // and added again would raise the count by 2.
    EXPECT_EQ(lineup, std::abs(c.tracksAfter - c.tracksBefore)) << c.name << ": " << testing::PrintToString(sentences);
  }
}

// Stored set models are read back from JSON, where an index can be any 64-bit number: the
// numbers shown for the largest index wrap around rather than overflow.
TEST(SemanticDiff, ExtremeIndexesFromStoredModels) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  auto device = [](std::string id, std::string name, int64_t index) {
    Device d;
    d.ID = std::move(id);
    d.Class = "Reverb";
    d.Type = "ableton";
    d.Name = std::move(name);
    d.Index = index;
    return d;
  };
  // Both tracks have the index kMax, so their shown number, kMax + 1, wraps around to the smallest
  // 64-bit value.
  Track group = track("7", "group", "Bus", kMax);
  Track bass = track("3", "audio", "Bass", kMax);
  // The routing is optional and needs a value before its group id can be set. The "-1" matches no
  // track here, while the later "7" is the id of Bus.
  bass.Routing = TrackRouting{};
  bass.Routing->GroupID = "-1";
  Manifest before, after;
  before.ParserVersion = after.ParserVersion = kManifestParserVersion;
  bass.Devices = {device("1", "A", kMax - 1), device("2", "B", kMax)};
  // The tracks are copied into the before side at this point, so the later edits to bass reach
  // only the after side.
  before.Tracks = {group, bass};
  // The two devices trade indexes. A goes from kMax - 1 to kMax, shown as kMax and then the
  // smallest value, and B goes the opposite way.
  bass.Devices = {device("1", "A", kMax), device("2", "B", kMax - 1)};
  bass.Routing->GroupID = "7";
  after.Tracks = {group, bass};

  const auto changes = SummarizeSemanticChanges(&before, &after);
  EXPECT_EQ(SemanticChangeTexts(changes),
            (std::vector<std::string>{
                "Moved B on audio track \"Bass\" from position -9223372036854775808 to 9223372036854775807.",
                "Moved A on audio track \"Bass\" from position 9223372036854775807 to -9223372036854775808.",
                "Group set to Bus (track -9223372036854775808) on audio track \"Bass\".",
            }));
  for (const auto& c : changes) EXPECT_EQ(c.TrackNumber, std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace ableton
