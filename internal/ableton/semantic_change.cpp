#include "internal/ableton/semantic_change.h"

#include "internal/base/unicode.h"

namespace ableton {

int64_t semanticSortBucket(std::string_view kind, std::string_view action) {
  if (kind == kKindProjectSetting || kind == kKindMediaCollection || kind == kKindProjectDocument) {
    return kBucketProject;
  }
  if (kind == kKindTrack) return kBucketTrack;
  if (kind == kKindDevice) {
    return action == kActionAdded || action == kActionRemoved || action == kActionMoved ? kBucketDeviceLineup
                                                                                          : kBucketSettings;
  }
  if (kind == kKindParameter || kind == kKindTrackMixer || kind == kKindTrackRouting ||
      kind == kKindDeviceRouting || kind == kKindAutomation) {
    return kBucketSettings;
  }
  if (kind == kKindClip || kind == kKindTrackFreeze) return kBucketClip;
  if (kind == kKindMidiNotes) return kBucketMidiNotes;
  if (kind == kKindClipSetting) return kBucketClipSetting;
  if (kind == kKindSampleReference) return kBucketSampleReference;
  return kBucketUnknown;
}

namespace {

SemanticChange shape(const char* kind, const char* action, const char* setting, int64_t bucket) {
  SemanticChange c;
  c.Kind = kind;
  c.Action = action;
  c.Setting = setting;
  c.sortBucket = bucket;
  return c;
}

}  // namespace

SemanticChange tempoChangeShape() { return shape(kKindProjectSetting, kActionChanged, kSettingTempo, kBucketProject); }

SemanticChange projectKeyChangeShape() {
  return shape(kKindProjectSetting, kActionChanged, kSettingProjectKey, kBucketProject);
}

SemanticChange grooveChangeShape() { return shape(kKindProjectSetting, kActionChanged, "", kBucketProject); }

SemanticChange sampleReferenceChangeShape() { return shape(kKindSampleReference, "", "", kBucketSampleReference); }

SemanticChange mediaCollectionChangeShape() {
  return shape(kKindMediaCollection, kActionAdded, "", kBucketProject);
}

std::vector<std::string> SemanticChangeTexts(const std::vector<SemanticChange>& changes) {
  std::vector<std::string> texts;
  for (const auto& change : changes) {
    if (!base::trimSpace(change.Text).empty()) texts.push_back(change.Text);
  }
  return texts;
}

std::string ProjectKeyDisplay(const ableton::ProjectKey& key) {
  if (!key.Enabled) return "";
  const std::string& root = key.Root.empty() ? key.RootValue : key.Root;
  const std::string& scale = key.Scale.empty() ? key.ScaleValue : key.Scale;
  return std::string(base::trimSpace(root + " " + scale));
}

}  // namespace ableton
