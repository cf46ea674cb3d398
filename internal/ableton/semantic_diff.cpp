// The diff driver: runs the comparisons of two versions of a set in their fixed order and hands
// the raw records to the section context, the whole-track collapse and the final pass.
#include "internal/ableton/automation_changes.h"
#include "internal/ableton/clip_changes.h"
#include "internal/ableton/clip_settings_changes.h"
#include "internal/ableton/device_keys.h"
#include "internal/ableton/device_matching.h"
#include "internal/ableton/final_pass.h"
#include "internal/ableton/groove_changes.h"
#include "internal/ableton/record_builders.h"
#include "internal/ableton/routing_changes.h"
#include "internal/ableton/sections.h"
#include "internal/ableton/semantic_diff.h"
#include "internal/ableton/track_changes.h"

namespace ableton {

namespace {

// Takes the list by value so that each record can be moved, not copied, onto the end; the order
// within the list is kept.
void appendAll(std::vector<SemanticChange>& changes, std::vector<SemanticChange> more) {
  for (auto& c : more) changes.push_back(std::move(c));
}

// Track records of the tracks in one table only, with their devices when the set has them.
void appendTrackLineup(std::vector<SemanticChange>& changes, std::string_view action, const TrackTable& tracks,
                       const TrackTable& others, const Manifest& set) {
  // Asks the set that owns the tracks: after for added ones, before for removed ones. The other
  // set's support doesn't matter, as nothing is compared.
  const bool devices = manifestSupportsDeviceDiffs(set);
  // Stands for the missing other side in the device records below.
  const Device none;
  for (const auto& [key, track] : tracks) {
    // A key in both tables is no lineup change. The main track is skipped too, so it isn't
    // reported as added or removed.
    if (others.contains(key) || track->Type == "main") continue;
    changes.push_back(trackSemanticChange(action, *track));
    if (!devices) continue;
    for (const auto& device : sortedDevices(producerVisibleDevices(track->Devices))) {
      changes.push_back(deviceSemanticChange(action, "", *track, device, none));
    }
  }
}

std::vector<SemanticChange> summarize(const Manifest& before, const Manifest& after,
                                      const std::vector<int64_t>* notesInAfter) {
  std::vector<SemanticChange> changes;
  appendAll(changes, semanticTempoChanges(before, after));
  // Compares what a reader would see, so keys that differ inside but display alike give no record.
  if (ProjectKeyDisplay(before.ProjectKey) != ProjectKeyDisplay(after.ProjectKey)) {
    SemanticChange key = projectKeyChange(before.ProjectKey, after.ProjectKey);
    if (!key.Text.empty()) changes.push_back(std::move(key));
  }

  const TrackTable oldTracks = trackMap(before.Tracks);
  const TrackTable newTracks = trackMap(after.Tracks);
  // The same helper serves both directions with the tables swapped: a key only in newTracks is
  // added, one only in oldTracks is removed.
  appendTrackLineup(changes, kActionAdded, newTracks, oldTracks, after);
  appendTrackLineup(changes, kActionRemoved, oldTracks, newTracks, before);

  // Both sets must carry device data here; with one side lacking it, every device could look added
  // or removed. Only tracks found in both tables are compared, since the lineup has already listed
  // the devices of the others.
  if (manifestSupportsDeviceDiffs(before) && manifestSupportsDeviceDiffs(after)) {
    for (const auto& [key, track] : newTracks) {
      auto old = oldTracks.find(key);
      if (old != oldTracks.end()) appendAll(changes, semanticDeviceChanges(*old->second, *track));
    }
  }
  if (manifestSupportsTrackMixerDiffs(before) && manifestSupportsTrackMixerDiffs(after)) {
    for (const auto& [key, track] : newTracks) {
      auto old = oldTracks.find(key);
      if (old != oldTracks.end()) appendAll(changes, semanticTrackMixerChanges(*old->second, *track));
    }
  }

  appendAll(changes, semanticAutomationChanges(before, after));
  appendAll(changes, semanticRoutingChanges(&before, &after));
  appendAll(changes, semanticGrooveChanges(before, after));
  appendAll(changes, semanticClipChanges(before, after, notesInAfter));
  appendAll(changes, semanticSampleReferenceChanges(before, after));

  // Each pass takes over the list and returns its replacement, so they must run in sequence. The
  // first two still need both sets; the last two work from the records alone.
  changes = populateSectionContext(std::move(changes), before, after);
  changes = collapseWholeTrackClipSettings(std::move(changes), before, after);
  changes = finalizeSemanticChanges(std::move(changes));
  return addSectionContext(std::move(changes));
}

}  // namespace

std::vector<SemanticChange> SummarizeSemanticChanges(const Manifest* before, const Manifest* after,
                                                     const std::vector<int64_t>* notesInAfter) {
  // With one side absent there is nothing to compare, so a first version gives no records rather
  // than a list of additions.
  if (before == nullptr || after == nullptr) return {};
  return summarize(*before, *after, notesInAfter);
}

}  // namespace ableton
