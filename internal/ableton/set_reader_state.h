// The state every part of one streaming read of an Ableton set shares: the open elements and
// the records being filled. The read is one walk over the XML elements (set_walk.h); its parts
// are layers over this state, each in a source of its own: the musical context
// (musical_context.h), the routing (routing_reader.h), the devices (device_reader.h), and on top
// the walk that drives them. A layer calls only what lies below it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/state_hash.h"
#include "internal/ableton/xml_attributes.h"

namespace ableton {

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

class setReaderState {
 public:
  // readMasterTrack: read a "MasterTrack" element as the main track, as long as no "MainTrack"
  // came before it (sets of earlier Live versions name the main track so).
  explicit setReaderState(bool readMasterTrack) : readMasterTrack_(readMasterTrack) {}

  size_t depth() const { return depth_; }
  // Why the set cannot be read (racks nested too deeply, say); empty while it can.
  const std::string& failure() const { return failure_; }

 protected:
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

  // Element names of the open elements, root first; only the first depth_ entries are open
  // (the strings beyond are kept to reuse their storage).
  std::vector<std::string> stack_;
  size_t depth_ = 0;

  Manifest manifest_;

  bool readMasterTrack_ = true;
  bool mainTrackSeen_ = false;

  size_t trackDepth_ = 0;
  std::optional<Track> track_;
  std::optional<ArrangementClip> clip_;
  std::optional<deviceFrame> device_;

  std::string failure_;
};

}  // namespace ableton
