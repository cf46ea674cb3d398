/*
 * Builds synthetic Ableton Live set documents as XML text, optionally gzip-compressed, from fluent
 * builders. Setters only record strings and nested builders. Output is produced when
 * SetBuilder::xml runs: it creates one XmlOut and passes it down through tracks to clips,
 * envelopes, devices and rack chains, and each writes its own elements at the current depth.
 * XmlOut's stack of open names is the state they share, so each write must close exactly what it
 * opened. Element order is fixed by the write methods, not by the order of setter calls between
 * different fields, while repeated items keep the order in which they were added.
 */
#include "internal/testing/ableton_set_builder.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include "internal/testing/temp_dir.h"

namespace testing_support {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Tab-indented XML like the DAW writes, built element by element.
class XmlOut {
 public:
  // The start tag is indented before the name is pushed, so the element sits at its parent's depth
  // and its children one tab deeper.
  void open(std::string_view name, const Attrs& attrs = {}) {
    startTag(name, attrs);
    out_ += ">\n";
    stack_.emplace_back(name);
  }
  // Needs a matching open, because it takes the name from the back of the stack and an empty stack
  // would be undefined behaviour. Callers never repeat the name, so a missing or extra close
  // shifts the nesting of everything written after it.
  void close() {
    std::string name = std::move(stack_.back());
    // Popping comes before indenting so that the end tag gets the same number of tabs as its start
    // tag.
    stack_.pop_back();
    indent();
    out_ += "</" + name + ">\n";
  }
  // Never touches the stack, so it must not be paired with close.
  void leaf(std::string_view name, const Attrs& attrs = {}) {
    startTag(name, attrs);
    out_ += " />\n";
  }
  // <name Value="v" />
  void value(std::string_view name, const std::string& v) { leaf(name, {{"Value", v}}); }
  // Tests whether the optional is engaged, not whether it is empty: an engaged empty string still
  // writes Value="". This lets a test tell a missing element from a blank one.
  void valueIfSet(std::string_view name, const std::optional<std::string>& v) {
    if (v) value(name, *v);
  }
  // Writes escaped character data on its own line. The indentation and the final newline become
  // part of the element's content, so a reader sees the text with white space around it.
  void text(std::string_view text) {
    indent();
    for (char c : text) appendEscaped(c, false);
    out_ += '\n';
  }
  // Inserts the markup without escaping or parsing it, so it must be balanced by itself. Only its
  // first line is indented.
  void raw(std::string_view xml) {
    indent();
    out_ += xml;
    out_ += '\n';
  }
  // Moves the buffer out, so this is the last call on a writer, made once all elements are closed.
  std::string take() { return std::move(out_); }

 private:
  // Depth equals the number of open elements, one tab for each.
  void indent() { out_.append(stack_.size(), '\t'); }
  // Leaves the tag unfinished so that the caller picks the ending: open adds ">" and leaf adds "
  // />". Attributes come out in list order, with no check for repeated keys. Values are escaped
  // but names are not, so names must already be valid XML.
  void startTag(std::string_view name, const Attrs& attrs) {
    indent();
    out_ += '<';
    out_ += name;
    for (const auto& [key, v] : attrs) {
      out_ += ' ' + key + "=\"";
      for (char c : v) appendEscaped(c, true);
      out_ += '"';
    }
  }
  // Works one byte at a time. Bytes of multi-byte UTF-8 sequences match none of the cases and pass
  // through unchanged, which agrees with the encoding declared by SetBuilder::xml. Example: a<"b"
  // in an attribute becomes a&lt;&quot;b&quot;, while in text the quotes stay as they are.
  void appendEscaped(char c, bool attribute) {
    switch (c) {
      case '&':
        out_ += "&amp;";
        return;
      case '<':
        out_ += "&lt;";
        return;
      case '>':
        out_ += "&gt;";
        return;
      default:
        break;
    }
    if (attribute) {
      // Character references keep quotes and white space exactly through attribute normalisation.
      switch (c) {
        case '"':
          out_ += "&quot;";
          return;
        case '\t':
          out_ += "&#9;";
          return;
        case '\n':
          out_ += "&#10;";
          return;
        case '\r':
          out_ += "&#13;";
          return;
        default:
          break;
      }
    }
    // Reached by ordinary characters, and in element text also by quotes, tabs and line breaks,
    // which need no escape there.
    out_ += c;
  }

  std::string out_;
  // Names of the elements still open, outermost first. It supplies both the end tag names and the
  // indentation depth.
  std::vector<std::string> stack_;
};

namespace {

// An unset id gives an empty list, so the element has no Id attribute at all, while an engaged
// empty string gives Id="".
Attrs idAttr(const std::optional<std::string>& id) {
  if (!id) return {};
  return {{"Id", *id}};
}

// Writes only the non-empty fields, so a default reference with all strings empty still produces a
// FileRef element with nothing in it. The table holds pointers into ref, which is enough because
// they are used only inside this call.
void writeFileRef(XmlOut& out, const ableton::FileReference& ref) {
  out.open("FileRef");
  const std::pair<const char*, const std::string*> fields[] = {
      {"RelativePathType", &ref.RelativePathType},
      {"RelativePath", &ref.RelativePath},
      {"Path", &ref.Path},
      {"Type", &ref.Type},
      {"LivePackName", &ref.LivePackName},
      {"LivePackId", &ref.LivePackID},
      {"OriginalFileSize", &ref.OriginalFileSize},
      {"OriginalCrc", &ref.OriginalCRC},
      {"SourceHint", &ref.SourceHint},
  };
  for (const auto& [name, v] : fields) {
    if (!v->empty()) out.value(name, *v);
  }
  out.close();
}

// A parameter-like element: <name><Manual Value/><AutomationTarget Id/></name>.
void writeManual(XmlOut& out, const std::string& manual, const std::string& targetId) {
  out.value("Manual", manual);
  if (!targetId.empty()) {
    out.open("AutomationTarget", {{"Id", targetId}});
    out.value("LockEnvelope", "0");
    out.close();
  }
}

// Splits on every slash and keeps empty parts, so the result has one more part than there are
// slashes. "A/Bc" gives "A" and "Bc", and a path without a slash gives one part. Each part becomes
// an element name in DeviceBuilder::write, so a leading, trailing or doubled slash would yield an
// empty name.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // When no slash is left the rest of the string is taken, and the loop ends after this push, so
    // the last part is not lost.
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Both pointers refer to string literals, so the struct owns nothing and can be copied freely.
struct RackElements {
  const char* branch;
  const char* chain;
};

// Picks the element names for a chain from the class of the rack around it. "DrumGroupDevice"
// gives DrumBranch with MidiToAudioDeviceChain, and "InstrumentGroupDevice" shares that chain type
// but uses InstrumentBranch. Any class not named here, including one that is not a rack, falls
// through to the audio effect pair.
RackElements rackElements(const std::string& rackClass) {
  if (rackClass == "DrumGroupDevice" || rackClass == "InstrumentGroupDevice") {
    return {rackClass == "DrumGroupDevice" ? "DrumBranch" : "InstrumentBranch", "MidiToAudioDeviceChain"};
  }
  if (rackClass == "MidiEffectGroupDevice") return {"MidiEffectBranch", "MidiToMidiDeviceChain"};
  return {"AudioEffectBranch", "AudioToAudioDeviceChain"};
}

}  // namespace

// ---- clips ----------------------------------------------------------------------------

ClipBuilder ClipBuilder::audio(std::string time) {
  ClipBuilder c;
  c.time_ = std::move(time);
  return c;
}

ClipBuilder ClipBuilder::midi(std::string time) {
  ClipBuilder c;
  c.midi_ = true;
  c.time_ = std::move(time);
  return c;
}

ClipBuilder& ClipBuilder::id(std::string v) {
  id_ = std::move(v);
  return *this;
}
ClipBuilder& ClipBuilder::name(std::string v) {
  name_ = std::move(v);
  return *this;
}
ClipBuilder& ClipBuilder::color(std::string v) {
  color_ = std::move(v);
  return *this;
}
ClipBuilder& ClipBuilder::currentStart(std::string v) {
  currentStart_ = std::move(v);
  return *this;
}
ClipBuilder& ClipBuilder::currentEnd(std::string v) {
  currentEnd_ = std::move(v);
  return *this;
}
// An empty argument means "leave as is", not "set to blank", so loop("", "8", "") changes only the
// end and keeps an earlier start and on state. As a result this method cannot write an empty
// value.
ClipBuilder& ClipBuilder::loop(std::string start, std::string end, std::string on) {
  if (!start.empty()) loopStart_ = std::move(start);
  if (!end.empty()) loopEnd_ = std::move(end);
  if (!on.empty()) loopOn_ = std::move(on);
  return *this;
}
ClipBuilder& ClipBuilder::disabled(std::string v) {
  disabled_ = std::move(v);
  return *this;
}
ClipBuilder& ClipBuilder::isWarped(std::string v) {
  isWarped_ = std::move(v);
  return *this;
}
ClipBuilder& ClipBuilder::warpMode(std::string v) {
  warpMode_ = std::move(v);
  return *this;
}
// As with loop, an empty argument keeps the earlier value, so coarse and fine can be set in
// separate calls.
ClipBuilder& ClipBuilder::pitch(std::string coarse, std::string fine) {
  if (!coarse.empty()) pitchCoarse_ = std::move(coarse);
  if (!fine.empty()) pitchFine_ = std::move(fine);
  return *this;
}
ClipBuilder& ClipBuilder::sampleVolume(std::string v) {
  sampleVolume_ = std::move(v);
  return *this;
}
ClipBuilder& ClipBuilder::grooveId(std::string v) {
  grooveId_ = std::move(v);
  return *this;
}
ClipBuilder& ClipBuilder::sample(const ableton::FileReference& ref) {
  sample_ = ref;
  return *this;
}
ClipBuilder& ClipBuilder::originalSample(const ableton::FileReference& ref) {
  originalSample_ = ref;
  return *this;
}
ClipBuilder& ClipBuilder::warpMarker(WarpMarkerSpec marker) {
  warpMarkers_.push_back(std::move(marker));
  return *this;
}
ClipBuilder& ClipBuilder::note(NoteSpec note) {
  notes_.push_back(std::move(note));
  return *this;
}
// The fragment ends up after the other children of the clip element, and several fragments keep
// their call order.
ClipBuilder& ClipBuilder::raw(std::string xml) {
  raw_.push_back(std::move(xml));
  return *this;
}

// Writes the clip at the writer's current depth, so the caller must already have opened the
// container, such as Events or a slot's Value. Fields never set are left out entirely. Nothing
// ties fields to the clip kind: a MIDI clip given a sample or warp markers writes them too.
void ClipBuilder::write(XmlOut& out) const {
  Attrs attrs = idAttr(id_);
  attrs.emplace_back("Time", time_);
  out.open(midi_ ? "MidiClip" : "AudioClip", attrs);
  out.valueIfSet("CurrentStart", currentStart_);
  out.valueIfSet("CurrentEnd", currentEnd_);
  // One set field is enough to create the Loop element, and the other two stay absent.
  if (loopStart_ || loopEnd_ || loopOn_) {
    out.open("Loop");
    out.valueIfSet("LoopStart", loopStart_);
    out.valueIfSet("LoopEnd", loopEnd_);
    out.valueIfSet("LoopOn", loopOn_);
    out.close();
  }
  out.valueIfSet("Name", name_);
  out.valueIfSet("Color", color_);
  if (grooveId_) {
    out.open("GrooveSettings");
    out.value("GrooveId", *grooveId_);
    out.close();
  }
  out.valueIfSet("Disabled", disabled_);
  out.valueIfSet("IsWarped", isWarped_);
  // The original reference is a FileRef nested in OriginalFileRef, inside the same SampleRef.
  // Setting only the original therefore gives a SampleRef with no direct FileRef child.
  if (sample_ || originalSample_) {
    out.open("SampleRef");
    if (sample_) writeFileRef(out, *sample_);
    if (originalSample_) {
      out.open("OriginalFileRef");
      writeFileRef(out, *originalSample_);
      out.close();
    }
    out.close();
  }
  out.valueIfSet("WarpMode", warpMode_);
  out.valueIfSet("PitchCoarse", pitchCoarse_);
  out.valueIfSet("PitchFine", pitchFine_);
  out.valueIfSet("SampleVolume", sampleVolume_);
  if (!warpMarkers_.empty()) {
    out.open("WarpMarkers");
    for (const WarpMarkerSpec& m : warpMarkers_) {
      Attrs a;
      // Id is optional, but the two times are written even when empty, so a marker always shows
      // both attributes.
      if (!m.id.empty()) a.emplace_back("Id", m.id);
      a.emplace_back("SecTime", m.secTime);
      a.emplace_back("BeatTime", m.beatTime);
      out.leaf("WarpMarker", a);
    }
    out.close();
  }
  if (!notes_.empty()) {
    // Key tracks by pitch, in order of each pitch's first note.
    std::vector<std::string> pitches;
    // The map alone would lose the wanted order, since it sorts pitches as strings and puts "100"
    // before "60". The pitches vector therefore records the order of first use. Pointers into
    // notes_ are enough because this const method does not change that vector.
    std::map<std::string, std::vector<const NoteSpec*>> byPitch;
    for (const NoteSpec& n : notes_) {
      // The lookup must come before the operator[] below, which inserts the key and would make
      // every pitch look already seen. For pitches 60, 64, 60 the vector ends as 60, 64, giving
      // key track 0 with two notes and key track 1 with one.
      if (byPitch.find(n.pitch) == byPitch.end()) pitches.push_back(n.pitch);
      byPitch[n.pitch].push_back(&n);
    }
    out.open("Notes");
    out.open("KeyTracks");
    for (size_t k = 0; k < pitches.size(); ++k) {
      out.open("KeyTrack", {{"Id", std::to_string(k)}});
      out.open("Notes");
      for (const NoteSpec* n : byPitch[pitches[k]]) {
        Attrs a = {{"Time", n->time}, {"Duration", n->duration}, {"Velocity", n->velocity}};
        // Deviation, probability and note id are left out when empty, while the other attributes
        // are always written.
        if (!n->velocityDeviation.empty()) a.emplace_back("VelocityDeviation", n->velocityDeviation);
        a.emplace_back("OffVelocity", n->offVelocity);
        if (!n->probability.empty()) a.emplace_back("Probability", n->probability);
        a.emplace_back("IsEnabled", n->isEnabled);
        if (!n->noteId.empty()) a.emplace_back("NoteId", n->noteId);
        out.leaf("MidiNoteEvent", a);
      }
      out.close();
      // The pitch is stored once per key track and not on the note events, so a reader has to take
      // a note's pitch from its parent.
      out.value("MidiKey", pitches[k]);
      out.close();
    }
    out.close();
    out.close();
  }
  for (const std::string& xml : raw_) out.raw(xml);
  out.close();
}

// ---- racks and devices -----------------------------------------------------------------

ChainBuilder::ChainBuilder(std::string name, std::string id) : effectiveName_(std::move(name)), id_(std::move(id)) {}

ChainBuilder& ChainBuilder::userName(std::string v) {
  userName_ = std::move(v);
  return *this;
}
ChainBuilder& ChainBuilder::receivingNote(std::string v) {
  receivingNote_ = std::move(v);
  return *this;
}
// Sets both bounds, so each call replaces the whole range. Passing an empty string writes an empty
// Min or Max and does not omit it, unlike the empty arguments of ClipBuilder::loop.
ChainBuilder& ChainBuilder::keyRange(std::string min, std::string max) {
  keyMin_ = std::move(min);
  keyMax_ = std::move(max);
  return *this;
}
// Takes the device by value, so later changes to the caller's builder do not reach this chain.
// Devices are written in the order added.
ChainBuilder& ChainBuilder::add(DeviceBuilder device) {
  devices_.push_back(std::move(device));
  return *this;
}
// Appends without looking for an existing entry, so naming the same setting twice writes two
// elements. TrackBuilder::mixer replaces instead.
ChainBuilder& ChainBuilder::mixer(std::string setting, std::string manual, std::string automationTargetId) {
  mixer_.push_back({std::move(setting), std::move(manual), std::move(automationTargetId)});
  return *this;
}
ChainBuilder& ChainBuilder::raw(std::string xml) {
  raw_.push_back(std::move(xml));
  return *this;
}

// Called by DeviceBuilder::write, which passes its own class name because a chain does not know
// which rack holds it. It calls back into DeviceBuilder::write for the contained devices, so racks
// can nest to any depth on the same writer.
void ChainBuilder::write(XmlOut& out, const std::string& rackClass, bool returnChain) const {
  RackElements elements = rackElements(rackClass);
  // A return chain ignores the rack class. Inside a DrumGroupDevice, a normal chain is a
  // DrumBranch holding a MidiToAudioDeviceChain, while a return chain is a ReturnBranch holding an
  // AudioToAudioDeviceChain.
  out.open(returnChain ? "ReturnBranch" : elements.branch, {{"Id", id_}});
  if (!effectiveName_.empty() || userName_) {
    out.open("Name");
    if (!effectiveName_.empty()) out.value("EffectiveName", effectiveName_);
    out.valueIfSet("UserName", userName_);
    out.close();
  }
  if (receivingNote_) {
    out.open("BranchInfo");
    out.value("ReceivingNote", *receivingNote_);
    out.close();
  }
  if (keyMin_ || keyMax_) {
    out.open("ZoneSettings");
    out.open("KeyRange");
    out.valueIfSet("Min", keyMin_);
    out.valueIfSet("Max", keyMax_);
    out.close();
    out.close();
  }
  // The device containers are written even for a chain without devices, so an empty chain still
  // has an empty Devices element.
  out.open("DeviceChain");
  out.open(returnChain ? "AudioToAudioDeviceChain" : elements.chain, {{"Id", "0"}});
  out.open("Devices");
  for (const DeviceBuilder& d : devices_) d.write(out);
  out.close();
  out.close();
  out.close();
  if (!mixer_.empty()) {
    out.open("MixerDevice");
    for (const MixerValue& m : mixer_) {
      // The setting string is used directly as the element name, so it must be a valid XML name.
      out.open(m.setting);
      writeManual(out, m.manual, m.targetId);
      out.close();
    }
    out.close();
  }
  for (const std::string& xml : raw_) out.raw(xml);
  out.close();
}

DeviceBuilder::DeviceBuilder(std::string className) : class_(std::move(className)) {}

// VST2 and VST3 devices share the element name PluginDevice. The plugin_ value is what tells them
// apart when write chooses the description and preset elements.
DeviceBuilder DeviceBuilder::vst2(std::string pluginName) {
  DeviceBuilder d("PluginDevice");
  d.plugin_ = Plugin::Vst2;
  d.pluginName_ = std::move(pluginName);
  return d;
}

DeviceBuilder DeviceBuilder::vst3(std::string pluginName) {
  DeviceBuilder d("PluginDevice");
  d.plugin_ = Plugin::Vst3;
  d.pluginName_ = std::move(pluginName);
  return d;
}

DeviceBuilder DeviceBuilder::au(std::string pluginName, std::string manufacturer) {
  DeviceBuilder d("AuPluginDevice");
  d.plugin_ = Plugin::Au;
  d.pluginName_ = std::move(pluginName);
  d.manufacturer_ = std::move(manufacturer);
  return d;
}

DeviceBuilder& DeviceBuilder::id(std::string v) {
  id_ = std::move(v);
  return *this;
}
// Has an effect only on VST2 devices, where the plugin's name then goes into PlugName and not
// Name. The other formats ignore the flag.
DeviceBuilder& DeviceBuilder::plugNameElement() {
  plugNameElement_ = true;
  return *this;
}
DeviceBuilder& DeviceBuilder::userName(std::string v) {
  userName_ = std::move(v);
  return *this;
}
// The path names nested elements separated by slashes. param("A/B", "0.5", "") writes A containing
// B containing Manual with 0.5. Two parameters under the same parent do not merge: each writes its
// own copy of the parent element.
DeviceBuilder& DeviceBuilder::param(const std::string& path, std::string manual, std::string automationTargetId) {
  params_.push_back({splitPath(path), std::move(manual), std::move(automationTargetId)});
  return *this;
}
DeviceBuilder& DeviceBuilder::pluginParam(PluginParameterSpec p) {
  pluginParams_.push_back(std::move(p));
  return *this;
}
DeviceBuilder& DeviceBuilder::preset(std::string name) {
  preset_ = std::move(name);
  return *this;
}
// The text is escaped but not encoded, so the caller supplies it in the form the document should
// hold. Where it lands depends on the device kind, as decided in write.
DeviceBuilder& DeviceBuilder::state(std::string text) {
  state_ = std::move(text);
  return *this;
}
DeviceBuilder& DeviceBuilder::branchDeviceId(std::string v) {
  branchDeviceId_ = std::move(v);
  return *this;
}
DeviceBuilder& DeviceBuilder::browserContentPath(std::string v) {
  browserContentPath_ = std::move(v);
  return *this;
}
DeviceBuilder& DeviceBuilder::deviceIdName(std::string v) {
  deviceIdName_ = std::move(v);
  return *this;
}
// Replaces all four strings together. Empty ones are omitted on output, but the SideChain element
// itself appears once this has been called.
DeviceBuilder& DeviceBuilder::sidechain(std::string onOff, std::string target, std::string upper, std::string lower) {
  sidechain_ = Sidechain{std::move(onOff), std::move(target), std::move(upper), std::move(lower)};
  return *this;
}
// Stores the wrapper's element name with the reference, and each call adds another PatchSlot.
DeviceBuilder& DeviceBuilder::patchRef(const ableton::FileReference& ref, std::string refElement) {
  patchRefs_.emplace_back(ref, std::move(refElement));
  return *this;
}
DeviceBuilder& DeviceBuilder::chain(ChainBuilder chain) {
  chains_.push_back(std::move(chain));
  return *this;
}
DeviceBuilder& DeviceBuilder::returnChain(ChainBuilder chain) {
  returnChains_.push_back(std::move(chain));
  return *this;
}
DeviceBuilder& DeviceBuilder::raw(std::string xml) {
  raw_.push_back(std::move(xml));
  return *this;
}

// Writes one device and, for racks, the chains inside it by recursion. Sections are independent
// and appear only if their data was set, so a plain device with no settings is just an empty
// element with its class name.
void DeviceBuilder::write(XmlOut& out) const {
  out.open(class_, idAttr(id_));
  out.valueIfSet("UserName", userName_);
  if (deviceIdName_) out.leaf("DeviceId", {{"Name", *deviceIdName_}});
  out.valueIfSet("BranchDeviceId", branchDeviceId_);
  out.valueIfSet("BrowserContentPath", browserContentPath_);
  for (const Param& p : params_) {
    // One element is opened for each path part, and the same number is closed after the value,
    // which brings the writer back to the device's own depth.
    for (const std::string& part : p.path) out.open(part);
    writeManual(out, p.manual, p.targetId);
    for (size_t i = 0; i < p.path.size(); ++i) out.close();
  }
  if (sidechain_) {
    out.open("SideChain");
    if (!sidechain_->onOff.empty()) {
      out.open("OnOff");
      out.value("Manual", sidechain_->onOff);
      out.close();
    }
    // The routing wrappers are created only if at least one of the three routing strings is
    // present, so a sidechain with just an on/off value has no RoutedInput.
    if (!sidechain_->target.empty() || !sidechain_->upper.empty() || !sidechain_->lower.empty()) {
      out.open("RoutedInput");
      out.open("Routable");
      if (!sidechain_->target.empty()) out.value("Target", sidechain_->target);
      if (!sidechain_->upper.empty()) out.value("UpperDisplayString", sidechain_->upper);
      if (!sidechain_->lower.empty()) out.value("LowerDisplayString", sidechain_->lower);
      out.close();
      out.close();
    }
    out.close();
  }
  if (plugin_ != Plugin::None) {
    // Plugin::None is excluded by the enclosing test, so the last arm of this choice and the next
    // one stands for the Audio Unit case.
    const char* info = plugin_ == Plugin::Vst2   ? "VstPluginInfo"
                       : plugin_ == Plugin::Vst3 ? "Vst3PluginInfo"
                                                 : "AuPluginInfo";
    const char* presetElement = plugin_ == Plugin::Vst2   ? "VstPreset"
                                : plugin_ == Plugin::Vst3 ? "Vst3Preset"
                                                          : "AuPreset";
    out.open("PluginDesc");
    out.open(info, {{"Id", "0"}});
    if (!pluginName_.empty()) out.value(plugNameElement_ && plugin_ == Plugin::Vst2 ? "PlugName" : "Name", pluginName_);
    if (!manufacturer_.empty()) out.value("Manufacturer", manufacturer_);
    // Either a preset name or a state is enough to create the Preset wrapper, and the missing one
    // is simply left out.
    if (preset_ || state_) {
      out.open("Preset");
      out.open(presetElement, {{"Id", "0"}});
      out.valueIfSet("Name", preset_);
      if (state_) {
        // VST3 keeps its state in ProcessorState, while VST2 and Audio Unit presets use Buffer.
        out.open(plugin_ == Plugin::Vst3 ? "ProcessorState" : "Buffer");
        out.text(*state_);
        out.close();
      }
      out.close();
      out.close();
    }
    out.close();
    out.close();
  } else if (state_) {
    // A device without a plugin description has no preset element to hold the state, so the buffer
    // sits directly under the device.
    out.open("Buffer");
    out.text(*state_);
    out.close();
  }
  if (!pluginParams_.empty()) {
    out.open("ParameterList");
    for (const PluginParameterSpec& p : pluginParams_) {
      // The element name is assembled from the kind, so "Float" gives PluginFloatParameter. An
      // empty index leaves out the Id attribute.
      out.open("Plugin" + p.kind + "Parameter", p.index.empty() ? Attrs{} : Attrs{{"Id", p.index}});
      if (!p.name.empty()) out.value("ParameterName", p.name);
      if (!p.parameterId.empty()) out.value("ParameterId", p.parameterId);
      if (!p.visualIndex.empty()) out.value("VisualIndex", p.visualIndex);
      out.open("ParameterValue");
      writeManual(out, p.value, p.automationTargetId);
      out.close();
      out.close();
    }
    out.close();
  }
  for (const auto& [ref, element] : patchRefs_) {
    out.open("PatchSlot");
    out.open("Value");
    out.open(element, {{"Id", "0"}});
    writeFileRef(out, ref);
    out.close();
    out.close();
    out.close();
  }
  if (!chains_.empty()) {
    out.open("Branches");
    // Passing class_ lets each chain choose the branch element that matches this rack.
    for (const ChainBuilder& c : chains_) c.write(out, class_, false);
    out.close();
  }
  if (!returnChains_.empty()) {
    out.open("ReturnBranches");
    for (const ChainBuilder& c : returnChains_) c.write(out, class_, true);
    out.close();
  }
  for (const std::string& xml : raw_) out.raw(xml);
  out.close();
}

// ---- envelopes -------------------------------------------------------------------------

EnvelopeBuilder::EnvelopeBuilder(std::string pointeeId, std::string id)
    : pointeeId_(std::move(pointeeId)), id_(std::move(id)) {}

EnvelopeBuilder& EnvelopeBuilder::event(AutomationEventSpec e) {
  events_.push_back(std::move(e));
  return *this;
}
// Sets only time and value, leaving the remaining members, including the kind that names the
// element, at the struct's own defaults.
EnvelopeBuilder& EnvelopeBuilder::floatEvent(std::string time, std::string value) {
  return event({.time = std::move(time), .value = std::move(value)});
}

// Events are written in the order added, without sorting by time. EnvelopeTarget appears even when
// there is no pointee id. Nothing compares that id with the AutomationTarget ids written
// elsewhere, so the test has to keep the two equal.
void EnvelopeBuilder::write(XmlOut& out) const {
  out.open("AutomationEnvelope", id_.empty() ? Attrs{} : Attrs{{"Id", id_}});
  out.open("EnvelopeTarget");
  if (!pointeeId_.empty()) out.value("PointeeId", pointeeId_);
  out.close();
  out.open("Automation");
  out.open("Events");
  for (const AutomationEventSpec& e : events_) {
    Attrs a;
    if (!e.id.empty()) a.emplace_back("Id", e.id);
    a.emplace_back("Time", e.time);
    a.emplace_back("Value", e.value);
    // Each curve control is optional on its own, and empty ones produce no attribute, so a
    // straight segment carries only time and value.
    const std::pair<const char*, const std::string*> curves[] = {{"CurveControl1X", &e.curve1X},
                                                                 {"CurveControl1Y", &e.curve1Y},
                                                                 {"CurveControl2X", &e.curve2X},
                                                                 {"CurveControl2Y", &e.curve2Y}};
    for (const auto& [name, v] : curves) {
      if (!v->empty()) a.emplace_back(name, *v);
    }
    out.leaf(e.kind + "Event", a);
  }
  out.close();
  out.close();
  out.close();
}

// ---- tracks ----------------------------------------------------------------------------

TrackBuilder::TrackBuilder(std::string elementName, std::string name)
    : element_(std::move(elementName)), name_(std::move(name)) {}

TrackBuilder TrackBuilder::audio(std::string name) { return TrackBuilder("AudioTrack", std::move(name)); }
TrackBuilder TrackBuilder::midi(std::string name) { return TrackBuilder("MidiTrack", std::move(name)); }
TrackBuilder TrackBuilder::group(std::string name) { return TrackBuilder("GroupTrack", std::move(name)); }
TrackBuilder TrackBuilder::ret(std::string name) { return TrackBuilder("ReturnTrack", std::move(name)); }

TrackBuilder& TrackBuilder::id(std::string v) {
  id_ = std::move(v);
  return *this;
}
TrackBuilder& TrackBuilder::userName(std::string v) {
  userName_ = std::move(v);
  return *this;
}
TrackBuilder& TrackBuilder::color(std::string v) {
  color_ = std::move(v);
  return *this;
}
TrackBuilder& TrackBuilder::unfolded(std::string v) {
  unfolded_ = std::move(v);
  return *this;
}
TrackBuilder& TrackBuilder::frozen(std::string v) {
  frozen_ = std::move(v);
  return *this;
}
TrackBuilder& TrackBuilder::groupId(std::string v) {
  groupId_ = std::move(v);
  return *this;
}
// The value is set on each call, but an empty sampleBased keeps the earlier setting.
TrackBuilder& TrackBuilder::delay(std::string value, std::string sampleBased) {
  delayValue_ = std::move(value);
  if (!sampleBased.empty()) delaySampleBased_ = std::move(sampleBased);
  return *this;
}
// Keeps at most one entry per setting, and a replaced entry stays in its first position. After
// volume("1", "20") and then volume("0.5", "") there is a single Volume with 0.5 and no automation
// target, because the target is overwritten too.
TrackBuilder& TrackBuilder::mixer(std::string setting, std::string manual, std::string automationTargetId) {
  for (MixerValue& m : mixer_) {
    if (m.setting == setting) {
      m.manual = std::move(manual);
      m.targetId = std::move(automationTargetId);
      return *this;
    }
  }
  mixer_.push_back({std::move(setting), std::move(manual), std::move(automationTargetId)});
  return *this;
}
TrackBuilder& TrackBuilder::volume(std::string v, std::string t) { return mixer("Volume", std::move(v), std::move(t)); }
TrackBuilder& TrackBuilder::pan(std::string v, std::string t) { return mixer("Pan", std::move(v), std::move(t)); }
TrackBuilder& TrackBuilder::speaker(std::string v, std::string t) {
  return mixer("Speaker", std::move(v), std::move(t));
}
// The routing string becomes the element name, and each call adds a further element, even for a
// name already used.
TrackBuilder& TrackBuilder::route(std::string routing, std::string target, std::string upper, std::string lower) {
  routes_.push_back({std::move(routing), std::move(target), std::move(upper), std::move(lower)});
  return *this;
}
TrackBuilder& TrackBuilder::send(std::string holderId, std::string amount, std::string enabled, std::string targetId) {
  sends_.push_back({std::move(holderId), std::move(amount), std::move(enabled), std::move(targetId)});
  return *this;
}
// Applies to all sends of the track, including those added before this call, because the flag is
// read only in write.
TrackBuilder& TrackBuilder::legacySendSwitch() {
  legacySendSwitch_ = true;
  return *this;
}
TrackBuilder& TrackBuilder::add(ClipBuilder clip) {
  clips_.push_back(std::move(clip));
  return *this;
}
// The slot number comes from the call order: the first clip goes to slot 0, the next to slot 1.
// Slots without a clip cannot be produced through this method.
TrackBuilder& TrackBuilder::addSession(ClipBuilder clip) {
  sessionClips_.push_back(std::move(clip));
  return *this;
}
TrackBuilder& TrackBuilder::addFreezeRender(ClipBuilder clip) {
  freezeClips_.push_back(std::move(clip));
  return *this;
}
TrackBuilder& TrackBuilder::add(DeviceBuilder device) {
  devices_.push_back(std::move(device));
  return *this;
}
TrackBuilder& TrackBuilder::add(EnvelopeBuilder envelope) {
  envelopes_.push_back(std::move(envelope));
  return *this;
}
TrackBuilder& TrackBuilder::raw(std::string xml) {
  raw_.push_back(std::move(xml));
  return *this;
}

// SetBuilder::xml passes a generated defaultId for ordinary tracks and an empty one for the main
// track. An id set explicitly wins over the default, and with neither the element gets no Id
// attribute.
void TrackBuilder::write(XmlOut& out, const std::string& defaultId) const {
  std::optional<std::string> id = id_;
  if (!id && !defaultId.empty()) id = defaultId;
  out.open(element_, idAttr(id));
  if (delayValue_ || delaySampleBased_) {
    out.open("TrackDelay");
    out.valueIfSet("Value", delayValue_);
    out.valueIfSet("IsValueSampleBased", delaySampleBased_);
    out.close();
  }
  out.open("Name");
  out.value("EffectiveName", name_);
  // Unlike most optional fields, an unset user name is written as an empty value, so the UserName
  // element is present on every track.
  out.value("UserName", userName_.value_or(""));
  out.close();
  out.valueIfSet("Color", color_);
  if (!envelopes_.empty()) {
    out.open("AutomationEnvelopes");
    out.open("Envelopes");
    for (const EnvelopeBuilder& e : envelopes_) e.write(out);
    out.close();
    out.close();
  }
  out.valueIfSet("TrackGroupId", groupId_);
  out.valueIfSet("TrackUnfolded", unfolded_);
  out.valueIfSet("Freeze", frozen_);
  // This outer DeviceChain is always written and holds routing, mixer, sequencers and devices. The
  // devices sit in a second DeviceChain nested inside it.
  out.open("DeviceChain");
  for (const Route& r : routes_) {
    out.open(r.routing);
    out.value("Target", r.target);
    if (!r.upper.empty()) out.value("UpperDisplayString", r.upper);
    if (!r.lower.empty()) out.value("LowerDisplayString", r.lower);
    out.close();
  }
  if (!mixer_.empty() || !sends_.empty()) {
    out.open("Mixer");
    if (!sends_.empty()) {
      out.open("Sends");
      for (const Send& s : sends_) {
        out.open("TrackSendHolder", {{"Id", s.holderId}});
        // A send without an amount keeps its holder but has no Send element, so its target id is
        // not written either.
        if (!s.amount.empty()) {
          out.open("Send");
          writeManual(out, s.amount, s.targetId);
          out.close();
        }
        if (!s.enabled.empty()) out.value(legacySendSwitch_ ? "Active" : "EnabledByUser", s.enabled);
        out.close();
      }
      out.close();
    }
    for (const MixerValue& m : mixer_) {
      out.open(m.setting);
      writeManual(out, m.manual, m.targetId);
      out.close();
    }
    out.close();
  }
  if (!clips_.empty() || !sessionClips_.empty()) {
    out.open("MainSequencer");
    if (!sessionClips_.empty()) {
      out.open("ClipSlotList");
      for (size_t i = 0; i < sessionClips_.size(); ++i) {
        out.open("ClipSlot", {{"Id", std::to_string(i)}});
        // The slot is two nested elements of the same name: the outer carries the index, and the
        // inner holds the clip inside Value.
        out.open("ClipSlot");
        out.open("Value");
        sessionClips_[i].write(out);
        out.close();
        out.close();
        out.close();
      }
      out.close();
    }
    if (!clips_.empty()) {
      // Only an element named exactly AudioTrack puts its arrangement clips under Sample. MIDI
      // tracks and the other kinds use ClipTimeable.
      out.open(element_ == "AudioTrack" ? "Sample" : "ClipTimeable");
      out.open("ArrangerAutomation");
      out.open("Events");
      for (const ClipBuilder& c : clips_) c.write(out);
      out.close();
      out.close();
      out.close();
    }
    out.close();
  }
  if (!freezeClips_.empty()) {
    // Frozen clips go under Sample whatever the track type, so a frozen MIDI track has both
    // ClipTimeable and Sample containers.
    out.open("FreezeSequencer");
    out.open("Sample");
    out.open("ArrangerAutomation");
    out.open("Events");
    for (const ClipBuilder& c : freezeClips_) c.write(out);
    out.close();
    out.close();
    out.close();
    out.close();
  }
  if (!devices_.empty()) {
    out.open("DeviceChain");
    out.open("Devices");
    for (const DeviceBuilder& d : devices_) d.write(out);
    out.close();
    out.close();
  }
  out.close();
  // Written after the outer DeviceChain is closed, so the fragments are direct children of the
  // track element.
  for (const std::string& xml : raw_) out.raw(xml);
  out.close();
}

// ---- the set ---------------------------------------------------------------------------

SetBuilder::SetBuilder() : main_("MainTrack", "Main") {}

SetBuilder& SetBuilder::creator(std::string v) {
  creator_ = std::move(v);
  return *this;
}
// Tempo is stored as a mixer setting of the main track, as are the time signature and global
// groove amount. Repeated calls therefore replace the value, and none of the three appears in the
// document after withoutMainTrack.
SetBuilder& SetBuilder::tempo(std::string v, std::string automationTargetId) {
  main_.mixer("Tempo", std::move(v), std::move(automationTargetId));
  return *this;
}
SetBuilder& SetBuilder::timeSignature(std::string storedValue) {
  main_.mixer("TimeSignature", std::move(storedValue));
  return *this;
}
SetBuilder& SetBuilder::globalGrooveAmount(std::string v) {
  main_.mixer("GlobalGrooveAmount", std::move(v));
  return *this;
}
// Empty arguments keep earlier values, so root and name can be set separately.
SetBuilder& SetBuilder::scale(std::string root, std::string name) {
  if (!root.empty()) scaleRoot_ = std::move(root);
  if (!name.empty()) scaleName_ = std::move(name);
  return *this;
}
SetBuilder& SetBuilder::inKey(std::string v) {
  inKey_ = std::move(v);
  return *this;
}
SetBuilder& SetBuilder::preferFlats(std::string v) {
  preferFlats_ = std::move(v);
  return *this;
}
SetBuilder& SetBuilder::accidentalSpelling(std::string v) {
  accidentalSpelling_ = std::move(v);
  return *this;
}
SetBuilder& SetBuilder::locator(LocatorSpec l) {
  locators_.push_back(std::move(l));
  return *this;
}
SetBuilder& SetBuilder::groove(GrooveSpec g) {
  grooves_.push_back(std::move(g));
  return *this;
}
SetBuilder& SetBuilder::add(TrackBuilder track) {
  tracks_.push_back(std::move(track));
  return *this;
}
// Changes only the element name. The track's display name and its mixer settings stay as they
// were.
SetBuilder& SetBuilder::legacyMasterTrack() {
  main_.element_ = "MasterTrack";
  return *this;
}
SetBuilder& SetBuilder::legacyRootNote() {
  legacyRootNote_ = true;
  return *this;
}
// Settings already stored on the main track are kept in memory but not written.
SetBuilder& SetBuilder::withoutMainTrack() {
  writeMain_ = false;
  return *this;
}
SetBuilder& SetBuilder::raw(std::string xml) {
  raw_.push_back(std::move(xml));
  return *this;
}

// Builds the whole document afresh on each call and leaves the builder unchanged, so one builder
// can be written several times or extended between calls.
std::string SetBuilder::xml() const {
  XmlOut out;
  // Has to come first, since an XML declaration is allowed only at the very start. No element is
  // open yet, so no tabs are written before it.
  out.raw(R"(<?xml version="1.0" encoding="UTF-8"?>)");
  out.open("Ableton", {{"MajorVersion", "5"}, {"MinorVersion", "12.0_12049"}, {"Creator", creator_}, {"Revision", ""}});
  out.open("LiveSet");
  out.open("Tracks");
  // The default id is 10 plus the position, so three tracks get 10, 11 and 12. Tracks with their
  // own id still use up a position, and nothing checks for a clash between an explicit id and a
  // generated one.
  for (size_t i = 0; i < tracks_.size(); ++i) tracks_[i].write(out, std::to_string(10 + i));
  out.close();
  // The empty default id means the main track has no Id attribute unless one was set on it.
  if (writeMain_) main_.write(out, "");
  if (scaleRoot_ || scaleName_) {
    out.open("ScaleInformation");
    // The legacy flag changes only this element's name and has no effect if no root was set.
    out.valueIfSet(legacyRootNote_ ? "RootNote" : "Root", scaleRoot_);
    out.valueIfSet("Name", scaleName_);
    out.close();
  }
  out.valueIfSet("InKey", inKey_);
  if (!locators_.empty()) {
    out.open("Locators");
    // The repeated name is intended nesting: the inner Locators is the list that holds the
    // entries.
    out.open("Locators");
    for (const LocatorSpec& l : locators_) {
      out.open("Locator", l.id.empty() ? Attrs{} : Attrs{{"Id", l.id}});
      out.value("Time", l.time);
      out.value("Name", l.name);
      out.close();
    }
    out.close();
    out.close();
  }
  if (!grooves_.empty()) {
    out.open("GroovePool");
    out.open("Grooves");
    for (const GrooveSpec& g : grooves_) {
      out.open("Groove", g.id.empty() ? Attrs{} : Attrs{{"Id", g.id}});
      const std::pair<const char*, const std::string*> fields[] = {
          {"Name", &g.name},
          {"Grid", &g.grid},
          {"QuantizationAmount", &g.quantizationAmount},
          {"TimingAmount", &g.timingAmount},
          {"RandomAmount", &g.randomAmount},
          {"VelocityAmount", &g.velocityAmount},
      };
      for (const auto& [name, v] : fields) {
        // Empty amounts are omitted, so a test can describe a groove with only the fields it cares
        // about.
        if (!v->empty()) out.value(name, *v);
      }
      out.close();
    }
    out.close();
    out.close();
  }
  out.valueIfSet("AccidentalSpellingPreference", accidentalSpelling_);
  out.valueIfSet("PreferFlatRootNote", preferFlats_);
  for (const std::string& xml : raw_) out.raw(xml);
  out.close();
  out.close();
  return out.take();
}

std::string SetBuilder::gzip() const { return gzipForTest(xml()); }

// With plain set, the XML is stored as it is, and otherwise as a gzip stream of the same text.
void SetBuilder::writeTo(const std::filesystem::path& path, bool plain) const {
  writeFile(path, plain ? xml() : gzip());
}

// Compresses the input in one step and returns the complete stream. A zlib error ends the process
// with a message, so callers have no failure result to handle.
std::string gzipForTest(const std::string& bytes) {
  z_stream zs{};
  // windowBits 15 + 16 asks for the gzip wrapper; zlib writes a zero timestamp, so output is stable.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fprintf(stderr, "gzipForTest: deflateInit2 failed\n");
    std::abort();
  }
  // deflate is called once with no loop to enlarge the buffer, so the space must cover the worst
  // case from the start. deflateBound gives that limit for the stream just set up, and the extra
  // 32 bytes are spare room.
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 32, '\0');
  // The cast removes const only because zlib declares its input pointer as non-const by default.
  // deflate reads from it and does not write to it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // Z_FINISH returns Z_STREAM_END only when all input is consumed and the trailer is written. Z_OK
  // would mean that the output space ran out, so it counts as a failure here.
  if (rc != Z_STREAM_END) {
    std::fprintf(stderr, "gzipForTest: deflate failed (%d)\n", rc);
    std::abort();
  }
  // Cuts the buffer to the bytes actually produced. Otherwise the unused zero bytes would follow
  // the gzip trailer.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace testing_support
