// JSON form of the set model. The store hashes a manifest's indented JSON into its object id,
// so the key order and the omission rules written here are a file format: change nothing
// without raising kManifestParserVersion and thinking about every stored manifest.
//
// Writers follow base/json_writer.h (found by argument-dependent lookup through
// base::json::marshal); readers follow base/json_reader.h and accept what the writers produce
// (keys are matched exactly, else without regard to case; missing or null keys keep defaults).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_stream_reader.h"
#include "internal/base/json_writer.h"

namespace ableton {

void writeJSON(base::json::Writer& w, const FileReference& v);
void writeJSON(base::json::Writer& w, const ProjectKey& v);
void writeJSON(base::json::Writer& w, const RoutingTarget& v);
void writeJSON(base::json::Writer& w, const TrackDelay& v);
void writeJSON(base::json::Writer& w, const TrackSend& v);
void writeJSON(base::json::Writer& w, const TrackRouting& v);
void writeJSON(base::json::Writer& w, const TrackMixer& v);
void writeJSON(base::json::Writer& w, const DeviceParameter& v);
void writeJSON(base::json::Writer& w, const DeviceKeyZone& v);
void writeJSON(base::json::Writer& w, const DeviceSidechain& v);
void writeJSON(base::json::Writer& w, const Device& v);
void writeJSON(base::json::Writer& w, const Track& v);
void writeJSON(base::json::Writer& w, const MidiNote& v);
void writeJSON(base::json::Writer& w, const WarpMarker& v);
void writeJSON(base::json::Writer& w, const ArrangementClip& v);
void writeJSON(base::json::Writer& w, const AutomationTarget& v);
void writeJSON(base::json::Writer& w, const AutomationEvent& v);
void writeJSON(base::json::Writer& w, const AutomationEnvelope& v);
void writeJSON(base::json::Writer& w, const Locator& v);
void writeJSON(base::json::Writer& w, const Groove& v);
void writeJSON(base::json::Writer& w, const Manifest& v);

base::Error readJSON(const base::json::Value& j, FileReference& v);
base::Error readJSON(const base::json::Value& j, ProjectKey& v);
base::Error readJSON(const base::json::Value& j, RoutingTarget& v);
base::Error readJSON(const base::json::Value& j, TrackDelay& v);
base::Error readJSON(const base::json::Value& j, TrackSend& v);
base::Error readJSON(const base::json::Value& j, TrackRouting& v);
base::Error readJSON(const base::json::Value& j, TrackMixer& v);
base::Error readJSON(const base::json::Value& j, DeviceParameter& v);
base::Error readJSON(const base::json::Value& j, DeviceKeyZone& v);
base::Error readJSON(const base::json::Value& j, DeviceSidechain& v);
base::Error readJSON(const base::json::Value& j, Device& v);
base::Error readJSON(const base::json::Value& j, Track& v);
base::Error readJSON(const base::json::Value& j, MidiNote& v);
base::Error readJSON(const base::json::Value& j, WarpMarker& v);
base::Error readJSON(const base::json::Value& j, ArrangementClip& v);
base::Error readJSON(const base::json::Value& j, AutomationTarget& v);
base::Error readJSON(const base::json::Value& j, AutomationEvent& v);
base::Error readJSON(const base::json::Value& j, AutomationEnvelope& v);
base::Error readJSON(const base::json::Value& j, Locator& v);
base::Error readJSON(const base::json::Value& j, Groove& v);
base::Error readJSON(const base::json::Value& j, Manifest& v);

// The same records read as the text streams by (json_stream_reader.h): no tree of a large
// model is built.
base::Error readJSON(base::json::StreamReader& s, FileReference& v);
base::Error readJSON(base::json::StreamReader& s, ProjectKey& v);
base::Error readJSON(base::json::StreamReader& s, RoutingTarget& v);
base::Error readJSON(base::json::StreamReader& s, TrackDelay& v);
base::Error readJSON(base::json::StreamReader& s, TrackSend& v);
base::Error readJSON(base::json::StreamReader& s, TrackRouting& v);
base::Error readJSON(base::json::StreamReader& s, TrackMixer& v);
base::Error readJSON(base::json::StreamReader& s, DeviceParameter& v);
base::Error readJSON(base::json::StreamReader& s, DeviceKeyZone& v);
base::Error readJSON(base::json::StreamReader& s, DeviceSidechain& v);
base::Error readJSON(base::json::StreamReader& s, Device& v);
base::Error readJSON(base::json::StreamReader& s, Track& v);
base::Error readJSON(base::json::StreamReader& s, MidiNote& v);
base::Error readJSON(base::json::StreamReader& s, WarpMarker& v);
base::Error readJSON(base::json::StreamReader& s, ArrangementClip& v);
base::Error readJSON(base::json::StreamReader& s, AutomationTarget& v);
base::Error readJSON(base::json::StreamReader& s, AutomationEvent& v);
base::Error readJSON(base::json::StreamReader& s, AutomationEnvelope& v);
base::Error readJSON(base::json::StreamReader& s, Locator& v);
base::Error readJSON(base::json::StreamReader& s, Groove& v);
base::Error readJSON(base::json::StreamReader& s, Manifest& v);

// A stored model's JSON read straight into the model; textBytes (the text's size when known)
// bounds the lists it may build.
base::Result<Manifest> readManifestJSON(base::json::StreamReader& s, size_t textBytes);
base::Result<Manifest> readManifestJSON(std::string_view text);

// A keyed digest (base::KeyedDigest) of each element of a model's tracks, clips and automation
// envelopes as it stands in the model's stored JSON (the indented text), told in one writing of
// the model, whose text also goes piece by piece to `text` when given (to compare it with a
// stored text). Those lists hold nearly all of a model; an edit changes few of their elements.
// The digests are cheap, and only compare within this process.
struct ElementDigests {
  bool Written = false;  // false when the model cannot be written
  // Each element's digest to its index (the first one, for equal elements).
  std::unordered_map<std::string, size_t> Tracks;
  std::unordered_map<std::string, size_t> ArrangementClips;
  std::unordered_map<std::string, size_t> AutomationEnvelopes;
};
ElementDigests elementDigests(const Manifest& m, const std::function<void(std::string_view)>& text = {});

// A stored model read beside a model known in full (the set as it is now), sharing what the
// two have in common.
struct PartlyReadManifest {
  // Its tracks, clips and envelopes whose stored text is that of an element of the known model
  // are copies of that element, not decoded; such a clip is copied without its notes.
  Manifest Model;
  // For each clip of Model: the index of the known model's clip whose notes are also its own,
  // or -1 when it holds its own notes.
  std::vector<int64_t> NotesInKnown;
};
// A function that reads the input again from offset, for length bytes: a differing element is
// decoded from there, after its text was hashed.
using ReadAgain = std::function<base::json::StreamReader::Fill(uint64_t offset, uint64_t length)>;
// Reads a stored model as readManifestJSON does, taking each track, clip and envelope whose
// text hashes to one of knownDigests (elementDigests(known)) from known instead of decoding it.
base::Result<PartlyReadManifest> readManifestJSONBeside(base::json::StreamReader& s, size_t textBytes,
                                                        const Manifest& known, const ElementDigests& knownDigests,
                                                        const ReadAgain& readAgain);

// About how many bytes of memory the model takes, records and text together: the weight of a
// model in a cache.
size_t approximateBytes(const Manifest& m);

}  // namespace ableton
