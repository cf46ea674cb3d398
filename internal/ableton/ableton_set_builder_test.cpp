// The set generator must write well-formed XML with every element where the reader looks for
// it; these tests walk its output with a real XML parser.
#include "internal/testing/ableton_set_builder.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {
namespace {

// An element as its start tag gave it. Siblings of one name share the same path, so tests tell
// them apart by their order in the list.
struct Element {
  std::string path;  // element names from the root, joined with "/"
  std::map<std::string, std::string> attrs;
  // Character data directly inside this element; text inside a child goes to the child's own
  // entry.
  std::string text;
};

// State the expat callbacks share through the user data pointer. The stack holds the names of the
// elements now open and the open list holds their places in the element list, so both must grow
// and shrink together.
struct Walk {
  std::vector<std::string> stack;
  std::vector<Element> elements;
  // Indexes rather than pointers, because the element list reallocates as it grows while its
  // ancestors are still open.
  std::vector<size_t> open;
};

// Every element of the document in order, or a failure message.
std::vector<Element> walk(const std::string& xml) {
  // Expat hands the address of this object to every callback, so it has to stay in place until the
  // parse is over.
  Walk w;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &w);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* w = static_cast<Walk*>(data);
        w->stack.emplace_back(name);
        Element e;
        // With Ableton, LiveSet and Tracks open, the path becomes "Ableton/LiveSet/Tracks": the
        // slash goes before every name but the first.
        for (size_t i = 0; i < w->stack.size(); ++i) e.path += (i ? "/" : "") + w->stack[i];
        // Expat passes attributes as name, value, name, value and then a null, hence the step of
        // two; a name is always followed by its value.
        for (size_t i = 0; attrs[i] != nullptr; i += 2) e.attrs[attrs[i]] = attrs[i + 1];
        // Taken before the push below, so the size is the index the new element is about to get.
        w->open.push_back(w->elements.size());
        w->elements.push_back(std::move(e));
      },
      [](void* data, const XML_Char*) {
        auto* w = static_cast<Walk*>(data);
        // Expat reports an end tag only for an element whose start it has reported, so neither
        // list can be empty here.
        w->stack.pop_back();
        w->open.pop_back();
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    auto* w = static_cast<Walk*>(data);
    // Expat may deliver one run of text in several calls, so the pieces are appended. The
    // innermost open element owns them.
    if (!w->open.empty()) w->elements[w->open.back()].text.append(s, static_cast<size_t>(len));
  });
  // The last argument marks this as the final piece of input, so a document that stops before its
  // root is closed fails instead of waiting for more.
  bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. After a failure the caller still gets the elements read so far. The error has to be
  // read before the parser is freed.
  EXPECT_TRUE(ok) << XML_ErrorString(XML_GetErrorCode(parser)) << " at line " << XML_GetCurrentLineNumber(parser);
  XML_ParserFree(parser);
  return w.elements;
}

// The "Value" attributes of all elements at a path.
std::vector<std::string> values(const std::vector<Element>& elements, const std::string& path,
                                const std::string& attr = "Value") {
  // An element at the path that lacks the attribute is skipped, while one with an empty value adds
  // an empty string. Tests use this to tell an attribute left out from one written empty, and
  // comparing the whole list also catches an element written twice.
  std::vector<std::string> out;
  for (const Element& e : elements) {
    if (e.path == path && e.attrs.count(attr)) out.push_back(e.attrs.at(attr));
  }
  return out;
}

using V = std::vector<std::string>;

// The prefixes end in a slash so that a child's name can be appended directly. To look up
// attributes of the element itself, the slash has to go.
const std::string kSet = "Ableton/LiveSet/";
const std::string kMidi = kSet + "Tracks/MidiTrack/";
const std::string kAudio = kSet + "Tracks/AudioTrack/";

// Compares the raw text instead of walking it, so the declaration, the tabs, the attribute order
// and the final newline are fixed too. Without a main track, the empty track list is all the set
// contains.
TEST(AbletonSetBuilder, MinimalSetShape) {
  EXPECT_EQ(SetBuilder().withoutMainTrack().creator("Ableton Live 11.3").xml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Ableton MajorVersion=\"5\" MinorVersion=\"12.0_12049\" Creator=\"Ableton Live 11.3\" Revision=\"\">\n"
            "\t<LiveSet>\n"
            "\t\t<Tracks>\n"
            "\t\t</Tracks>\n"
            "\t</LiveSet>\n"
            "</Ableton>\n");
}

// Sets many project, track and clip options in one document, then looks each up at its full path.
// Most values differ from one another, so one written to the wrong place shows up as a mismatch.
TEST(AbletonSetBuilder, ProjectSettingsTracksAndClips) {
  ableton::FileReference kick;
  kick.RelativePathType = "3";
  kick.RelativePath = "Samples/kick & snare.wav";
  kick.Path = "/Users/me/Song Project/Samples/kick & snare.wav";
  std::string xml =
      SetBuilder()
          .tempo("124.5", "8")
          .timeSignature("201")
          .globalGrooveAmount("100")
          .scale("1", "0")
          .inKey("true")
          .preferFlats("true")
          .accidentalSpelling("3")
          .locator({.id = "0", .name = "Drop \"A\"", .time = "64"})
          .groove({.id = "2", .name = "Swing", .timingAmount = "70"})
          .add(TrackBuilder::audio("Drums")
                   .color("5")
                   .volume("0.5", "101")
                   .send("0", "0.25", "true", "102")
                   .route("AudioOutputRouting", "AudioOut/Main", "Main")
                   .groupId("-1")
                   .delay("0", "false")
                   .add(ClipBuilder::audio("16")
                            .id("7")
                            .name("Loop")
                            .sample(kick)
                            .warpMarker({"0", "0"})
                            .loop("0", "4", "true"))
                   .addSession(ClipBuilder::audio("0").sample(kick)))
          .add(TrackBuilder::midi("Bass")
                   .id("99")
                   .add(ClipBuilder::midi("0")
                            .note({.pitch = "36", .time = "0", .noteId = "1"})
                            .note({.pitch = "38", .time = "1"})
                            .note({.pitch = "36", .time = "2"})
                            .grooveId("2"))
                   .add(EnvelopeBuilder("101", "0")
                            .event({.time = "0", .value = "1", .id = "3", .curve1X = "0.5", .curve1Y = "0.25"})))
          .xml();
  std::vector<Element> doc = walk(xml);

  // This test never calls creator(), so the value is the builder's default.
  EXPECT_EQ(values(doc, "Ableton", "Creator"), V{"Ableton Live 12.0.5"});
  EXPECT_EQ(values(doc, kSet + "MainTrack/DeviceChain/Mixer/Tempo/Manual"), V{"124.5"});
  // The second argument of tempo() becomes the id of the automation target, a sibling of the
  // manual value; volume() and send() take such an id as well.
  EXPECT_EQ(values(doc, kSet + "MainTrack/DeviceChain/Mixer/Tempo/AutomationTarget", "Id"), V{"8"});
  EXPECT_EQ(values(doc, kSet + "MainTrack/DeviceChain/Mixer/TimeSignature/Manual"), V{"201"});
  EXPECT_EQ(values(doc, kSet + "MainTrack/DeviceChain/Mixer/GlobalGrooveAmount/Manual"), V{"100"});
  EXPECT_EQ(values(doc, kSet + "ScaleInformation/Root"), V{"1"});
  EXPECT_EQ(values(doc, kSet + "ScaleInformation/Name"), V{"0"});
  EXPECT_EQ(values(doc, kSet + "InKey"), V{"true"});
  EXPECT_EQ(values(doc, kSet + "PreferFlatRootNote"), V{"true"});
  EXPECT_EQ(values(doc, kSet + "AccidentalSpellingPreference"), V{"3"});
  EXPECT_EQ(values(doc, kSet + "Locators/Locators/Locator/Name"), V{"Drop \"A\""});
  EXPECT_EQ(values(doc, kSet + "GroovePool/Grooves/Groove/TimingAmount"), V{"70"});

  // Tracks get ids by position unless given one.
  EXPECT_EQ(values(doc, kSet + "Tracks/AudioTrack", "Id"), V{"10"});
  // An explicit id replaces the one the track would get from its position.
  EXPECT_EQ(values(doc, kSet + "Tracks/MidiTrack", "Id"), V{"99"});
  EXPECT_EQ(values(doc, kAudio + "Name/EffectiveName"), V{"Drums"});
  EXPECT_EQ(values(doc, kAudio + "DeviceChain/Mixer/Volume/Manual"), V{"0.5"});
  EXPECT_EQ(values(doc, kAudio + "DeviceChain/Mixer/Sends/TrackSendHolder", "Id"), V{"0"});
  EXPECT_EQ(values(doc, kAudio + "DeviceChain/Mixer/Sends/TrackSendHolder/Send/Manual"), V{"0.25"});
  EXPECT_EQ(values(doc, kAudio + "DeviceChain/Mixer/Sends/TrackSendHolder/EnabledByUser"), V{"true"});
  EXPECT_EQ(values(doc, kAudio + "DeviceChain/AudioOutputRouting/UpperDisplayString"), V{"Main"});
  EXPECT_EQ(values(doc, kAudio + "TrackDelay/IsValueSampleBased"), V{"false"});

  // Arrangement clips of an audio track sit below Sample, those of a MIDI track below
  // ClipTimeable, so the two clip prefixes differ in more than the clip's name.
  const std::string clip = kAudio + "DeviceChain/MainSequencer/Sample/ArrangerAutomation/Events/AudioClip/";
  // Dropping the trailing slash names the clip element itself, which carries the time as an
  // attribute.
  EXPECT_EQ(values(doc, clip.substr(0, clip.size() - 1), "Time"), V{"16"});
  // The parser has already decoded the entities, so a plain ampersand here shows that the builder
  // escaped it exactly once.
  EXPECT_EQ(values(doc, clip + "SampleRef/FileRef/RelativePath"), V{"Samples/kick & snare.wav"});
  EXPECT_EQ(values(doc, clip + "Loop/LoopOn"), V{"true"});
  EXPECT_EQ(values(doc, clip + "WarpMarkers/WarpMarker", "BeatTime"), V{"0"});
  // A session clip lives in a slot nested in another ClipSlot element, not among the arrangement
  // events. Its path has no trailing slash, unlike the prefix above.
  const std::string session = kAudio + "DeviceChain/MainSequencer/ClipSlotList/ClipSlot/ClipSlot/Value/AudioClip";
  EXPECT_EQ(values(doc, session + "/SampleRef/FileRef/Path"), V{kick.Path});

  const std::string midiClip = kMidi + "DeviceChain/MainSequencer/ClipTimeable/ArrangerAutomation/Events/MidiClip/";
  // The extra parentheses keep the macro from taking the comma inside the braces as the end of an
  // argument. Three notes on two pitches give two key tracks.
  EXPECT_EQ(values(doc, midiClip + "Notes/KeyTracks/KeyTrack/MidiKey"), (V{"36", "38"}));
  // Notes are grouped by pitch before time: key 36 holds the notes at 0 and 2, then key 38 the one
  // at 1, hence 0, 2, 1 in document order.
  EXPECT_EQ(values(doc, midiClip + "Notes/KeyTracks/KeyTrack/Notes/MidiNoteEvent", "Time"), (V{"0", "2", "1"}));
  // One note of the three was given an id; the other two must leave the attribute out rather than
  // write it empty.
  EXPECT_EQ(values(doc, midiClip + "Notes/KeyTracks/KeyTrack/Notes/MidiNoteEvent", "NoteId"), V{"1"});
  EXPECT_EQ(values(doc, midiClip + "GrooveSettings/GrooveId"), V{"2"});
  const std::string env = kMidi + "AutomationEnvelopes/Envelopes/AutomationEnvelope/";
  EXPECT_EQ(values(doc, env + "EnvelopeTarget/PointeeId"), V{"101"});
  EXPECT_EQ(values(doc, env + "Automation/Events/FloatEvent", "CurveControl1X"), V{"0.5"});
  // The event sets just its first curve point, so the attributes of the second must be missing
  // altogether.
  EXPECT_TRUE(values(doc, env + "Automation/Events/FloatEvent", "CurveControl2X").empty());

  // The MIDI key comes after the notes of its key track, as in the DAW's files.
  EXPECT_LT(xml.find("Time=\"2\""), xml.find("<MidiKey Value=\"36\""));
}

// Puts every kind of device on a single MIDI track, so all lookups share one prefix and the
// device's element name tells them apart.
TEST(AbletonSetBuilder, DevicesRacksAndPlugins) {
  ableton::FileReference patch;
  patch.RelativePath = "Presets/Max.amxd";
  std::string xml =
      SetBuilder()
          .add(TrackBuilder::midi("Keys")
                   .add(DeviceBuilder("InstrumentGroupDevice")
                            .id("4")
                            .chain(ChainBuilder("Piano", "0").keyRange("0", "60").add(DeviceBuilder("Eq8").id("0")))
                            .chain(ChainBuilder("", "1").userName("Pad").receivingNote("92")))
                   .add(DeviceBuilder::vst3("Serum")
                            .id("5")
                            .userName("Lead")
                            .preset(" Init ")
                            .state("AB CD")
                            .branchDeviceId("device:vst3:instr:x?n=Serum")
                            .pluginParam({.index = "0",
                                          .name = "Cutoff",
                                          .parameterId = "17",
                                          .visualIndex = "0",
                                          .value = "0.5",
                                          .automationTargetId = "200"}))
                   .add(DeviceBuilder::au("Alchemy", "Apple"))
                   .add(DeviceBuilder("Compressor2")
                            .param("Threshold", "0.7", "300")
                            .param("Bands.0/ParameterA/Gain", "1")
                            .sidechain("true", "AudioIn/Track.2/PostFx", "2-Audio")
                            .deviceIdName("Glue"))
                   .add(DeviceBuilder("MxDeviceAudioEffect").patchRef(patch)))
          .xml();
  std::vector<Element> doc = walk(xml);
  const std::string devices = kMidi + "DeviceChain/DeviceChain/Devices/";
  // The name of a chain's element follows the rack: an instrument rack holds InstrumentBranch,
  // while the audio effect rack in a later test holds AudioEffectBranch.
  const std::string rack = devices + "InstrumentGroupDevice/Branches/InstrumentBranch";
  EXPECT_EQ(values(doc, rack, "Id"), (V{"0", "1"}));
  // The first chain has a name and no user name, the second the reverse. A single result in each
  // lookup shows that an unset name is not written.
  EXPECT_EQ(values(doc, rack + "/Name/EffectiveName"), V{"Piano"});
  EXPECT_EQ(values(doc, rack + "/Name/UserName"), V{"Pad"});
  EXPECT_EQ(values(doc, rack + "/ZoneSettings/KeyRange/Max"), V{"60"});
  EXPECT_EQ(values(doc, rack + "/BranchInfo/ReceivingNote"), V{"92"});
  EXPECT_EQ(values(doc, rack + "/DeviceChain/MidiToAudioDeviceChain/Devices/Eq8", "Id"), V{"0"});

  const std::string plugin = devices + "PluginDevice/";
  EXPECT_EQ(values(doc, plugin + "PluginDesc/Vst3PluginInfo/Name"), V{"Serum"});
  // The spaces around the preset name must survive; neither the builder nor the parser may trim
  // them.
  EXPECT_EQ(values(doc, plugin + "PluginDesc/Vst3PluginInfo/Preset/Vst3Preset/Name"), V{" Init "});
  EXPECT_EQ(values(doc, plugin + "UserName"), V{"Lead"});
  EXPECT_EQ(values(doc, plugin + "BranchDeviceId"), V{"device:vst3:instr:x?n=Serum"});
  EXPECT_EQ(values(doc, plugin + "ParameterList/PluginFloatParameter/ParameterValue/Manual"), V{"0.5"});
  EXPECT_EQ(values(doc, plugin + "ParameterList/PluginFloatParameter/ParameterValue/AutomationTarget", "Id"), V{"200"});
  // The plugin state is element text, not an attribute, so values() can't see it. Searching within
  // the text allows for whitespace around the data.
  bool stateFound = false;
  for (const Element& e : doc) {
    if (e.path == plugin + "PluginDesc/Vst3PluginInfo/Preset/Vst3Preset/ProcessorState") {
      stateFound = e.text.find("AB CD") != std::string::npos;
    }
  }
  EXPECT_TRUE(stateFound);
  EXPECT_EQ(values(doc, devices + "AuPluginDevice/PluginDesc/AuPluginInfo/Manufacturer"), V{"Apple"});

  const std::string comp = devices + "Compressor2/";
  EXPECT_EQ(values(doc, comp + "Threshold/Manual"), V{"0.7"});
  EXPECT_EQ(values(doc, comp + "Threshold/AutomationTarget", "Id"), V{"300"});
  // Slashes in a parameter name open nested elements, while a dot stays part of the name:
  // "Bands.0/ParameterA/Gain" gives three levels.
  EXPECT_EQ(values(doc, comp + "Bands.0/ParameterA/Gain/Manual"), V{"1"});
  EXPECT_EQ(values(doc, comp + "SideChain/OnOff/Manual"), V{"true"});
  EXPECT_EQ(values(doc, comp + "SideChain/RoutedInput/Routable/Target"), V{"AudioIn/Track.2/PostFx"});
  EXPECT_EQ(values(doc, comp + "DeviceId", "Name"), V{"Glue"});
  EXPECT_EQ(values(doc, devices + "MxDeviceAudioEffect/PatchSlot/Value/MxDPatchRef/FileRef/RelativePath"),
            V{"Presets/Max.amxd"});
}

// A parser turns a raw tab or newline in an attribute into a space, so the text comes back
// unchanged only if the builder writes such characters as character references.
TEST(AbletonSetBuilder, EscapesAttributeTextExactly) {
  // The last two bytes are the UTF-8 form of an accented e, which has to pass through as it is.
  const std::string tricky = "a<b>&\"c\"\td\ne\r 'f' \xC3\xA9";
  std::vector<Element> doc = walk(SetBuilder().add(TrackBuilder::audio(tricky)).xml());
  EXPECT_EQ(values(doc, kAudio + "Name/EffectiveName"), V{tricky});
}

// Every older name is checked twice where a newer one exists: the old element must be there and
// the new one must not, as a set holding both would pass the first check alone.
TEST(AbletonSetBuilder, OlderElementNamesWhenAsked) {
  SetBuilder set;
  // The returned reference is dropped, so these calls count only because they change the builder
  // itself.
  set.legacyRootNote().scale("4", "1");
  set.add(TrackBuilder::audio("A")
              .legacySendSwitch()
              .send("0", "0.5", "false")
              .add(DeviceBuilder::vst2("Reaktor5").plugNameElement())
              .add(DeviceBuilder("AudioEffectGroupDevice").chain(ChainBuilder("C", "3").mixer("Volume", "0.7", "9"))));
  std::vector<Element> doc = walk(set.xml());
  EXPECT_EQ(values(doc, kSet + "ScaleInformation/RootNote"), V{"4"});
  EXPECT_TRUE(values(doc, kSet + "ScaleInformation/Root").empty());
  EXPECT_EQ(values(doc, kAudio + "DeviceChain/Mixer/Sends/TrackSendHolder/Active"), V{"false"});
  EXPECT_TRUE(values(doc, kAudio + "DeviceChain/Mixer/Sends/TrackSendHolder/EnabledByUser").empty());
  const std::string devices = kAudio + "DeviceChain/DeviceChain/Devices/";
  EXPECT_EQ(values(doc, devices + "PluginDevice/PluginDesc/VstPluginInfo/PlugName"), V{"Reaktor5"});
  EXPECT_TRUE(values(doc, devices + "PluginDevice/PluginDesc/VstPluginInfo/Name").empty());
  EXPECT_EQ(values(doc, devices + "AudioEffectGroupDevice/Branches/AudioEffectBranch/MixerDevice/Volume/Manual"),
            V{"0.7"});
}

TEST(AbletonSetBuilder, LegacyMasterTrackAndGzip) {
  SetBuilder set;
  set.legacyMasterTrack().tempo("120");
  std::string xml = set.xml();
  EXPECT_EQ(values(walk(xml), kSet + "MasterTrack/DeviceChain/Mixer/Tempo/Manual"), V{"120"});

  std::string gz = set.gzip();
  // Fatal, because the next lines read the first bytes. Ten bytes is the fixed part of a gzip
  // header.
  ASSERT_GE(gz.size(), 10u);
  // The cast matters where char is signed: 0x8b would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(gz, set.gzip());  // stable bytes
  // Exactly as long as the expected text, so inflating can reach the end of the stream only if the
  // output is no longer than that.
  std::string back(xml.size(), '\0');
  z_stream zs{};
  // 15 is the largest window size, and adding 16 makes zlib expect a gzip wrapper instead of its
  // own.
  ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(gz.data());
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(back.data());
  zs.avail_out = static_cast<uInt>(back.size());
  // Not fatal, so the stream is still released below when inflating fails.
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  inflateEnd(&zs);
  EXPECT_EQ(back, xml);
}

}  // namespace
}  // namespace testing_support
