// The walk over the XML elements of one set that fills the set model: it keeps the element
// stack and reads the project settings, tracks, mixers, arrangement clips, notes, warp markers,
// file references and automation envelopes, and hands each element to the layers below it
// (device_reader.h, routing_reader.h, musical_context.h). Internal to the set reader
// (set_reader.cpp drives it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/ableton/device_reader.h"
#include "internal/ableton/model.h"
#include "internal/ableton/set_reader_state.h"
#include "internal/ableton/xml_attributes.h"

namespace ableton {

class xmlParser : public deviceReader {
 public:
  // readMasterTrack: see setReaderState.
  explicit xmlParser(std::string projectFolder, bool readMasterTrack = true);

  void start(std::string_view name, const XmlAttributes& attributes);
  void end(std::string_view name);
  // The finished model, after the last token: envelopes resolved to their targets.
  Manifest finish();

  // A "MainTrack" followed a "MasterTrack" that was read as the main track: the set holds both
  // forms, and the current one alone must count, so the set has to be read again without the
  // older one.
  bool mustRereadWithoutMasterTrack() const { return masterTrackRead_ && mainTrackAfterMasterTrack_; }

 private:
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

  std::string projectFolder_;

  bool masterTrackRead_ = false;
  bool mainTrackAfterMasterTrack_ = false;
  // A "Root" value of the set's scale was read: an older "RootNote" no longer counts.
  bool scaleRootRead_ = false;
  // The main track's tempo and time signature as automation events before the song's start;
  // used only when the set stores no value of its own.
  std::string initialTempo_;
  std::string initialTimeSignature_;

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
};

}  // namespace ableton
