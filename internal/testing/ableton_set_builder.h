// A generator of small Ableton Live sets for tests: our own XML, shaped like the DAW's sets
// but holding only the elements a test asks for.
//
// Builders are values: configure a part, then hand it to its parent (which copies it).
//
//   using namespace testing_support;
//   std::string bytes =
//       SetBuilder()
//           .tempo("120")
//           .add(TrackBuilder::midi("Bass")
//                    .volume("0.5")
//                    .add(ClipBuilder::midi("0").name("Riff").note({.pitch = "60", .time = "0"}))
//                    .add(DeviceBuilder::vst3("Serum").id("3")))
//           .gzip();                                  // or .xml() for the plain text
//
// Every value is written as the exact text given (attribute values are escaped), so tests can
// check that the reader keeps stored texts unchanged. Elements appear only when set, except the
// skeleton every set has (root "Ableton", "LiveSet", "Tracks" and a "MainTrack").
//
// Where the elements come from:
// - tracks: "Tracks" holds audio, MIDI, group and return tracks in the order added; the main
//   track follows as "MainTrack" (or "MasterTrack" with legacyMasterTrack(), or none).
// - track ids: a track without id() gets Id 10 + its position among the added tracks; the main
//   track gets none unless set. Devices, clips, envelopes and notes carry an id only when set.
// - mixer values: <Track>/DeviceChain/Mixer/<Setting>/Manual, with an AutomationTarget beside
//   the Manual when a target id is given; tempo, time signature and global groove amount live
//   in the main track's mixer the same way.
// - routings: <Track>/DeviceChain/<Routing>/{Target,UpperDisplayString,LowerDisplayString}.
// - sends: <Track>/DeviceChain/Mixer/Sends/TrackSendHolder[Id]/{Send/Manual, EnabledByUser}
//   ("Active" in place of "EnabledByUser" with legacySendSwitch(), as earlier Live versions save it).
// - arrangement clips: <Track>/DeviceChain/MainSequencer/{Sample|ClipTimeable}/
//   ArrangerAutomation/Events/<AudioClip|MidiClip>; session clips go to
//   MainSequencer/ClipSlotList/ClipSlot/ClipSlot/Value, which comes before the arrangement as in
//   the DAW's own files (so a session clip's sample reference precedes those of arrangement clips).
// - devices: <Track>/DeviceChain/DeviceChain/Devices/<Class>; rack chains:
//   <Rack>/Branches/<Kind>Branch[Id]/{Name, BranchInfo|ZoneSettings, DeviceChain/<Chain>/Devices,
//   MixerDevice/<Setting>/Manual}. A VST2 plug-in's name is PluginDesc/VstPluginInfo/Name, or
//   PlugName with plugNameElement() (the form the DAW itself writes).
// - envelopes: <Track>/AutomationEnvelopes/Envelopes/AutomationEnvelope[Id]/
//   {EnvelopeTarget/PointeeId, Automation/Events/<Kind>Event}.
// - key and scale: LiveSet/ScaleInformation/{Root,Name} (RootNote in place of Root with
//   legacyRootNote(), as earlier Live versions save it), LiveSet/InKey, LiveSet/PreferFlatRootNote,
//   LiveSet/AccidentalSpellingPreference; locators: LiveSet/Locators/Locators/Locator;
//   grooves: LiveSet/GroovePool/Grooves/Groove.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/ableton/model.h"

namespace testing_support {

// Writes indented XML; defined with the builders.
class XmlOut;

// One MIDI note. Notes of one clip are grouped into key tracks by pitch, in order of first
// appearance; the pitch is written as the key track's MidiKey after its notes, as the DAW does.
struct NoteSpec {
  std::string pitch;
  std::string time = "0";
  std::string duration = "0.25";
  std::string velocity = "100";
  std::string offVelocity = "64";
  std::string isEnabled = "true";
  std::string noteId;  // "NoteId", written when set
  // Written when set, where Live 11 and later write them: after Velocity and after OffVelocity.
  std::string velocityDeviation;
  std::string probability;
};

struct WarpMarkerSpec {
  std::string secTime;
  std::string beatTime;
  std::string id;  // written when set
};

// One automation point; kind is "Float", "Bool" or "Enum". Curve control points are written
// only when set.
struct AutomationEventSpec {
  std::string time;
  std::string value;
  std::string kind = "Float";
  std::string id;
  std::string curve1X, curve1Y, curve2X, curve2Y;
};

// A plug-in parameter in the device's ParameterList; kind "Float" or "Enum". Empty fields are
// not written.
struct PluginParameterSpec {
  std::string index;  // the parameter element's "Id" attribute
  std::string name;   // ParameterName
  std::string parameterId;
  std::string visualIndex;
  std::string value;  // ParameterValue/Manual
  std::string automationTargetId;
  std::string kind = "Float";
};

struct LocatorSpec {
  std::string id;
  std::string name;
  std::string time;
};

// A groove of the groove pool; empty fields are not written.
struct GrooveSpec {
  std::string id;
  std::string name;
  std::string grid;
  std::string quantizationAmount;
  std::string timingAmount;
  std::string randomAmount;
  std::string velocityAmount;
};

class ClipBuilder {
 public:
  static ClipBuilder audio(std::string time = "0");
  static ClipBuilder midi(std::string time = "0");

  ClipBuilder& id(std::string v);
  ClipBuilder& name(std::string v);
  ClipBuilder& color(std::string v);
  ClipBuilder& currentStart(std::string v);
  ClipBuilder& currentEnd(std::string v);
  // Loop/{LoopStart, LoopEnd, LoopOn}; empty values are left out.
  ClipBuilder& loop(std::string start, std::string end, std::string on = "");
  ClipBuilder& disabled(std::string v);
  ClipBuilder& isWarped(std::string v);
  ClipBuilder& warpMode(std::string v);
  ClipBuilder& pitch(std::string coarse, std::string fine = "");
  ClipBuilder& sampleVolume(std::string v);
  ClipBuilder& grooveId(std::string v);  // GrooveSettings/GrooveId
  // SampleRef/FileRef with the reference's stored fields (ProjectPath is derived, not written).
  ClipBuilder& sample(const ableton::FileReference& ref);
  // SampleRef/OriginalFileRef/FileRef, which the reader must not take for the sample.
  ClipBuilder& originalSample(const ableton::FileReference& ref);
  ClipBuilder& warpMarker(WarpMarkerSpec marker);
  ClipBuilder& note(NoteSpec note);
  // Extra XML placed inside the clip element, after everything else.
  ClipBuilder& raw(std::string xml);

  bool isMidi() const { return midi_; }
  void write(XmlOut& out) const;

 private:
  bool midi_ = false;
  std::string time_;
  std::optional<std::string> id_, name_, color_, currentStart_, currentEnd_, loopStart_, loopEnd_, loopOn_, disabled_,
      isWarped_, warpMode_, pitchCoarse_, pitchFine_, sampleVolume_, grooveId_;
  std::optional<ableton::FileReference> sample_, originalSample_;
  std::vector<WarpMarkerSpec> warpMarkers_;
  std::vector<NoteSpec> notes_;
  std::vector<std::string> raw_;
};

class DeviceBuilder;

// One chain of a rack.
class ChainBuilder {
 public:
  // An empty name writes no Name element; the chain element's Id is always written.
  explicit ChainBuilder(std::string name = "", std::string id = "0");

  ChainBuilder& userName(std::string v);       // Name/UserName (the name ChainBuilder got is EffectiveName)
  ChainBuilder& receivingNote(std::string v);  // BranchInfo/ReceivingNote: a drum pad (key = 128 - v)
  ChainBuilder& keyRange(std::string min, std::string max);  // ZoneSettings/KeyRange/{Min,Max}
  ChainBuilder& add(DeviceBuilder device);
  // The chain's mixer: MixerDevice/<setting>/Manual ("Volume", "Pan", "Speaker", ...), with an
  // AutomationTarget beside the Manual when a target id is given.
  ChainBuilder& mixer(std::string setting, std::string manual, std::string automationTargetId = "");
  ChainBuilder& raw(std::string xml);

  void write(XmlOut& out, const std::string& rackClass, bool returnChain) const;

 private:
  std::string effectiveName_;
  std::string id_;
  std::optional<std::string> userName_, receivingNote_, keyMin_, keyMax_;
  std::vector<DeviceBuilder> devices_;
  struct MixerValue {
    std::string setting, manual, targetId;
  };
  std::vector<MixerValue> mixer_;
  std::vector<std::string> raw_;
};

class DeviceBuilder {
 public:
  // A device of the DAW, written as an element of that class name ("Eq8", "Compressor2",
  // "AudioEffectGroupDevice", ...). Rack classes take chains.
  explicit DeviceBuilder(std::string className);
  // Plug-ins: PluginDevice with PluginDesc/VstPluginInfo or Vst3PluginInfo, or AuPluginDevice
  // with PluginDesc/AuPluginInfo; the plug-in name goes to the info's Name element (an empty
  // name writes none).
  static DeviceBuilder vst2(std::string pluginName);
  static DeviceBuilder vst3(std::string pluginName);
  static DeviceBuilder au(std::string pluginName, std::string manufacturer = "");

  DeviceBuilder& id(std::string v);
  // A VST2 plug-in's name as PlugName instead of Name, as the DAW itself writes it.
  DeviceBuilder& plugNameElement();
  DeviceBuilder& userName(std::string v);  // direct child UserName
  // A stock parameter: the elements of the "/"-separated path below the device, then Manual
  // (and an AutomationTarget when a target id is given).
  DeviceBuilder& param(const std::string& path, std::string manual, std::string automationTargetId = "");
  DeviceBuilder& pluginParam(PluginParameterSpec p);
  // The plug-in preset name: PluginDesc/<Info>/Preset/<VstPreset|Vst3Preset>/Name.
  DeviceBuilder& preset(std::string name);
  // Opaque state: Buffer inside the VST2 preset, ProcessorState inside the VST3 preset, else a
  // Buffer directly in the device.
  DeviceBuilder& state(std::string text);
  DeviceBuilder& branchDeviceId(std::string v);      // direct child BranchDeviceId
  DeviceBuilder& browserContentPath(std::string v);  // direct child BrowserContentPath
  DeviceBuilder& deviceIdName(std::string v);        // direct child <DeviceId Name="..."/>
  // SideChain/OnOff/Manual and SideChain/RoutedInput/Routable/{Target,...}; empty values are left out.
  DeviceBuilder& sidechain(std::string onOff, std::string target = "", std::string upper = "", std::string lower = "");
  // A device patch file: PatchSlot/Value/<refElement>/FileRef (refElement "MxDPatchRef" or "MxPatchRef").
  DeviceBuilder& patchRef(const ableton::FileReference& ref, std::string refElement = "MxDPatchRef");
  DeviceBuilder& chain(ChainBuilder chain);        // Branches/<Kind>Branch
  DeviceBuilder& returnChain(ChainBuilder chain);  // ReturnBranches/<Kind>Branch
  DeviceBuilder& raw(std::string xml);

  void write(XmlOut& out) const;

 private:
  enum class Plugin { None, Vst2, Vst3, Au };
  std::string class_;
  Plugin plugin_ = Plugin::None;
  std::string pluginName_, manufacturer_;
  bool plugNameElement_ = false;
  std::optional<std::string> id_, userName_, preset_, state_, branchDeviceId_, browserContentPath_, deviceIdName_;
  struct Param {
    std::vector<std::string> path;
    std::string manual, targetId;
  };
  std::vector<Param> params_;
  std::vector<PluginParameterSpec> pluginParams_;
  struct Sidechain {
    std::string onOff, target, upper, lower;
  };
  std::optional<Sidechain> sidechain_;
  std::vector<std::pair<ableton::FileReference, std::string>> patchRefs_;
  std::vector<ChainBuilder> chains_, returnChains_;
  std::vector<std::string> raw_;
};

// An automation lane of a track, pointing at an AutomationTarget id.
class EnvelopeBuilder {
 public:
  explicit EnvelopeBuilder(std::string pointeeId, std::string id = "");
  EnvelopeBuilder& event(AutomationEventSpec e);
  EnvelopeBuilder& floatEvent(std::string time, std::string value);

  void write(XmlOut& out) const;

 private:
  std::string pointeeId_, id_;
  std::vector<AutomationEventSpec> events_;
};

class TrackBuilder {
 public:
  static TrackBuilder audio(std::string name);
  static TrackBuilder midi(std::string name);
  static TrackBuilder group(std::string name);
  static TrackBuilder ret(std::string name);  // a return track
  // Any track element name, for the main track or for elements that are not tracks.
  TrackBuilder(std::string elementName, std::string name);

  TrackBuilder& id(std::string v);
  TrackBuilder& userName(std::string v);  // Name/UserName (the name given above is EffectiveName)
  TrackBuilder& color(std::string v);
  TrackBuilder& unfolded(std::string v);                                 // TrackUnfolded
  TrackBuilder& frozen(std::string v);                                   // Freeze
  TrackBuilder& groupId(std::string v);                                  // TrackGroupId
  TrackBuilder& delay(std::string value, std::string sampleBased = "");  // TrackDelay/{Value,IsValueSampleBased}

  // Mixer/<setting>/Manual; setting is "Volume", "Pan", "Speaker", "CrossFadeState",
  // "SplitStereoPanL", "SplitStereoPanR" (or "Tempo", ... on the main track).
  TrackBuilder& mixer(std::string setting, std::string manual, std::string automationTargetId = "");
  TrackBuilder& volume(std::string v, std::string automationTargetId = "");
  TrackBuilder& pan(std::string v, std::string automationTargetId = "");
  TrackBuilder& speaker(std::string v, std::string automationTargetId = "");
  // routing is "AudioInputRouting", "AudioOutputRouting", "MidiInputRouting" or "MidiOutputRouting".
  TrackBuilder& route(std::string routing, std::string target, std::string upper = "", std::string lower = "");
  // A send holder with its amount (Send/Manual) and switch (EnabledByUser); empty values are left out.
  TrackBuilder& send(std::string holderId, std::string amount, std::string enabled = "",
                     std::string automationTargetId = "");
  // Send switches written as "Active" instead of "EnabledByUser", as earlier Live versions save them.
  TrackBuilder& legacySendSwitch();

  TrackBuilder& add(ClipBuilder clip);         // an arrangement clip
  TrackBuilder& addSession(ClipBuilder clip);  // a session clip (in a clip slot)
  // A render kept in the freeze sequencer (FreezeSequencer/Sample/ArrangerAutomation/Events).
  TrackBuilder& addFreezeRender(ClipBuilder clip);
  TrackBuilder& add(DeviceBuilder device);
  TrackBuilder& add(EnvelopeBuilder envelope);
  TrackBuilder& raw(std::string xml);  // extra XML inside the track element, at its end

  const std::string& elementName() const { return element_; }
  bool hasID() const { return id_.has_value(); }
  void write(XmlOut& out, const std::string& defaultId) const;

 private:
  friend class SetBuilder;
  std::string element_, name_;
  std::optional<std::string> id_, userName_, color_, unfolded_, frozen_, groupId_, delayValue_, delaySampleBased_;
  struct MixerValue {
    std::string setting, manual, targetId;
  };
  std::vector<MixerValue> mixer_;
  struct Route {
    std::string routing, target, upper, lower;
  };
  std::vector<Route> routes_;
  struct Send {
    std::string holderId, amount, enabled, targetId;
  };
  std::vector<Send> sends_;
  bool legacySendSwitch_ = false;
  std::vector<ClipBuilder> clips_, sessionClips_, freezeClips_;
  std::vector<DeviceBuilder> devices_;
  std::vector<EnvelopeBuilder> envelopes_;
  std::vector<std::string> raw_;
};

class SetBuilder {
 public:
  SetBuilder();

  SetBuilder& creator(std::string v);  // the root element's Creator attribute
  SetBuilder& tempo(std::string v, std::string automationTargetId = "");
  SetBuilder& timeSignature(std::string storedValue);  // the stored number (201 is 4/4)
  SetBuilder& globalGrooveAmount(std::string v);
  // ScaleInformation/{Root,Name}; empty values are left out.
  SetBuilder& scale(std::string root, std::string name);
  SetBuilder& inKey(std::string v);
  SetBuilder& preferFlats(std::string v);         // PreferFlatRootNote
  SetBuilder& accidentalSpelling(std::string v);  // AccidentalSpellingPreference
  SetBuilder& locator(LocatorSpec l);
  SetBuilder& groove(GrooveSpec g);

  SetBuilder& add(TrackBuilder track);
  // The main track, to give it devices, envelopes or mixer values.
  TrackBuilder& mainTrack() { return main_; }
  SetBuilder& legacyMasterTrack();  // write the main track as "MasterTrack"
  SetBuilder& legacyRootNote();     // write the scale root as ScaleInformation/RootNote
  SetBuilder& withoutMainTrack();
  SetBuilder& raw(std::string xml);  // extra XML inside LiveSet, at its end

  std::string xml() const;   // plain XML text
  std::string gzip() const;  // the gzip-compressed form, as the DAW saves sets
  // Writes the set to a file (gzip-compressed unless plain is set), creating parent folders.
  void writeTo(const std::filesystem::path& path, bool plain = false) const;

 private:
  std::string creator_ = "Ableton Live 12.0.5";
  std::vector<TrackBuilder> tracks_;
  TrackBuilder main_;
  bool writeMain_ = true;
  bool legacyRootNote_ = false;
  std::optional<std::string> scaleRoot_, scaleName_, inKey_, preferFlats_, accidentalSpelling_;
  std::vector<LocatorSpec> locators_;
  std::vector<GrooveSpec> grooves_;
  std::vector<std::string> raw_;
};

// gzip-compresses bytes (fixed header, so equal input gives equal output).
std::string gzipForTest(const std::string& bytes);

}  // namespace testing_support
