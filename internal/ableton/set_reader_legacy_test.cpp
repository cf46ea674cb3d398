// Sets saved by the DAW name some elements differently from the forms the reader knew first:
// the main track of earlier versions ("MasterTrack", with a Live 8 tempo kept only as an
// automation event), the scale root ("RootNote"), the send switch ("Active") and a VST2
// plug-in's name ("PlugName"). The reader takes these names only where the first form is
// absent, so sets in that form read exactly as before. Rack chains keep one value per chain for
// their mixer settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ableton/model_json.h"
#include "internal/ableton/semantic_change.h"
#include "internal/ableton/semantic_diff.h"
#include "internal/ableton/set_reader.h"
#include "internal/base/json_writer.h"
#include "internal/testing/ableton_set_builder.h"

namespace ableton {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::ChainBuilder;
using testing_support::ClipBuilder;
using testing_support::DeviceBuilder;
using testing_support::EnvelopeBuilder;
using testing_support::SetBuilder;
using testing_support::TrackBuilder;

// Reads a set and hands back the model by value. A failed read is recorded as a non-fatal failure
// and an empty Manifest is returned, so the calling test runs on. That is why callers assert the
// sizes of Tracks, Devices and Sends before they index into them.
Manifest parse(const std::string& bytes) {
  base::Result<Manifest> manifest = ParseBytes(bytes);
  // The streamed part of a gtest expectation is evaluated when the expectation fails, so error()
  // is not called on a result that holds a model.
  EXPECT_TRUE(manifest.ok()) << manifest.error().message();
  return manifest.ok() ? std::move(manifest).value() : Manifest{};
}

// Turns a model into text so that two models can be compared field by field in one expectation,
// with a readable diff on a mismatch. Whatever the JSON leaves out is not compared. A failed
// marshal yields an empty string, but the failure recorded here still fails the test.
std::string indentedJSON(const Manifest& manifest) {
  base::Result<std::string> json = base::json::marshal(manifest, base::json::Style::Indented);
  EXPECT_TRUE(json.ok()) << json.error().message();
  return json.ok() ? *json : std::string();
}

// A minimal plain set around the given LiveSet content.
std::string plainSet(const std::string& liveSet) {
  // The content goes in verbatim, so callers must pass well-formed, already escaped XML. Unlike
  // SetBuilder this adds no tracks, no tempo and no main track, which lets a test decide exactly
  // which elements the reader sees.
  return R"(<?xml version="1.0" encoding="UTF-8"?><Ableton Creator="Test"><LiveSet>)" + liveSet +
         "</LiveSet></Ableton>";
}

// Finds the track whose type is "main", or gives nullptr when there is none. The pointer leads
// into manifest.Tracks, so the manifest must be a named object that outlives it and whose track
// list stays unchanged; do not pass a temporary.
const Track* mainTrackOf(const Manifest& manifest) {
  const Track* found = nullptr;
  for (const Track& track : manifest.Tracks) {
    if (track.Type == "main") {
      // Non-fatal on purpose of the search: with two main tracks the test is marked as failed, the
      // loop goes on and the last one found is returned.
      EXPECT_EQ(found, nullptr) << "two main tracks";
      found = &track;
    }
  }
  return found;
}

// ---- sets in the current form are read as before ------------------------------------------

// A set that uses every current name next to each older one: main track, scale root, send
// switch and plug-in name, with a rack whose chains hold devices.
SetBuilder currentFormSet() {
  SetBuilder set;
  // The "8" given with the tempo is its automation target id, which the envelope on the return
  // track below points at. In the expected model "201" reads as 4/4, and scale "2" and "1" as D
  // minor.
  set.tempo("124", "8").timeSignature("201").globalGrooveAmount("100").scale("2", "1").inKey("true");
  set.mainTrack().volume("0.8").add(DeviceBuilder::vst2("Limiter").id("30"));
  // The reader flattens racks into the track's one device list. The expected model therefore has
  // four devices, Fabric, the rack, Eq8 and Reverb, at indexes 0 to 3, and the last two carry the
  // rack and chain they sit in as rackPath and containerPath.
  set.add(TrackBuilder::audio("Drums")
              .volume("0.5")
              .send("0", "0.25", "true")
              .send("1", "1", "false")
              .add(DeviceBuilder::vst2("Fabric").id("20").param("On", "true"))
              .add(DeviceBuilder("AudioEffectGroupDevice")
                       .id("21")
                       .param("Macro0", "12")
                       .chain(ChainBuilder("Dry", "0")
                                  .add(DeviceBuilder("Eq8").id("22").param("Bands.0/ParameterA/Gain", "3")))
                       .chain(ChainBuilder("Wet", "1").add(DeviceBuilder("Reverb").id("23")))));
  // The envelope lies on the return track but targets id 8, the tempo of the main track. The
  // expected model resolves it to track index 2, type "main", so targets are looked up across the
  // set and not just in the track that holds the envelope.
  set.add(TrackBuilder::ret("Verb").add(EnvelopeBuilder("8", "1").floatEvent("0", "124")));
  return set;
}

// The model of currentFormSet(), as the reader wrote it before it knew any older name.
const char* const kCurrentFormJSON = R"json({
  "globalGrooveAmount": "100",
  "format": "ableton-live-set",
  "parserVersion": 14,
  "abletonVersion": "Ableton Live 12.0.5",
  "tempo": "124",
  "timeSignature": "4/4",
  "projectKey": {
    "enabled": true,
    "root": "D",
    "scale": "minor",
    "rootValue": "2",
    "scaleValue": "1"
  },
  "tracks": [
    {
      "routing": {
        "sends": [
          {
            "id": "0",
            "value": "0.25",
            "enabled": "true"
          },
          {
            "id": "1",
            "value": "1",
            "enabled": "false"
          }
        ]
      },
      "index": 0,
      "id": "10",
      "type": "audio",
      "name": "Drums",
      "mixer": {
        "volume": "0.5"
      },
      "devices": [
        {
          "index": 0,
          "id": "20",
          "class": "PluginDevice",
          "type": "vst2",
          "name": "Fabric",
          "parameters": [
            {
              "id": "On",
              "kind": "manual",
              "name": "On",
              "value": "true"
            }
          ]
        },
        {
          "index": 1,
          "id": "21",
          "class": "AudioEffectGroupDevice",
          "type": "ableton",
          "name": "Audio Effect Rack",
          "parameters": [
            {
              "id": "Macro0",
              "kind": "manual",
              "name": "Macro0",
              "value": "12"
            }
          ]
        },
        {
          "index": 2,
          "id": "22",
          "class": "Eq8",
          "type": "ableton",
          "name": "EQ Eight",
          "rackPath": [
            "Audio Effect Rack",
            "Dry"
          ],
          "containerPath": [
            "AudioEffectGroupDevice:21",
            "AudioEffectBranch:0"
          ],
          "parameters": [
            {
              "id": "Bands.0/ParameterA/Gain",
              "kind": "manual",
              "name": "Bands.0 Parameter A Gain",
              "value": "3"
            }
          ]
        },
        {
          "index": 3,
          "id": "23",
          "class": "Reverb",
          "type": "ableton",
          "name": "Reverb",
          "rackPath": [
            "Audio Effect Rack",
            "Wet"
          ],
          "containerPath": [
            "AudioEffectGroupDevice:21",
            "AudioEffectBranch:1"
          ]
        }
      ]
    },
    {
      "index": 1,
      "id": "11",
      "type": "return",
      "name": "Verb"
    },
    {
      "index": 2,
      "type": "main",
      "name": "Main",
      "mixer": {
        "volume": "0.8"
      },
      "devices": [
        {
          "index": 0,
          "id": "30",
          "class": "PluginDevice",
          "type": "vst2",
          "name": "Limiter"
        }
      ]
    }
  ],
  "arrangementClips": [],
  "automationEnvelopes": [
    {
      "id": "1",
      "targetId": "8",
      "target": {
        "id": "8",
        "trackIndex": 2,
        "trackName": "Main",
        "trackType": "main",
        "parameterName": "Tempo"
      },
      "events": [
        {
          "kind": "Float",
          "time": "0",
          "value": "124"
        }
      ]
    }
  ],
  "fileReferences": []
})json";

TEST(SetReaderLegacyTest, CurrentFormSetReadsAsBefore) {
  // The comparison is exact text, so field order, indentation and left-out empty fields count as
  // much as values. A deliberate change to the JSON layout or to parserVersion needs the same
  // change in kCurrentFormJSON.
  EXPECT_EQ(indentedJSON(parse(currentFormSet().xml())), kCurrentFormJSON);
}

// ---- the main track --------------------------------------------------------------------------

TEST(SetReaderLegacyTest, MasterTrackIsTheMainTrackOfOlderSets) {
  // Both spellings run through the same expectations, so the older element has to give the same
  // values as the current one, down to the name, the position and the automation target.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "MasterTrack" : "MainTrack");
    SetBuilder set;
    // The second argument, "8", is the tempo's automation target id. The envelope added to the
    // main track below names the same id, which is how its target can come out as "Tempo". The
    // time signature "302" is expected to read as 6/8.
    set.tempo("97.5", "8").timeSignature("302").globalGrooveAmount("70");
    set.mainTrack().volume("0.7").add(DeviceBuilder("Limiter").id("3").param("Ceiling", "-0.3"));
    set.mainTrack().add(EnvelopeBuilder("8", "0").floatEvent("0", "97.5"));
    set.add(TrackBuilder::audio("A")).add(TrackBuilder::ret("R"));
    // Switching the form after everything else is set leaves the content of the two sets the same
    // and changes how the main track is written.
    if (legacy) set.legacyMasterTrack();
    Manifest m = parse(set.gzip());
    EXPECT_EQ(m.Tempo, "97.5");
    EXPECT_EQ(m.TimeSignature, "6/8");
    EXPECT_EQ(m.GlobalGrooveAmount, "70");
    ASSERT_EQ(m.Tracks.size(), 3u);
    const Track* main = mainTrackOf(m);
    // A fatal assertion, because the lines below dereference the pointer; a missing main track
    // ends the test here instead of crashing it.
    ASSERT_NE(main, nullptr);
    // The main track is configured before the others are added, yet it is listed last: audio track
    // 0, return track 1, main track 2.
    EXPECT_EQ(main->Index, 2);
    EXPECT_EQ(main->Name, "Main");
    ASSERT_TRUE(main->Mixer.has_value());
    EXPECT_EQ(main->Mixer->Volume, "0.7");
    ASSERT_EQ(main->Devices.size(), 1u);
    EXPECT_EQ(main->Devices[0].Class, "Limiter");
    ASSERT_EQ(m.AutomationEnvelopes.size(), 1u);
    EXPECT_EQ(m.AutomationEnvelopes[0].Target.TrackType, "main");
    EXPECT_EQ(m.AutomationEnvelopes[0].Target.ParameterName, "Tempo");
  }
}

TEST(SetReaderLegacyTest, BothNamesOfTheMainTrackInOneSet) {
  const std::string mainTrack =
      "<MainTrack><Name><EffectiveName Value=\"Main\"/></Name><DeviceChain><Mixer><Tempo><Manual Value=\"120\"/>"
      "</Tempo><Volume><Manual Value=\"1\"/></Volume></Mixer></DeviceChain></MainTrack>";
  // Its name, tempo, volume and Eq8 all differ from those of the MainTrack above, so a value that
  // leaks from the older element into the model shows up.
  const std::string masterTrack =
      "<MasterTrack><Name><EffectiveName Value=\"Master\"/></Name><DeviceChain><Mixer><Tempo>"
      "<Manual Value=\"90\"/></Tempo><Volume><Manual Value=\"0.5\"/></Volume></Mixer>"
      "<DeviceChain><Devices><Eq8 Id=\"1\"/></Devices></DeviceChain></DeviceChain></MasterTrack>";
  const std::string tracks = "<Tracks><AudioTrack Id=\"1\"/></Tracks>";
  // Whichever comes first, the current name alone counts: the set reads exactly as if the older
  // element were no track at all.
  for (const bool masterFirst : {false, true}) {
    SCOPED_TRACE(masterFirst ? "MasterTrack first" : "MainTrack first");
    // Takes the older element as a parameter so that the comparison below can swap in a renamed
    // copy at the same place, in the same order as the set under test.
    auto setWith = [&](const std::string& master) {
      return plainSet(tracks + (masterFirst ? master + mainTrack : mainTrack + master));
    };
    Manifest m = parse(setWith(masterTrack));
    EXPECT_EQ(m.Tempo, "120");
    ASSERT_EQ(m.Tracks.size(), 2u);
    const Track* main = mainTrackOf(m);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Name, "Main");
    EXPECT_EQ(main->Index, 1);
    // The Eq8 stands in MasterTrack alone, so a device here would mean that the two elements had
    // been merged.
    EXPECT_TRUE(main->Devices.empty());
    std::string notATrack = masterTrack;
    // find hits the opening tag and, after that is renamed, rfind hits the closing one, so the XML
    // stays well formed. Both names are 11 characters long. The name value "Master" does not match
    // the search text and stays as it is.
    notATrack.replace(notATrack.find("MasterTrack"), 11, "OtherTracks");
    notATrack.replace(notATrack.rfind("MasterTrack"), 11, "OtherTracks");
    // Comparing the whole model catches effects that the single expectations above do not look at,
    // such as a shifted track index or an extra envelope.
    EXPECT_EQ(indentedJSON(m), indentedJSON(parse(setWith(notATrack))));
  }
}

// An event gives the tempo or time signature when it lies before the song start, inside the
// MasterChain of a MasterTrack. The cases vary one or more of these conditions, and expect an
// empty string where no value can be taken.
TEST(SetReaderLegacyTest, Live8TempoFromTheEventBeforeTheSongStart) {
  struct Case {
    std::string name, chainElement, mixerContent, tempo, timeSignature;
  };
  // Of the two events the one at -63072000 supplies the value: the result is 97, while the 140 at
  // time 4 is an ordinary change within the song and must not be taken as the set's tempo.
  const std::string initialTempo =
      "<Tempo><ArrangerAutomation><Events><FloatEvent Time=\"-63072000\" Value=\"97\"/>"
      "<FloatEvent Time=\"4\" Value=\"140\"/></Events></ArrangerAutomation></Tempo>";
  const std::string initialSignature =
      "<TimeSignature><ArrangerAutomation><Events><EnumEvent Time=\"-63072000\" Value=\"201\"/></Events>"
      "</ArrangerAutomation></TimeSignature>";
  // The second case puts the stored 135 after the event, so the result must not depend on what is
  // read first. The third holds the same events as the first but under DeviceChain, and gives no
  // tempo. In the last, an event at exactly time 0 does not count as lying before the start.
  const std::vector<Case> cases = {
      {"events only", "MasterChain", initialTempo + initialSignature, "97", "4/4"},
      {"a stored value wins, after the events", "DeviceChain",
       "<Tempo><ArrangerAutomation><Events><FloatEvent Time=\"-63072000\" Value=\"97\"/></Events>"
       "</ArrangerAutomation><Manual Value=\"135\"/></Tempo>",
       "135", ""},
      {"events of a later set's mixer", "DeviceChain", initialTempo, "", ""},
      {"no event before the song start", "MasterChain",
       "<Tempo><ArrangerAutomation><Events><FloatEvent Time=\"0\" Value=\"97\"/></Events></ArrangerAutomation>"
       "</Tempo>",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The chain element's name is used for both the opening and the closing tag, so a case chooses
    // the enclosing element without touching the mixer content.
    Manifest m = parse(plainSet("<MasterTrack><" + c.chainElement + "><Mixer>" + c.mixerContent + "</Mixer></" +
                                c.chainElement + "></MasterTrack>"));
    EXPECT_EQ(m.Tempo, c.tempo);
    EXPECT_EQ(m.TimeSignature, c.timeSignature);
  }
  // The current form never takes a value from an event.
  Manifest current = parse(plainSet("<MainTrack><MasterChain><Mixer>" + initialTempo +
                                    "</Mixer></MasterChain>"
                                    "</MainTrack>"));
  // The same events under the same MasterChain gave 97 inside MasterTrack; inside MainTrack the
  // tempo stays empty.
  EXPECT_EQ(current.Tempo, "");
}

// ---- scale root, send switch, plug-in name -------------------------------------------------

TEST(SetReaderLegacyTest, RootNoteOnlyWithoutRoot) {
  struct Case {
    std::string name, scaleInformation, rootValue, root;
  };
  // Root wins over RootNote in either order: with 2 and 5 present the root is 2, D. An empty
  // RootNote leaves the root empty and must not turn into some default note. With flats preferred,
  // as the set below states, 3 is spelled Eb.
  const std::vector<Case> cases = {
      {"current", "<Root Value=\"2\"/>", "2", "D"},
      {"older", "<RootNote Value=\"3\"/>", "3", "Eb"},
      {"root before root note", "<Root Value=\"2\"/><RootNote Value=\"5\"/>", "2", "D"},
      {"root note before root", "<RootNote Value=\"5\"/><Root Value=\"2\"/>", "2", "D"},
      {"empty root note", "<RootNote Value=\"\"/>", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scale name is present in each case, so "minor" is expected even where the root is empty:
    // the two values are read independently. The ProjectKey is initialised before the temporary
    // manifest is destroyed, so nothing dangles.
    ProjectKey key = parse(plainSet("<PreferFlatRootNote Value=\"true\"/><ScaleInformation>" + c.scaleInformation +
                                    "<Name Value=\"1\"/></ScaleInformation>"))
                         .ProjectKey;
    EXPECT_EQ(key.RootValue, c.rootValue);
    EXPECT_EQ(key.Root, c.root);
    EXPECT_EQ(key.Scale, "minor");
  }
  // A root note of a clip's scale is no project key.
  Manifest clipScale = parse(SetBuilder()
                                 .add(TrackBuilder::midi("M").add(ClipBuilder::midi("0").raw(
                                     "<ScaleInformation><RootNote Value=\"4\"/></ScaleInformation>")))
                                 .xml());
  // RootNote also occurs inside clips, so the element's name is not enough: the reader has to tell
  // the project's ScaleInformation from a clip's. Here the clip's 4 must not reach the project
  // key.
  EXPECT_EQ(clipScale.ProjectKey.RootValue, "");
  // The builder's older form.
  ProjectKey built = parse(SetBuilder().legacyRootNote().scale("9", "0").xml()).ProjectKey;
  // Checks that the builder's legacy form is one the reader understands, here root 9, which reads
  // as A.
  EXPECT_EQ(built.RootValue, "9");
  EXPECT_EQ(built.Root, "A");
}

// EnabledByUser takes precedence over Active whichever comes first, and Active counts as the
// switch when it is a direct child of the send holder. The cases also fix when a holder becomes a
// send at all.
TEST(SetReaderLegacyTest, ActiveIsTheSendSwitchWithoutEnabledByUser) {
  struct Case {
    std::string name, holderContent;
    size_t sends;
    std::string enabled;
  };
  const std::string amount = "<Send><Manual Value=\"0.5\"/></Send>";
  // A switch without an amount still makes one send, so a disabled send is not lost. In the last
  // case Active lies inside Send and there is neither an amount nor a switch of the holder, so no
  // send results.
  const std::vector<Case> cases = {
      {"current", amount + "<EnabledByUser Value=\"true\"/>", 1, "true"},
      {"older", amount + "<Active Value=\"false\"/>", 1, "false"},
      {"switch only", "<Active Value=\"false\"/>", 1, "false"},
      {"current after older", "<Active Value=\"false\"/><EnabledByUser Value=\"true\"/>", 1, "true"},
      {"older after current", "<EnabledByUser Value=\"true\"/><Active Value=\"false\"/>", 1, "true"},
      {"below the send", "<Send><Active Value=\"false\"/></Send>", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaving out the main track makes the audio track the sole one, which the size check below
    // relies on.
    Manifest m = parse(
        SetBuilder()
            .withoutMainTrack()
            .add(TrackBuilder::audio("A").raw("<DeviceChain><Mixer><Sends><TrackSendHolder Id=\"0\">" +
                                              c.holderContent + "</TrackSendHolder></Sends></Mixer></DeviceChain>"))
            .xml());
    ASSERT_EQ(m.Tracks.size(), 1u);
    // Routing is optional; a track without it is counted as having zero sends, which is what the
    // "below the send" case expects.
    const size_t sends = m.Tracks[0].Routing ? m.Tracks[0].Routing->Sends.size() : 0;
    ASSERT_EQ(sends, c.sends);
    if (sends == 1) {
      EXPECT_EQ(m.Tracks[0].Routing->Sends[0].Enabled, c.enabled);
    }
  }
  // The builder's older form, and a holder without id, which names no send in either form.
  Manifest built =
      parse(SetBuilder()
                .add(TrackBuilder::audio("A").legacySendSwitch().send("0", "0.2", "true").send("1", "", "false"))
                .add(TrackBuilder::audio("B").raw("<DeviceChain><Mixer><Sends><TrackSendHolder>"
                                                  "<Active Value=\"true\"/></TrackSendHolder></Sends>"
                                                  "</Mixer></DeviceChain>"))
                .xml());
  // Tracks A and B plus the main track, which the builder writes here because withoutMainTrack is
  // not called.
  ASSERT_EQ(built.Tracks.size(), 3u);
  ASSERT_TRUE(built.Tracks[0].Routing.has_value());
  ASSERT_EQ(built.Tracks[0].Routing->Sends.size(), 2u);
  EXPECT_EQ(built.Tracks[0].Routing->Sends[0].Enabled, "true");
  // This send has an empty amount and is still listed under its id, since its switch was read.
  EXPECT_EQ(built.Tracks[0].Routing->Sends[1].ID, "1");
  EXPECT_EQ(built.Tracks[0].Routing->Sends[1].Enabled, "false");
  // Without an id the holder adds no send, and a track with no sends has no routing at all rather
  // than an empty one.
  EXPECT_FALSE(built.Tracks[1].Routing.has_value());
}

TEST(SetReaderLegacyTest, PlugNameNamesAVst2PluginWithoutName) {
  // Builds the plug-in description under a chosen element name, so the same content can be offered
  // as VST2 or VST3 and the two names can be put in either order, which DeviceBuilder::vst2 alone
  // is not used for here.
  auto pluginInfo = [](const std::string& info, const std::string& content) {
    return "<PluginDesc><" + info + " Id=\"0\">" + content + "</" + info + "></PluginDesc>";
  };
  struct Case {
    std::string name;
    DeviceBuilder device;
    std::string expected;
  };
  // PlugName is the weakest source: Name beats it in either order, and so do the browser path and
  // the user's own name. In the path the last part is percent-decoded, so "Reaktor%205" gives
  // "Reaktor 5". A VST3 device with nothing but PlugName ignores it and gets the general name
  // "Plug-in".
  const std::vector<Case> cases = {
      {"current", DeviceBuilder::vst2("Reaktor5"), "Reaktor5"},
      {"older", DeviceBuilder::vst2("Reaktor5").plugNameElement(), "Reaktor5"},
      {"name after plug name",
       DeviceBuilder("PluginDevice").raw(pluginInfo("VstPluginInfo", "<PlugName Value=\"Old\"/><Name Value=\"New\"/>")),
       "New"},
      {"plug name after name",
       DeviceBuilder("PluginDevice").raw(pluginInfo("VstPluginInfo", "<Name Value=\"New\"/><PlugName Value=\"Old\"/>")),
       "New"},
      {"an earlier offer wins",
       DeviceBuilder::vst2("Reaktor5").plugNameElement().browserContentPath("query:Plugins#VST:Local:Reaktor%205"),
       "Reaktor 5"},
      {"the user's name wins", DeviceBuilder::vst2("Reaktor5").plugNameElement().userName("Pads"), "Pads"},
      {"not for VST3", DeviceBuilder("PluginDevice").raw(pluginInfo("Vst3PluginInfo", "<PlugName Value=\"Old\"/>")),
       "Plug-in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = parse(SetBuilder().withoutMainTrack().add(TrackBuilder::audio("A").add(c.device)).xml());
    ASSERT_EQ(m.Tracks.size(), 1u);
    ASSERT_EQ(m.Tracks[0].Devices.size(), 1u);
    EXPECT_EQ(m.Tracks[0].Devices[0].Name, c.expected);
  }
}

// ---- file references of Live 8 to 10 ---------------------------------------------------------

// Live 8 to 10 name a file by a list of folders (an empty one climbs to the parent), the file's
// name apart, and the absolute folders as a search hint; they read into the paths Live 11 names.
TEST(SetReaderLegacyTest, FolderListReferencesReadAsWholePaths) {
  // An empty string gives Dir="", the step up to the parent folder. Names are not escaped here, so
  // they must already be valid inside an XML attribute.
  const auto folders = [](std::initializer_list<const char*> names) {
    std::string xml;
    for (const char* name : names) xml += std::string("<RelativePathElement Dir=\"") + name + "\" />";
    return xml;
  };
  struct Case {
    std::string name;
    std::string fileRef;  // the FileRef's content in the older form
    std::string relativePath, path, projectPath;
  };
  // The hint's folders plus the file's name form the absolute path: with "Kick.wav" it becomes
  // "/Users/me/Song Project/Samples/Kick.wav". It is a separate source from the relative folders,
  // so the two paths of a case may disagree.
  const std::string hint = "<SearchHint><PathHint>" + folders({"Users", "me", "Song Project", "Samples"}) +
                           "</PathHint><FileSize Value=\"10\" /></SearchHint>";
  // Two empty folders, then Music and loops, give "../../Music/loops/", and a path that climbs out
  // has no project path. HasRelativePath "false" drops the relative path but keeps the absolute
  // one from the hint. An empty Name gives no path at all, as folders alone name no file.
  const std::vector<Case> cases = {
      {"project relative",
       "<HasRelativePath Value=\"true\" /><RelativePathType Value=\"3\" /><RelativePath>" +
           folders({"Samples", "Imported"}) + "</RelativePath><Name Value=\"Kick.wav\" /><Type Value=\"1\" />" + hint,
       "Samples/Imported/Kick.wav", "/Users/me/Song Project/Samples/Kick.wav", "Samples/Imported/Kick.wav"},
      {"climbing out of the set's folder",
       "<HasRelativePath Value=\"true\" /><RelativePathType Value=\"1\" /><RelativePath>" +
           folders({"", "", "Music", "loops"}) + "</RelativePath><Name Value=\"Pad &amp; Co.aif\" />" + hint,
       "../../Music/loops/Pad & Co.aif", "/Users/me/Song Project/Samples/Pad & Co.aif", ""},
      {"a file beside the set", "<RelativePath /><Name Value=\"Vox.wav\" />", "Vox.wav", "", "Vox.wav"},
      {"no relative path to be used",
       "<HasRelativePath Value=\"false\" /><RelativePath>" + folders({"Samples"}) +
           "</RelativePath><Name Value=\"Hat.wav\" />" + hint,
       "", "/Users/me/Song Project/Samples/Hat.wav", ""},
      {"no name: no file", "<RelativePath>" + folders({"Samples"}) + "</RelativePath><Name Value=\"\" />" + hint, "",
       "", ""},
      {"the whole paths of Live 11 win",
       "<RelativePath Value=\"Samples/New.wav\" /><Path Value=\"/abs/New.wav\" /><RelativePath>" +
           folders({"Old"}) + "</RelativePath><Name Value=\"Old.wav\" />",
       "Samples/New.wav", "/abs/New.wav", "Samples/New.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The builder writes references in the current form, so the test has it write a recognisable
    // marker and then replaces that one element with the older form. The rest of the clip stays as
    // the builder makes it.
    FileReference marker;
    marker.RelativePath = "@marker";
    std::string xml = SetBuilder().add(TrackBuilder::audio("A").add(ClipBuilder::audio("0").sample(marker))).xml();
    const std::string form = "<RelativePath Value=\"@marker\" />";
    // The text must match the builder's output to the character, including the blank before the
    // slash. The check has to be fatal, because replace throws when it is given npos as a
    // position.
    ASSERT_NE(xml.find(form), std::string::npos);
    xml.replace(xml.find(form), form.size(), c.fileRef);
    base::Result<Manifest> m = ParseBytes(xml, "/p/Song Project");
    ASSERT_TRUE(m.ok()) << m.error().message();
    ASSERT_EQ(m->ArrangementClips.size(), 1u);
    const FileReference& sample = m->ArrangementClips[0].SampleReference;
    EXPECT_EQ(sample.RelativePath, c.relativePath);
    EXPECT_EQ(sample.Path, c.path);
    EXPECT_EQ(sample.ProjectPath, c.projectPath);
  }
}

// A sample swapped in a set of Live 8 to 10 is told as in a set of Live 11.
TEST(SetReaderLegacyTest, ASwappedSampleOfAnOlderSetHasItsSentence) {
  // Builds two sets that differ in the file's name alone. The folder "Samples" and the name are
  // separate elements, so the sentence expected below, with "Samples/Kick.wav", also depends on
  // the reader joining them.
  const auto setPlaying = [](const std::string& name) {
    FileReference marker;
    marker.RelativePath = "@marker";
    std::string xml =
        SetBuilder().add(TrackBuilder::audio("Drums").add(ClipBuilder::audio("0").id("1").name("Loop").sample(marker))).xml();
    // This has to equal what the builder writes for the marker, since the position found is passed
    // straight to replace.
    const std::string form = "<RelativePath Value=\"@marker\" />";
    xml.replace(xml.find(form), form.size(),
                "<RelativePathType Value=\"3\" /><RelativePath><RelativePathElement Dir=\"Samples\" /></RelativePath>"
                "<Name Value=\"" + name + "\" />");
    return parse(xml);
  };
  const Manifest before = setPlaying("Kick.wav");
  const Manifest after = setPlaying("Snare.wav");
  // Comparing a set with itself must report nothing; this shows that the sentence below comes from
  // the swapped sample and not from the way the older reference is read.
  EXPECT_TRUE(SummarizeSemanticChanges(&before, &before).empty());
  std::vector<SemanticChange> changes = SummarizeSemanticChanges(&before, &after);
  std::vector<std::string> texts;
  for (const SemanticChange& c : changes) texts.push_back(c.Text);
  // Contains asks for one matching sentence, so the summary may hold others as well; the order of
  // the names also fixes the direction, from the old file to the new.
  EXPECT_THAT(texts, testing::Contains(HasSubstr("\"Samples/Kick.wav\" to \"Samples/Snare.wav\""))) << testing::PrintToString(texts);
}

// ---- rack chains -----------------------------------------------------------------------------

TEST(SetReaderLegacyTest, EachRackChainKeepsItsOwnMixerValues) {
  // The third argument of mixer, "40" or "41", is the automation target id that the envelopes
  // below refer to. The return chain has the same id, "0", as the Dry chain, so the ids alone do
  // not tell the chains apart; the path in front of them has to.
  SetBuilder set;
  set.add(TrackBuilder::audio("A")
              .add(DeviceBuilder("AudioEffectGroupDevice")
                       .id("4")
                       .param("Macro0", "1")
                       .chain(ChainBuilder("Dry", "0").mixer("Volume", "0.5", "40").add(DeviceBuilder("Eq8").id("5")))
                       .chain(ChainBuilder("Wet", "1")
                                  .mixer("Volume", "0.7", "41")
                                  .mixer("Speaker", "false")
                                  .add(DeviceBuilder("InstrumentGroupDevice")
                                           .id("6")
                                           .chain(ChainBuilder("Inner", "0").mixer("Volume", "0.9"))))
                       .returnChain(ChainBuilder("Return", "0").mixer("Volume", "0.3")))
              .add(EnvelopeBuilder("40", "0").floatEvent("0", "0.5"))
              .add(EnvelopeBuilder("41", "1").floatEvent("0", "0.7")));
  Manifest m = parse(set.xml());
  // The audio track and the builder's main track. The devices are flattened as elsewhere: outer
  // rack, Eq8, inner rack. The return chain holds no device and adds none.
  ASSERT_EQ(m.Tracks.size(), 2u);
  const std::vector<Device>& devices = m.Tracks[0].Devices;
  ASSERT_EQ(devices.size(), 3u);
  std::vector<std::string> rack;
  // Joining id and value lets ElementsAre check the parameters' order, ids, values and number in
  // one go, so a chain that overwrote another's volume would show as a missing entry.
  for (const DeviceParameter& p : devices[0].Parameters) rack.push_back(p.ID + "=" + p.Value);
  EXPECT_THAT(rack, ElementsAre("Macro0=1", "Branches/AudioEffectBranch:0/MixerDevice/Volume=0.5",
                                "Branches/AudioEffectBranch:1/MixerDevice/Volume=0.7",
                                "Branches/AudioEffectBranch:1/MixerDevice/Speaker=false",
                                "ReturnBranches/ReturnBranch:0/MixerDevice/Volume=0.3"));
  // The readable name comes from the id: slashes become blanks and joined words are split, so
  // "MixerDevice" reads "Mixer Device", while the chain's number stays attached as "Branch:0".
  EXPECT_EQ(devices[0].Parameters[1].Name, "Branches Audio Effect Branch:0 Mixer Device Volume");
  // A rack inside a chain names its own chains; the chain of the outer rack stays outside.
  EXPECT_EQ(devices[2].Class, "InstrumentGroupDevice");
  // The inner rack lies in chain 1 of the outer one, yet its path starts at its own Branches. Its
  // 0.9 is therefore found here and not among the outer rack's parameters checked above.
  ASSERT_EQ(devices[2].Parameters.size(), 1u);
  EXPECT_EQ(devices[2].Parameters[0].ID, "Branches/InstrumentBranch:0/MixerDevice/Volume");
  // Automation of a chain's volume points at that chain.
  ASSERT_EQ(m.AutomationEnvelopes.size(), 2u);
  EXPECT_EQ(m.AutomationEnvelopes[0].Target.ParameterID, "Branches/AudioEffectBranch:0/MixerDevice/Volume");
  EXPECT_EQ(m.AutomationEnvelopes[1].Target.ParameterID, "Branches/AudioEffectBranch:1/MixerDevice/Volume");
  // The volume belongs to the rack as one of its parameters, so the target names the rack, id 4,
  // and the chain is told by the parameter id.
  EXPECT_EQ(m.AutomationEnvelopes[1].Target.DeviceID, "4");
}

TEST(SetReaderLegacyTest, AChainVolumeChangeIsReportedOnItsChain) {
  // Both sets have the same rack and chains; just the two volumes vary, so whatever the diff
  // reports comes from them.
  auto setWith = [](const std::string& first, const std::string& second) {
    SetBuilder set;
    set.add(TrackBuilder::audio("A").add(DeviceBuilder("AudioEffectGroupDevice")
                                             .id("4")
                                             .chain(ChainBuilder("Dry", "0").mixer("Volume", first))
                                             .chain(ChainBuilder("Wet", "1").mixer("Volume", second))));
    return parse(set.xml());
  };
  const Manifest before = setWith("1", "1");
  const Manifest after = setWith("0.5", "1");
  std::vector<SemanticChange> changes = SummarizeSemanticChanges(&before, &after);
  // Dry goes from 1 to 0.5 while Wet stays at 1, so exactly one change is due. If the chains
  // shared one parameter id, the two volumes could not be told apart.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Kind, "parameter");
  // The parameter's name carries the chain's id, which is what tells someone reading the change
  // that the first chain was altered.
  EXPECT_THAT(changes[0].ParameterName, HasSubstr("Branch:0"));
}

}  // namespace
}  // namespace ableton
