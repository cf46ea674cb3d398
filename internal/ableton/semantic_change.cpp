/*
 * Starting shapes for change records, and two helpers that turn stored values into display text.
 * Each shape function goes through shape(), which fills only the kind, action, setting and sort
 * bucket, so producers must add the rest, including the sentence.
 */
#include "internal/ableton/semantic_change.h"

#include "internal/base/unicode.h"

namespace ableton {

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

// The action is left empty too, so the producer has to set it for each record.
SemanticChange sampleReferenceChangeShape() { return shape(kKindSampleReference, "", "", kBucketSampleReference); }

SemanticChange mediaCollectionChangeShape() {
  return shape(kKindMediaCollection, kActionAdded, "", kBucketProject);
}

std::vector<std::string> SemanticChangeTexts(const std::vector<SemanticChange>& changes) {
  std::vector<std::string> texts;
  for (const auto& change : changes) {
    // Trimming serves only the blank test; the text is passed on with its own spaces.
    if (!base::trimSpace(change.Text).empty()) texts.push_back(change.Text);
  }
  return texts;
}

std::string ProjectKeyDisplay(const ableton::ProjectKey& key) {
  if (!key.Enabled) return "";
  const std::string& root = key.Root.empty() ? key.RootValue : key.Root;
  const std::string& scale = key.Scale.empty() ? key.ScaleValue : key.Scale;
  // Trimming removes the joining space when one part is empty: "" and "minor" give "minor".
  return std::string(base::trimSpace(root + " " + scale));
}

}  // namespace ableton
