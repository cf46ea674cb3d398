// The state of one streaming read of an Ableton set: the walk over the XML elements that fills
// the set model. Internal to the set reader (set_reader.cpp drives it; device_reader.cpp,
// routing_reader.cpp and musical_context.cpp add their captures to the same state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/state_hash.h"
#include "internal/base/error.h"

namespace ableton {

// One attribute of a start tag, its value decoded (the name may carry a namespace prefix).
struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

// The attributes of one start tag as the XML reader hands them over, valid during the call.
class XmlAttributes {
 public:
  XmlAttributes(const XmlAttribute* begin, size_t count) : begin_(begin), end_(begin + count) {}
  const XmlAttribute* begin() const { return begin_; }
  const XmlAttribute* end() const { return end_; }

 private:
  const XmlAttribute* begin_;
  const XmlAttribute* end_;
};

// The local name of an element or attribute name: the part after a namespace prefix.
std::string_view localName(std::string_view qualifiedName);

// The value of the first attribute whose local name is exactly `name`, else "".
std::string_view attr(const XmlAttributes& attributes, std::string_view name);

// Bounds that keep the model in proportion to the set: a text the reader copies into every record
// below it (a track's name into its clips, a key track's MIDI key into its notes, a rack's name
// into the paths of the devices inside it) is copied only up to kMaxCopiedTextBytes; a stock
// parameter lies at most kMaxStockParameterParts elements (kMaxStockParameterPathBytes of
// names) below its device; racks nest only as deep as a rack path of kMaxRackPathEntries
// entries and kMaxRackPathBytes of text. Real sets stay far below each.
inline constexpr size_t kMaxCopiedTextBytes = 256;
inline constexpr size_t kMaxStockParameterParts = 16;
inline constexpr size_t kMaxStockParameterPathBytes = 256;
inline constexpr size_t kMaxRackPathEntries = 64;
inline constexpr size_t kMaxRackPathBytes = 4096;

// The beginning of a text that the reader copies into many records (see kMaxCopiedTextBytes).
std::string copiedText(std::string_view text);

// A registered automation target: its owner and its parameter. The owner (the track and device
// that hold the target: a target without id and parameter) is kept once for all the targets
// read while it stays the same; a device's parameters share one.
struct storedTarget {
  size_t owner = 0;
  std::string ParameterID;
  std::string ParameterName;
};

// A device whose element is open, with what the walk needs while it reads it. An enclosing rack
// waits in one of these (as a saved frame) while a device inside it is read.
struct deviceFrame {
  Device device;
  int64_t depth = 0;     // open elements that belong to the device, its own counted as 1
  int64_t position = 0;  // 0-based index of the device's element on the element stack
  stateHash stateText;
  std::optional<DeviceParameter> parameter;  // the plug-in parameter being read
  // Position of each parameter key in device.Parameters, so a repeated key is found at once.
  std::unordered_map<std::string, size_t> parameterSlots;
  // The name that older sets give a VST2 plug-in ("PlugName"), offered when its plug-in info
  // ends without a "Name" of its own.
  std::string legacyPluginName;
  bool pluginInfoNamed = false;
};

// One open chain of a rack.
struct branchFrame {
  int64_t depth = 0;  // depth of the chain element, its own name counted
  std::string name;
  std::string id;    // chain element name, ":" and its "Id"
  std::string kind;  // "", "pad" or "chain"
  int64_t lowKey = 0;
  int64_t highKey = 0;
  bool lowKeyRead = false;
};

// Which XML reader reads a set: the fast scanner, with expat for what it declines, or expat
// alone (the reference the scanner is tested against).
enum class XmlReaderChoice { Fast, Expat };

// ParseBytes with the XML reader chosen.
base::Result<Manifest> ParseBytesWith(std::string_view bytes, const std::filesystem::path& projectFolder,
                                      XmlReaderChoice reader);

class xmlParser {
 public:
  // readMasterTrack: read a "MasterTrack" element as the main track, as long as no "MainTrack"
  // came before it (sets of earlier Live versions name the main track so).
  explicit xmlParser(std::string projectFolder, bool readMasterTrack = true);

  void start(std::string_view name, const XmlAttributes& attributes);
  void end(std::string_view name);
  // Character data between tags.
  void chars(std::string_view text);
  // The finished model, after the last token: envelopes resolved to their targets.
  Manifest finish();

  size_t depth() const { return depth_; }
  // Why the set cannot be read (racks nested too deeply, say); empty while it can.
  const std::string& failure() const { return failure_; }
  // A "MainTrack" followed a "MasterTrack" that was read as the main track: the set holds both
  // forms, and the current one alone must count, so the set has to be read again without the
  // older one.
  bool mustRereadWithoutMasterTrack() const { return masterTrackRead_ && mainTrackAfterMasterTrack_; }

 private:
  // ---- element stack ----
  std::string_view current() const { return depth_ > 0 ? std::string_view(stack_[depth_ - 1]) : std::string_view(); }
  bool parentIs(std::string_view name) const;
  std::string_view parent() const;
  bool inside(std::string_view name) const;
  bool endsWith(std::initializer_list<std::string_view> names) const;
  bool isTrackElement(std::string_view name) const;
  // The track type of an element name ("audio", ... "main"), or "" for an element that starts
  // no track.
  std::string_view trackTypeOf(std::string_view name) const;
  bool masterTrackIsMainTrack() const { return readMasterTrack_ && !mainTrackSeen_; }
  // The stack ends with the main track (under either name), "DeviceChain", "Mixer" and tail.
  bool isBelowMainTrackMixer(std::initializer_list<std::string_view> tail) const;

  // ---- set reader ----
  void startElement(std::string_view name, const XmlAttributes& attributes);
  // The records an element starts (startElement decides whether it starts one).
  void startTrack(std::string_view type, const XmlAttributes& attributes);
  void startClip(std::string_view name, const XmlAttributes& attributes);
  void addMidiNote(const XmlAttributes& attributes);
  void startAutomationEnvelope(const XmlAttributes& attributes);
  void addAutomationEvent(std::string_view name, const XmlAttributes& attributes);
  void captureValue(std::string_view name, std::string_view v);
  void captureTrackValue(std::string_view name, std::string_view v);
  void captureClipValue(std::string_view name, std::string_view v);
  void captureProjectSetting(std::string_view name, std::string_view v);
  void captureInitialProjectSetting(std::string_view name, const XmlAttributes& attributes);
  void captureMixerValue(std::string_view v);
  void refreshRootName();
  bool keyTrackActive() const;
  void registerAutomationTarget(const XmlAttributes& attributes);
  // The index of the owner of a target read now, adding it when it differs from the last one.
  size_t currentTargetOwner();
  AutomationTarget resolvedTarget(const std::string& id, const storedTarget& stored) const;
  // Gives the key track's MIDI key to the notes it is still owed (see captureClipValue).
  void flushKeyTrackPitch();
  std::string mixerParameterName() const;
  void endFileRef();
  void endElement(std::string_view name);

  // ---- device reader ----
  void startChainFrame(std::string_view name, const XmlAttributes& attributes);
  void startDevice(std::string_view name, const XmlAttributes& attributes);
  void startDeviceElement(std::string_view name, const XmlAttributes& attributes);
  bool inDeviceState() const;
  void captureDeviceValue(std::string_view name, std::string_view v);
  void setPluginNameIfBetter(std::string_view name);
  void addDeviceParameter(DeviceParameter parameter);
  bool unreliableExternalPluginParameter(const DeviceParameter& parameter) const;
  // The element path of a stock parameter below the current device and its display name;
  // empty when the current element is no stock parameter.
  struct stockParameter {
    std::string path;
    std::string name;
  };
  stockParameter stockParameterPath();
  // The display name of a stock parameter, by its parts joined by NUL.
  const std::string& stockParameterName(const std::string& key);
  void captureBranchKeyZone(std::string_view name, std::string_view v);
  void endDeviceElement(std::string_view name);
  void lowerDeviceDepth();
  void finishDevice();
  void finishBranchKeyZone();

  // ---- musical context, routing and presets ----
  // v: the element's "Value" attribute, "" when it has none.
  void captureMusicalContext(std::string_view name, const XmlAttributes& attributes, std::string_view v);
  void endMusicalContext(std::string_view name);
  void captureRoutingElement(std::string_view name, const XmlAttributes& attributes, std::string_view v);
  void captureSidechain(std::string_view name, std::string_view v);
  void captureSend(std::string_view name, const XmlAttributes& attributes, std::string_view v);
  void finishPluginInfo(std::string_view name);
  TrackRouting& routing();
  void capturePluginPresetValue(std::string_view name, std::string_view v);

  // Element names of the open elements, root first; only the first depth_ entries are open
  // (the strings beyond are kept to reuse their storage).
  std::vector<std::string> stack_;
  size_t depth_ = 0;

  std::string projectFolder_;
  Manifest manifest_;

  bool readMasterTrack_ = true;
  bool mainTrackSeen_ = false;
  bool masterTrackRead_ = false;
  bool mainTrackAfterMasterTrack_ = false;
  // A "Root" value of the set's scale was read: an older "RootNote" no longer counts.
  bool scaleRootRead_ = false;
  // The main track's tempo and time signature as automation events before the song's start;
  // used only when the set stores no value of its own.
  std::string initialTempo_;
  std::string initialTimeSignature_;

  size_t trackDepth_ = 0;
  std::optional<Track> track_;
  std::optional<ArrangementClip> clip_;
  std::optional<FileReference> fileRef_;
  bool fileRefIsDevice_ = false;
  // The current reference's path as Live 8 to 10 write it, in parts: one element per folder of
  // the relative path (an empty one climbs to the parent), the file's name apart, and the
  // absolute path's folders as a search hint. Sets of Live 11 on name the whole paths instead.
  struct folderListPath {
    bool hasRelativePath = true;
    std::string relativeFolders;
    std::string hintFolders;
    bool hinted = false;
    std::string name;
  };
  folderListPath folderListPath_;
  void captureFolderListElement(const XmlAttributes& attributes);
  void completeFromFolderList(FileReference& ref) const;
  int64_t trackCounter_ = 0;
  int64_t deviceCounter_ = 0;
  std::vector<AutomationTarget> targetOwners_;
  std::unordered_map<std::string, storedTarget> automationTargets_;
  std::optional<AutomationEnvelope> envelope_;
  // Buffers handed on from one clip's notes, or one envelope's events, to the next.
  std::vector<MidiNote> spareNotes_;
  std::vector<AutomationEvent> spareEvents_;
  std::string keyTrackID_;
  std::string keyTrackPitch_;
  size_t keyTrackFirstNote_ = 0;
  // Notes [pitchFrom_, pitchTo_) of the current clip are owed the MIDI key pendingPitch_.
  bool pitchPending_ = false;
  size_t pitchFrom_ = 0;
  size_t pitchTo_ = 0;
  std::string pendingPitch_;

  std::optional<deviceFrame> device_;
  std::vector<deviceFrame> deviceFrames_;
  std::vector<branchFrame> chainFrames_;

  std::optional<Locator> locator_;
  std::optional<Groove> groove_;
  std::unordered_map<size_t, std::string> sendHolders_;
  // Ids of the current track's sends whose switch came from "EnabledByUser": the older
  // "Active" no longer counts for them.
  std::unordered_set<std::string> sendSwitchesRead_;

  // Display names of stock parameters by their parts (see stockParameterName), and the key
  // being built.
  std::unordered_map<std::string, std::string> parameterNames_;
  std::string parameterNameKey_;

  std::string failure_;
};

}  // namespace ableton
