// The element walk of the set reader (set_walk.h).
#include "internal/ableton/set_walk.h"

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ableton/device_keys.h"
#include "internal/ableton/device_names.h"
#include "internal/ableton/identifier_words.h"
#include "internal/ableton/key_names.h"
#include "internal/ableton/project_path.h"
#include "internal/base/numbers.h"
#include "internal/base/unicode.h"

namespace ableton {

namespace {

// The time signature as the set stores it: numerator - 1 + 99 * log2(denominator).
std::string decodedTimeSignature(std::string_view value) {
  std::optional<int64_t> n = base::parseInt64(base::trimSpace(value));
  if (!n || *n < 0) return std::string(value);
  const int64_t exponent = *n / 99;
  if (exponent > 6) return std::string(value);
  return std::to_string(*n % 99 + 1) + "/" + std::to_string(int64_t{1} << exponent);
}

bool isMixerSetting(std::string_view name) {
  return name == "Volume" || name == "Pan" || name == "Speaker" || name == "CrossFadeState" ||
         name == "SplitStereoPanL" || name == "SplitStereoPanR";
}

bool isClipSetting(std::string_view name) {
  return name == "CurrentStart" || name == "CurrentEnd" || name == "LoopStart" || name == "LoopEnd" ||
         name == "LoopOn" || name == "Disabled" || name == "IsWarped" || name == "WarpMode" || name == "PitchCoarse" ||
         name == "PitchFine" || name == "SampleVolume";
}

std::string* clipSetting(ArrangementClip& clip, std::string_view name) {
  if (name == "CurrentStart") return &clip.CurrentStart;
  if (name == "CurrentEnd") return &clip.CurrentEnd;
  if (name == "LoopStart") return &clip.LoopStart;
  if (name == "LoopEnd") return &clip.LoopEnd;
  if (name == "LoopOn") return &clip.LoopOn;
  if (name == "Disabled") return &clip.Disabled;
  if (name == "IsWarped") return &clip.IsWarped;
  if (name == "WarpMode") return &clip.WarpMode;
  if (name == "PitchCoarse") return &clip.PitchCoarse;
  if (name == "PitchFine") return &clip.PitchFine;
  if (name == "SampleVolume") return &clip.SampleVolume;
  return nullptr;
}

std::string* fileRefField(FileReference& ref, std::string_view name) {
  if (name == "RelativePathType") return &ref.RelativePathType;
  if (name == "RelativePath") return &ref.RelativePath;
  if (name == "Path") return &ref.Path;
  if (name == "Type") return &ref.Type;
  if (name == "LivePackName") return &ref.LivePackName;
  if (name == "LivePackId") return &ref.LivePackID;
  if (name == "OriginalFileSize") return &ref.OriginalFileSize;
  if (name == "OriginalCrc") return &ref.OriginalCRC;
  if (name == "SourceHint") return &ref.SourceHint;
  return nullptr;
}

// The notes of a clip and the events of an envelope are read into a buffer handed on from one
// list to the next, so a list is not moved again and again as it grows. When its list ends, a
// short list is copied out at its exact size (the model keeps every list until it is written,
// and spare room behind many short lists adds up) and the buffer goes back to the spare; a long
// list keeps the buffer, as an exact copy would hold the list twice for a moment.
template <class T>
void finishList(std::vector<T>& list, std::vector<T>& spare) {
  if (list.size() >= 8192) return;
  std::vector<T> exact(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  list.clear();
  spare = std::move(list);
  list = std::move(exact);
}

template <class T>
std::vector<T> takeSpare(std::vector<T>& spare) {
  std::vector<T> list = std::move(spare);
  spare.clear();
  return list;
}

// Room for one more record in a list that is being read. A long list grows by half instead of
// doubling: the blocks it leaves behind then add up to the size of a later one, so the allocator
// hands that memory out again instead of new pages, which a read first has to touch.
template <class T>
void makeRoomForOne(std::vector<T>& list) {
  if (list.size() < list.capacity() || list.size() < 4096) return;
  list.reserve(list.size() + list.size() / 2);
}

// A curve control point "x,y" of an automation event (its attributes xName and yName); empty
// when the event has none.
std::string curveOf(const XmlAttributes& attributes, std::string_view xName, std::string_view yName) {
  std::string_view x = attr(attributes, xName);
  std::string_view y = attr(attributes, yName);
  if (x.empty() && y.empty()) return {};
  std::string out(x);
  out += ',';
  out += y;
  return out;
}

}  // namespace

xmlParser::xmlParser(std::string projectFolder, bool readMasterTrack)
    : deviceReader(readMasterTrack), projectFolder_(std::move(projectFolder)) {
  manifest_.Format = kManifestFormat;
  manifest_.ParserVersion = kManifestParserVersion;
}

// ---- start step -------------------------------------------------------------------------

void xmlParser::start(std::string_view name, const XmlAttributes& attributes) {
  if (depth_ < stack_.size()) {
    stack_[depth_].assign(name);
  } else {
    stack_.emplace_back(name);
  }
  ++depth_;

  startElement(name, attributes);

  startChainFrame(name, attributes);
  if (track_ && parentIs("Devices")) {
    startDevice(name, attributes);
  } else if (device_) {
    ++device_->depth;
    startDeviceElement(name, attributes);
  }

  std::string_view v = attr(attributes, "Value");
  if (!v.empty()) captureValue(name, v);
  captureRoutingElement(name, attributes, v);
  captureMusicalContext(name, attributes, v);
}

void xmlParser::startElement(std::string_view name, const XmlAttributes& attributes) {
  if (name == "Ableton") {
    manifest_.AbletonVersion = attr(attributes, "Creator");
    return;
  }
  if (name == "MainTrack") {
    mainTrackSeen_ = true;
    if (masterTrackRead_) mainTrackAfterMasterTrack_ = true;
  }
  if (std::string_view type = trackTypeOf(name); !type.empty()) {
    if (name == "MasterTrack") masterTrackRead_ = true;
    startTrack(type, attributes);
    return;
  }
  if (name == "AudioClip" || name == "MidiClip") {
    if (!inside("ArrangerAutomation")) return;
    // Live keeps the renders of an unfrozen track in its freeze sequencer: they are not in the
    // arrangement until the track is frozen again ("Freeze" comes before the sequencers).
    if (inside("FreezeSequencer") && !(track_ && track_->Frozen == "true")) return;
    startClip(name, attributes);
    return;
  }
  if (name == "KeyTrack") {
    if (clip_ && clip_->Type == "midi" && inside("MidiClip") && inside("KeyTracks")) {
      flushKeyTrackPitch();
      keyTrackID_ = copiedText(attr(attributes, "Id"));
      keyTrackPitch_.clear();
      keyTrackFirstNote_ = clip_->MidiNotes.size();
    }
    return;
  }
  if (name == "MidiNoteEvent") {
    if (clip_ && clip_->Type == "midi" && keyTrackActive()) addMidiNote(attributes);
    return;
  }
  if (name == "WarpMarker") {
    if (clip_) {
      WarpMarker marker;
      marker.ID = attr(attributes, "Id");
      marker.SecTime = attr(attributes, "SecTime");
      marker.BeatTime = attr(attributes, "BeatTime");
      clip_->WarpMarkers.push_back(std::move(marker));
    }
    return;
  }
  if (name == "FileRef") {
    if (inside("SampleRef") && !inside("OriginalFileRef")) {
      fileRef_.emplace();
      fileRefIsDevice_ = false;
      folderListPath_ = {};
    } else if (parentIs("MxPatchRef") || parentIs("MxDPatchRef")) {
      fileRef_.emplace();
      fileRefIsDevice_ = true;
      folderListPath_ = {};
    }
    return;
  }
  if (name == "RelativePathElement") {
    if (fileRef_) captureFolderListElement(attributes);
    return;
  }
  if (name == "AutomationEnvelope") {
    if (track_ && inside("AutomationEnvelopes")) startAutomationEnvelope(attributes);
    return;
  }
  if (name == "FloatEvent" || name == "BoolEvent" || name == "EnumEvent") {
    captureInitialProjectSetting(name, attributes);
    if (envelope_ && inside("Events")) addAutomationEvent(name, attributes);
    return;
  }
  if (name == "AutomationTarget") registerAutomationTarget(attributes);
}

void xmlParser::startTrack(std::string_view type, const XmlAttributes& attributes) {
  Track track;
  track.Index = trackCounter_++;
  track.ID = attr(attributes, "Id");
  track.Type = type;
  track_ = std::move(track);
  trackDepth_ = depth_;
  deviceCounter_ = 0;
  sendSwitchesRead_.clear();
}

void xmlParser::startClip(std::string_view name, const XmlAttributes& attributes) {
  ArrangementClip clip;
  clip.ID = attr(attributes, "Id");
  clip.Type = name == "AudioClip" ? "audio" : "midi";
  if (track_) {
    clip.TrackID = copiedText(track_->ID);
    clip.TrackIndex = track_->Index;
    clip.TrackName = copiedText(track_->Name);
  }
  clip.Time = attr(attributes, "Time");
  if (clip.Type == "midi") clip.MidiNotes = takeSpare(spareNotes_);
  clip_ = std::move(clip);
  pitchPending_ = false;  // owed to the clip this one replaces, which is dropped
}

void xmlParser::addMidiNote(const XmlAttributes& attributes) {
  makeRoomForOne(clip_->MidiNotes);
  MidiNote& note = clip_->MidiNotes.emplace_back();
  note.set(MidiNote::ID, attr(attributes, "NoteId"));
  note.set(MidiNote::KeyTrackID, keyTrackID_);
  note.set(MidiNote::Pitch, keyTrackPitch_);
  note.set(MidiNote::Time, attr(attributes, "Time"));
  note.set(MidiNote::Duration, attr(attributes, "Duration"));
  note.set(MidiNote::Velocity, attr(attributes, "Velocity"));
  note.set(MidiNote::OffVelocity, attr(attributes, "OffVelocity"));
  note.set(MidiNote::IsEnabled, attr(attributes, "IsEnabled"));
}

void xmlParser::startAutomationEnvelope(const XmlAttributes& attributes) {
  AutomationEnvelope envelope;
  envelope.ID = attr(attributes, "Id");
  envelope.Target.TrackID = copiedText(track_->ID);
  envelope.Target.TrackIndex = track_->Index;
  envelope.Target.TrackName = copiedText(track_->Name);
  envelope.Target.TrackType = track_->Type;
  envelope.Events = takeSpare(spareEvents_);
  envelope_ = std::move(envelope);
}

void xmlParser::addAutomationEvent(std::string_view name, const XmlAttributes& attributes) {
  AutomationEvent event;
  event.set(AutomationEvent::ID, attr(attributes, "Id"));
  event.set(AutomationEvent::Kind, name.substr(0, name.size() - std::string_view("Event").size()));
  event.set(AutomationEvent::Time, attr(attributes, "Time"));
  event.set(AutomationEvent::Value, attr(attributes, "Value"));
  event.set(AutomationEvent::Curve1, curveOf(attributes, "CurveControl1X", "CurveControl1Y"));
  event.set(AutomationEvent::Curve2, curveOf(attributes, "CurveControl2X", "CurveControl2Y"));
  makeRoomForOne(envelope_->Events);
  envelope_->Events.push_back(std::move(event));
}

bool xmlParser::keyTrackActive() const { return !keyTrackID_.empty() || parentIs("KeyTrack") || inside("KeyTrack"); }

// ---- valued elements --------------------------------------------------------------------

void xmlParser::captureValue(std::string_view name, std::string_view v) {
  if (device_) captureDeviceValue(name, v);
  if (name == "PointeeId" && envelope_ && parentIs("EnvelopeTarget")) envelope_->TargetID = v;
  if (fileRef_) {
    // Inside a file reference nothing but the reference's own fields is read.
    if (std::string* field = fileRefField(*fileRef_, name)) {
      field->assign(v);
    } else if (parentIs("FileRef") && name == "Name") {
      folderListPath_.name = v;
    } else if (parentIs("FileRef") && name == "HasRelativePath") {
      folderListPath_.hasRelativePath = v != "false";
    }
    return;
  }
  if (!chainFrames_.empty()) captureBranchKeyZone(name, v);
  if (track_) captureTrackValue(name, v);
  if (clip_) captureClipValue(name, v);
  captureProjectSetting(name, v);
}

void xmlParser::captureTrackValue(std::string_view name, std::string_view v) {
  if ((name == "EffectiveName" || name == "UserName") && depth_ == trackDepth_ + 2 && parentIs("Name")) {
    // The user's name wins over the effective name, whichever comes first.
    if (name == "UserName" || track_->Name.empty()) track_->Name = v;
  }
  if (isTrackElement(parent())) {
    if (name == "Color") {
      track_->Color = v;
    } else if (name == "TrackUnfolded") {
      track_->Unfolded = v;
    } else if (name == "Freeze") {
      track_->Frozen = v;
    }
  }
  if (name == "Manual") captureMixerValue(v);
}

void xmlParser::captureMixerValue(std::string_view v) {
  if (depth_ < 5 || !isTrackElement(stack_[depth_ - 5]) || stack_[depth_ - 4] != "DeviceChain" ||
      stack_[depth_ - 3] != "Mixer") {
    return;
  }
  std::string_view setting = stack_[depth_ - 2];
  if (!isMixerSetting(setting)) return;
  if (!track_->Mixer) track_->Mixer.emplace();
  TrackMixer& mixer = *track_->Mixer;
  std::optional<std::string>* field = nullptr;
  if (setting == "Volume") {
    field = &mixer.Volume;
  } else if (setting == "Pan") {
    field = &mixer.Pan;
  } else if (setting == "Speaker") {
    field = &mixer.Speaker;
  } else if (setting == "CrossFadeState") {
    field = &mixer.CrossFadeState;
  } else if (setting == "SplitStereoPanL") {
    field = &mixer.SplitStereoPanL;
  } else {
    field = &mixer.SplitStereoPanR;
  }
  *field = std::string(v);
}

void xmlParser::captureClipValue(std::string_view name, std::string_view v) {
  if ((name == "Name" || name == "Color") && (parentIs("AudioClip") || parentIs("MidiClip"))) {
    (name == "Name" ? clip_->Name : clip_->Color) = v;
  }
  if (isClipSetting(name)) clipSetting(*clip_, name)->assign(v);
  if (name == "MidiKey" && clip_->Type == "midi" && keyTrackActive()) {
    // The key comes after the notes of its key track: every note read since the key track
    // started is owed it. The notes get it once, when the key track or the clip ends, so a key
    // track with many keys costs no more than one with a single key.
    keyTrackPitch_ = copiedText(v);
    const size_t notes = clip_->MidiNotes.size();
    if (pitchPending_ && (keyTrackFirstNote_ > pitchFrom_ || notes < pitchTo_)) flushKeyTrackPitch();
    pitchPending_ = true;
    pitchFrom_ = keyTrackFirstNote_;
    pitchTo_ = notes;
    pendingPitch_ = keyTrackPitch_;
  }
}

void xmlParser::flushKeyTrackPitch() {
  if (!pitchPending_) return;
  pitchPending_ = false;
  if (!clip_) return;
  std::vector<MidiNote>& notes = clip_->MidiNotes;
  MidiNote pitch;
  pitch.set(MidiNote::Pitch, pendingPitch_);
  for (size_t i = pitchFrom_; i < pitchTo_ && i < notes.size(); ++i) notes[i].copyField(MidiNote::Pitch, pitch);
}

void xmlParser::captureProjectSetting(std::string_view name, std::string_view v) {
  if (name == "Manual") {
    if (isBelowMainTrackMixer({"Tempo", "Manual"})) {
      if (manifest_.Tempo.empty()) manifest_.Tempo = v;
    } else if (isBelowMainTrackMixer({"TimeSignature", "Manual"})) {
      if (manifest_.TimeSignature.empty()) manifest_.TimeSignature = decodedTimeSignature(v);
    }
    return;
  }
  ProjectKey& key = manifest_.ProjectKey;
  if (name == "Root" && endsWith({"LiveSet", "ScaleInformation", "Root"})) {
    key.RootValue = v;
    scaleRootRead_ = true;
    refreshRootName();
  } else if (name == "RootNote" && !scaleRootRead_ && endsWith({"LiveSet", "ScaleInformation", "RootNote"})) {
    // Sets of earlier Live versions store the root under this name; a "Root" wins wherever it is.
    key.RootValue = v;
    refreshRootName();
  } else if (name == "Name" && endsWith({"LiveSet", "ScaleInformation", "Name"})) {
    key.ScaleValue = v;
    key.Scale = scaleName(v);
  } else if (name == "InKey" && endsWith({"LiveSet", "InKey"})) {
    key.Enabled = v == "true";
  } else if (name == "PreferFlatRootNote" && endsWith({"LiveSet", "PreferFlatRootNote"})) {
    key.PreferFlats = v == "true";
    refreshRootName();
  } else if (name == "AccidentalSpellingPreference" && endsWith({"LiveSet", "AccidentalSpellingPreference"})) {
    key.AccidentalSpellingPreference = v;
    refreshRootName();
  }
}

void xmlParser::captureInitialProjectSetting(std::string_view name, const XmlAttributes& attributes) {
  // Sets of Live 8 keep the main track's mixer in "MasterChain" and store a value only as the
  // automation event before the song's start; that event stands in for the stored value when
  // the set has none (see finish()).
  static constexpr std::string_view kBeforeSongStart = "-63072000";
  if (!masterTrackIsMainTrack() || attr(attributes, "Time") != kBeforeSongStart) return;
  std::string_view v = attr(attributes, "Value");
  if (v.empty()) return;
  if (name == "FloatEvent" &&
      endsWith({"MasterTrack", "MasterChain", "Mixer", "Tempo", "ArrangerAutomation", "Events", "FloatEvent"})) {
    if (initialTempo_.empty()) initialTempo_ = v;
  } else if (name == "EnumEvent" && endsWith({"MasterTrack", "MasterChain", "Mixer", "TimeSignature",
                                              "ArrangerAutomation", "Events", "EnumEvent"})) {
    if (initialTimeSignature_.empty()) initialTimeSignature_ = v;
  }
}

void xmlParser::refreshRootName() {
  ProjectKey& key = manifest_.ProjectKey;
  if (!key.RootValue.empty()) key.Root = rootNoteName(key.RootValue, key.PreferFlats, key.AccidentalSpellingPreference);
}

// ---- automation targets -----------------------------------------------------------------

void xmlParser::registerAutomationTarget(const XmlAttributes& attributes) {
  std::string_view id = attr(attributes, "Id");
  if (id.empty()) return;
  if (device_ && device_->parameter) device_->parameter->AutomationTargetID = id;

  storedTarget target;
  bool named = false;
  if (device_) {
    if (device_->parameter) {
      const DeviceParameter& parameter = *device_->parameter;
      target.ParameterID = copiedText(parameter.ID);
      if (!parameter.Name.empty()) {
        target.ParameterName = copiedText(parameter.Name);
      } else if (!parameter.ID.empty() && parameter.ID != "-1") {
        target.ParameterName = copiedText("parameter " + parameter.ID);
      } else if (!parameter.Index.empty()) {
        target.ParameterName = copiedText("parameter " + parameter.Index);
      } else {
        target.ParameterName = "parameter";
      }
      named = true;
    } else if (stockParameter stock = stockParameterPath(); !stock.path.empty()) {
      target.ParameterID = std::move(stock.path);
      target.ParameterName = std::move(stock.name);
      named = true;
    }
  }
  if (!named) target.ParameterName = mixerParameterName();
  if ((!track_ || (track_->ID.empty() && track_->Name.empty())) && target.ParameterName.empty()) return;
  target.owner = currentTargetOwner();
  automationTargets_.insert_or_assign(std::string(id), std::move(target));
}

size_t xmlParser::currentTargetOwner() {
  AutomationTarget owner;
  if (track_) {
    owner.TrackID = copiedText(track_->ID);
    owner.TrackIndex = track_->Index;
    owner.TrackName = copiedText(track_->Name);
    owner.TrackType = track_->Type;
  }
  if (device_) {
    const Device& device = device_->device;
    owner.DeviceID = copiedText(device.ID);
    owner.DeviceIndex = device.Index;
    owner.DeviceClass = copiedText(device.Class);
    owner.DeviceType = device.Type;
    owner.DeviceRackPath = device.RackPath;
    owner.DeviceName = copiedText(deviceName(device));
  }
  if (targetOwners_.empty() || !(targetOwners_.back() == owner)) targetOwners_.push_back(std::move(owner));
  return targetOwners_.size() - 1;
}

AutomationTarget xmlParser::resolvedTarget(const std::string& id, const storedTarget& stored) const {
  AutomationTarget target = targetOwners_[stored.owner];
  target.ID = id;
  target.ParameterID = stored.ParameterID;
  target.ParameterName = stored.ParameterName;
  return target;
}

std::string xmlParser::mixerParameterName() const {
  std::string_view owner = parent();
  if (owner.empty() || owner == "AutomationTarget" || owner == "ModulationTarget") return {};
  return copiedText(parameterDisplayName({copiedText(owner)}));
}

// ---- end step ---------------------------------------------------------------------------

void xmlParser::end(std::string_view name) {
  if (depth_ == 0) return;
  endMusicalContext(name);
  if (!sendHolders_.empty()) sendHolders_.erase(depth_);
  if (device_) endDeviceElement(name);
  endElement(name);
  if (device_) lowerDeviceDepth();
  finishBranchKeyZone();
  --depth_;
}

void xmlParser::endElement(std::string_view name) {
  if (isTrackElement(name)) {
    if (track_) {
      sortDevices(track_->Devices);
      manifest_.Tracks.push_back(std::move(*track_));
      track_.reset();
    }
  } else if (name == "AudioClip" || name == "MidiClip") {
    if (clip_) {
      flushKeyTrackPitch();
      finishList(clip_->MidiNotes, spareNotes_);
      manifest_.ArrangementClips.push_back(std::move(*clip_));
      clip_.reset();
    }
  } else if (name == "KeyTrack") {
    flushKeyTrackPitch();
    keyTrackID_.clear();
    keyTrackPitch_.clear();
    keyTrackFirstNote_ = 0;
  } else if (name == "FileRef") {
    if (fileRef_) endFileRef();
  } else if (name == "AutomationEnvelope") {
    if (envelope_) {
      finishList(envelope_->Events, spareEvents_);
      manifest_.AutomationEnvelopes.push_back(std::move(*envelope_));
      envelope_.reset();
    }
  }
}

void xmlParser::endFileRef() {
  FileReference ref = std::move(*fileRef_);
  const bool device = fileRefIsDevice_;
  fileRef_.reset();
  fileRefIsDevice_ = false;
  completeFromFolderList(ref);
  ref.ProjectPath = referenceProjectPath(ref, device, projectFolder_);
  if (device) {
    if (!ref.ProjectPath.empty() || !ref.RelativePath.empty() || !ref.Path.empty()) {
      manifest_.DeviceFileReferences.push_back(std::move(ref));
    }
    return;
  }
  if (clip_) {
    clip_->SampleReference = ref;
    manifest_.FileReferences.push_back(std::move(ref));
  } else if (!ref.ProjectPath.empty()) {
    manifest_.FileReferences.push_back(std::move(ref));
  }
}

void xmlParser::captureFolderListElement(const XmlAttributes& attributes) {
  const bool relative = endsWith({"FileRef", "RelativePath", "RelativePathElement"});
  const bool hint = endsWith({"FileRef", "SearchHint", "PathHint", "RelativePathElement"});
  if (!relative && !hint) return;
  std::string_view folder = attr(attributes, "Dir");
  std::string& folders = relative ? folderListPath_.relativeFolders : folderListPath_.hintFolders;
  // An empty folder of the relative path is a step up; the search hint names folders from the root.
  if (relative && folder.empty()) folder = "..";
  if (hint) folderListPath_.hinted = true;
  if (folder.empty()) return;
  folders.append(folder).push_back('/');
}

// A reference of Live 8 to 10 gets the whole relative and absolute paths a reference of Live 11
// names, so both read the same from here on. Paths the set names itself are kept.
void xmlParser::completeFromFolderList(FileReference& ref) const {
  const folderListPath& parts = folderListPath_;
  if (parts.name.empty()) return;
  if (ref.RelativePath.empty() && parts.hasRelativePath) ref.RelativePath = parts.relativeFolders + parts.name;
  if (ref.Path.empty() && parts.hinted) ref.Path = "/" + parts.hintFolders + parts.name;
}

Manifest xmlParser::finish() {
  if (manifest_.Tempo.empty()) manifest_.Tempo = initialTempo_;
  if (manifest_.TimeSignature.empty() && !initialTimeSignature_.empty()) {
    manifest_.TimeSignature = decodedTimeSignature(initialTimeSignature_);
  }
  // An envelope may name a target that appears later in the document.
  for (AutomationEnvelope& envelope : manifest_.AutomationEnvelopes) {
    if (envelope.TargetID.empty()) continue;
    if (auto it = automationTargets_.find(envelope.TargetID); it != automationTargets_.end()) {
      envelope.Target = resolvedTarget(it->first, it->second);
    } else if (envelope.Target.ID.empty()) {
      envelope.Target.ID = envelope.TargetID;
    }
  }
  return std::move(manifest_);
}

}  // namespace ableton
