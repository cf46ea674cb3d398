/*
 * Compares the arrangement clips and the file references of two manifests and turns each
 * difference into a record. Clips are paired by clipKey. A pair can yield several records, for a
 * move, changed settings and changed notes, while a clip found on one side only is added or
 * removed. File references are compared separately, as plain sets of paths. The clip maps point
 * into the manifests instead of copying clips.
 */
#include "internal/ableton/clip_changes.h"

#include <map>
#include <set>

#include "internal/ableton/clip_settings_changes.h"
#include "internal/ableton/note_changes.h"
#include "internal/ableton/record_builders.h"
#include "internal/base/quote.h"

namespace ableton {

namespace {

using ClipMap = std::map<std::string, const ArrangementClip*>;

// Of clips with the same key the last one stands, and the earlier ones are not compared. The
// pointers are good only as long as the given list is unchanged.
ClipMap clipMap(const std::vector<ArrangementClip>& clips) {
  ClipMap map;
  for (const auto& clip : clips) map[clipKey(clip)] = &clip;
  return map;
}

std::string positionWords(const SemanticPosition& position) {
  return position.Bar.empty() ? "unknown position" : "bar " + position.Bar;
}

// Sets too old to store note activation would otherwise report every note as switched.
std::vector<MidiNote> withUnknownActivation(const std::vector<MidiNote>& notes) {
  std::vector<MidiNote> copy = notes;
  for (auto& note : copy) note.set(MidiNote::IsEnabled, "unknown");
  return copy;
}

// The same for the notes held inside a clip. Both sides must get the same word, or the activation
// would still differ.
ArrangementClip withUnknownActivation(const ArrangementClip& clip) {
  ArrangementClip copy = clip;
  for (auto& note : copy.MidiNotes) note.set(MidiNote::IsEnabled, "unknown");
  return copy;
}

// A file referenced several times counts once, so dropping one of two references to it gives no
// record. References without a path are skipped.
std::set<std::string> samplePaths(const std::vector<FileReference>& references) {
  std::set<std::string> paths;
  for (const auto& reference : references) {
    std::string path = reference.bestPath();
    if (!path.empty()) paths.insert(std::move(path));
  }
  return paths;
}

}  // namespace

// With an id, time and name stay out of the key, so a clip that was moved or renamed on its track
// still finds its old self. Without one they are part of it, and a moved clip reads as one removed
// and one added.
std::string clipKey(const ArrangementClip& clip) {
  if (!clip.ID.empty()) return clip.Type + ":" + fallback(clip.TrackID, clip.TrackName) + ":" + clip.ID;
  return clip.Type + ":" + clip.TrackName + ":" + clip.Time + ":" + clip.Name;
}

std::string clipTrackDescription(const ArrangementClip& clip) {
  const std::string name = base::quote(fallback(clip.TrackName, "unknown track"));
  return clip.Type == "midi" ? "midi track " + name : "track " + name;
}

// The clip is the one the record is about: the new one, or the old one for "removed". The old clip
// is read only for "moved"; for other actions the text of the base record stays.
SemanticChange clipSemanticChange(std::string_view action, const ArrangementClip* old, const ArrangementClip& clip,
                                  const Track& track) {
  SemanticChange c = baseClipChange(kKindClip, action, clip, track);
  c.sortBucket = kBucketClip;
  const SemanticPosition position = clipPosition(clip);
  appendPosition(c.Positions, position);
  // Set for removed clips too, where it is the place the clip had.
  c.AfterPosition = position;
  if (action == kActionAdded) {
    c.Count = 1;
    c.After = clip.SampleReference.bestPath();
  } else if (action == kActionRemoved) {
    c.Count = 1;
    c.Before = clip.SampleReference.bestPath();
  } else if (action == kActionMoved && old != nullptr) {
    c.BeforePosition = clipPosition(*old);
    // A clip "Intro" on "Bass" going from bar 1 to bar 5 gives: Moved midi clip "Intro" on "Bass"
    // from bar 1 to bar 5.
    c.Text = "Moved " + clip.Type + " clip " + base::quote(fallback(clip.Name, "Untitled")) + " on " +
             base::quote(fallback(clip.TrackName, "unknown track")) + " from " + positionWords(c.BeforePosition) +
             " to " + positionWords(position) + ".";
  }
  return c;
}

SemanticChange sampleReferenceSemanticChange(std::string_view action, std::string_view path) {
  SemanticChange c = sampleReferenceChangeShape();
  c.Action = action;
  if (action == kActionRemoved) {
    c.Before = path;
  } else {
    c.After = path;
  }
  c.Text = titleWord(action) + " sample reference " + base::quote(path) + ".";
  return c;
}

// The optional list runs parallel to the clips of before. An entry of 0 or more is the index of
// the clip in after that holds the same notes; a negative one means the old clip has its own.
std::vector<SemanticChange> semanticClipChanges(const Manifest& before, const Manifest& after,
                                                const std::vector<int64_t>* notesInAfter) {
  std::vector<SemanticChange> changes;
  const ClipMap oldClips = clipMap(before.ArrangementClips);
  const ClipMap newClips = clipMap(after.ArrangementClips);
  const TrackTable oldTracks = trackMap(before.Tracks);
  const TrackTable newTracks = trackMap(after.Tracks);
  // One old side is enough, since activation can only be compared when both sides know it.
  const bool unknownActivation = before.ParserVersion < 12 || after.ParserVersion < 12;
  auto append = [&changes](std::vector<SemanticChange> more) {
    for (auto& c : more) changes.push_back(std::move(c));
  };

  for (const auto& [key, clip] : newClips) {
    const Track track = trackForClip(*clip, newTracks);
    auto found = oldClips.find(key);
    if (found == oldClips.end()) {
      changes.push_back(clipSemanticChange(kActionAdded, nullptr, *clip, track));
      continue;
    }
    const ArrangementClip& old = *found->second;
    if (old.Time != clip->Time) changes.push_back(clipSemanticChange(kActionMoved, &old, *clip, track));
    const std::string oldPath = old.SampleReference.bestPath();
    const std::string newPath = clip->SampleReference.bestPath();
    if (oldPath != newPath) {
      changes.push_back(clipSettingSemanticChange(kSettingSample, oldPath, newPath, *clip, track));
    }
    if (old.CurrentStart != clip->CurrentStart || old.CurrentEnd != clip->CurrentEnd) {
      // Only the fact that the range differs is passed on, with no old and new value; loop and
      // warp markers do the same.
      changes.push_back(clipSettingSemanticChange(kSettingRange, "", "", *clip, track));
    }
    if (old.LoopStart != clip->LoopStart || old.LoopEnd != clip->LoopEnd || old.LoopOn != clip->LoopOn) {
      changes.push_back(clipSettingSemanticChange(kSettingLoop, "", "", *clip, track));
    }
    if (!sameWarpMarkers(old.WarpMarkers, clip->WarpMarkers)) {
      changes.push_back(clipSettingSemanticChange(kSettingWarpMarkers, "", "", *clip, track));
    }
    append(semanticClipMusicalSettings(before, after, old, *clip, track));
    if (clip->Type == "midi") {
      // A clip read without its notes has those of a clip of after.
      const size_t oldIndex = static_cast<size_t>(&old - before.ArrangementClips.data());
      // No list, or one too short for this clip, counts as -1 and leads to the old clip's own
      // notes, as does an index beyond the clips of after.
      const int64_t shared =
          notesInAfter != nullptr && oldIndex < notesInAfter->size() ? (*notesInAfter)[oldIndex] : -1;
      const std::vector<MidiNote>& oldNotes =
          shared >= 0 && static_cast<size_t>(shared) < after.ArrangementClips.size()
              ? after.ArrangementClips[static_cast<size_t>(shared)].MidiNotes
              : old.MidiNotes;
      // The very notes of this clip have nothing to say.
      if (&oldNotes != &clip->MidiNotes) {
        SemanticChange notes =
            unknownActivation
                ? midiNoteSemanticChange(withUnknownActivation(oldNotes), withUnknownActivation(*clip), track)
                : midiNoteSemanticChange(oldNotes, *clip, track);
        // An empty text means the notes do not differ.
        if (!notes.Text.empty()) changes.push_back(std::move(notes));
      }
    }
  }
  for (const auto& [key, clip] : oldClips) {
    if (newClips.contains(key)) continue;
    // Looks in the old tracks, because the track may have gone together with the clip.
    changes.push_back(clipSemanticChange(kActionRemoved, nullptr, *clip, trackForClip(*clip, oldTracks)));
  }
  return changes;
}

// Added paths come first, then removed ones, each group in sorted order. A file whose path changed
// gives one record of each.
std::vector<SemanticChange> semanticSampleReferenceChanges(const Manifest& before, const Manifest& after) {
  std::vector<SemanticChange> changes;
  const auto oldPaths = samplePaths(before.FileReferences);
  const auto newPaths = samplePaths(after.FileReferences);
  for (const auto& path : newPaths) {
    if (!oldPaths.contains(path)) changes.push_back(sampleReferenceSemanticChange(kActionAdded, path));
  }
  for (const auto& path : oldPaths) {
    if (!newPaths.contains(path)) changes.push_back(sampleReferenceSemanticChange(kActionRemoved, path));
  }
  return changes;
}

}  // namespace ableton
