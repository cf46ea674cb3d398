/*
 * Works out what a checkpoint or the working project changed: which files differ, and which
 * sentences describe the edits inside Ableton sets. changesForCommit compares the files with the
 * first parent, recomputes the set changes where the stored models allow it, falls back to what
 * the checkpoint recorded, and then hides files the sentences already cover.
 * semanticChangesCurrentAgainstCommit does the set comparison for a scanned project. The two sides
 * are joined by DescribedSets, filled while sentences are made and read while files are filtered;
 * its keys are canonical paths.
 */
#include "internal/store/scan/change_lists.h"

#include <algorithm>
#include <map>
#include <optional>

#include "internal/ableton/semantic_diff.h"
#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/daw/document.h"
#include "internal/store/scan/head_model_reads.h"
#include "internal/store/scan/collected_media.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/objects/manifests.h"
#include "internal/store/scan/native_plugin_names.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/portable_sets.h"
#include "internal/store/scan/project_scan.h"
#include "internal/store/records/refs.h"
#include "internal/store/objects/set_content_cache.h"

namespace store {

namespace {

bool hasAlsExtension(std::string_view path) {
  return path.size() >= 4 && base::toLower(path.substr(path.size() - 4)) == ".als";
}

// "Backup/Old.als" gives "Backup". A path without a slash is its own first component.
std::string_view firstComponent(std::string_view path) {
  size_t slash = path.find('/');
  return slash == std::string_view::npos ? path : path.substr(0, slash);
}

std::string_view lastComponent(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void sortByPath(std::vector<FileChange>& changes) {
  std::sort(changes.begin(), changes.end(), [](const FileChange& a, const FileChange& b) { return a.Path < b.Path; });
}

// An absent list reads as an empty one. The static vector gives the returned reference something
// to refer to in that case; otherwise it points into the commit, which must stay alive.
const std::vector<FileEntry>& filesOf(const Commit& c) {
  static const std::vector<FileEntry> kNone;
  return c.Files ? *c.Files : kNone;
}

const std::vector<AbletonSetEntry>& setsOf(const Commit& c) {
  static const std::vector<AbletonSetEntry> kNone;
  return c.AbletonSets ? *c.AbletonSets : kNone;
}

// Adds the set at path to described when a record of out from index from on is a sentence the
// producer is shown. Judged before bundled samples fold into one record: that record tells them.
void noteDescribed(DescribedSets* described, const std::string& path, const std::vector<ableton::SemanticChange>& out,
                   size_t from) {
  if (described == nullptr) return;
  // Starts at from because earlier records in the shared list belong to other sets. One visible
  // sentence is enough.
  for (size_t i = from; i < out.size(); ++i) {
    const std::string& text = out[i].Text;
    if (!base::trimSpace(text).empty() && !semanticChangeMentionsAbletonBackupPath(text)) {
      described->insert(canonicalProjectPath(path));
      return;
    }
  }
}

// The changes of one working or stored set model against the parent's entry for the same path.
// With read, the parent's model of that entry, read already.
void appendSetChanges(const std::string& projectFolder, const std::string& path, const Commit& parent,
                      const std::function<base::Result<std::shared_ptr<const ableton::Manifest>>()>& loadNew,
                      std::vector<ableton::SemanticChange>& out, DescribedSets* described,
                      std::shared_ptr<const ableton::Manifest> read = nullptr, bool* complete = nullptr) {
  const size_t from = out.size();
  const AbletonSetEntry* old = findSet(setsOf(parent), path);
  // Without a model on the parent's side there is nothing to compare, so the set is reported as
  // added and the new model isn't even loaded.
  if (old == nullptr || old->Manifest.empty()) {
    out.push_back(addedAbletonSetChange(path));
  } else {
    auto before = read ? base::Result<std::shared_ptr<const ableton::Manifest>>(std::move(read))
                       : loadSetManifestForDiff(projectFolder, *old);
    // If the parent's model failed, its error is carried over and loadNew is not called.
    auto after = before.ok() ? loadNew() : before;
    if (!after.ok()) {
      // The set adds no record and is not noted as described, so its file change stays in the list
      // and the edit does not vanish.
      if (complete != nullptr) *complete = false;
      return;
    }
    std::vector<ableton::SemanticChange> changes = ableton::SummarizeSemanticChanges(before->get(), after->get());
    out.insert(out.end(), changes.begin(), changes.end());
  }
  noteDescribed(described, path, out, from);
}

}  // namespace

// NFC makes the two spellings of an accented letter compare equal: "e" followed by U+0301 becomes
// the single U+00E9. File systems and archives may hand back either one.
std::string canonicalProjectPath(std::string_view path) { return base::nfc(path); }

// Files are matched by canonical path and compared by blob alone. A path that only changed its
// Unicode spelling is therefore no change, while a renamed file shows as one removal and one
// addition. Reported paths keep their original spelling. If a list holds two entries with the same
// canonical path, the later one counts.
std::vector<FileChange> compareFiles(const std::vector<FileEntry>& older, const std::vector<FileEntry>& newer) {
  std::map<std::string, const FileEntry*> oldIndex;
  std::map<std::string, const FileEntry*> newIndex;
  for (const FileEntry& f : older) oldIndex[canonicalProjectPath(f.Path)] = &f;
  for (const FileEntry& f : newer) newIndex[canonicalProjectPath(f.Path)] = &f;
  std::vector<FileChange> changes;
  for (const auto& [key, entry] : newIndex) {
    auto it = oldIndex.find(key);
    if (it == oldIndex.end()) {
      changes.push_back({entry->Path, kFileAdded, "", entry->Blob, 0, entry->Size});
    } else if (it->second->Blob != entry->Blob) {
      changes.push_back({entry->Path, kFileModified, it->second->Blob, entry->Blob, it->second->Size, entry->Size});
    }
  }
  for (const auto& [key, entry] : oldIndex) {
    if (newIndex.count(key) == 0) changes.push_back({entry->Path, kFileRemoved, entry->Blob, "", entry->Size, 0});
  }
  sortByPath(changes);
  return changes;
}

// Returns the first match as a pointer into the given list, valid only as long as that list is
// alive and unmodified.
const AbletonSetEntry* findSet(const std::vector<AbletonSetEntry>& sets, std::string_view path) {
  std::string key = canonicalProjectPath(path);
  for (const AbletonSetEntry& s : sets) {
    if (canonicalProjectPath(s.Path) == key) return &s;
  }
  return nullptr;
}

ableton::SemanticChange addedAbletonSetChange(const std::string& path) {
  ableton::SemanticChange change;
  change.Kind = ableton::kKindProjectDocument;
  change.Action = ableton::kActionAdded;
  // semanticChangeMentionsAbletonBackupPath recognizes this sentence by its opening words, so the
  // two wordings have to change together.
  change.Text = "Added Ableton Set " + base::quote(path) + ".";
  change.After = path;
  return change;
}

// Walks the checkpoint's sets only, so a set that exists just in the parent yields no record.
// Filtering comes after collapsing, so it also sees the records that collapsing produced.
std::vector<ableton::SemanticChange> semanticChangesAgainstParentWithRewrites(const std::string& projectFolder,
                                                                              const Commit& checkpoint,
                                                                              const Commit& parent,
                                                                              const FileRewrites* rewrites,
                                                                              DescribedSets* described,
                                                                              bool* complete) {
  std::vector<ableton::SemanticChange> out;
  for (const AbletonSetEntry& entry : setsOf(checkpoint)) {
    // A set stored without a model can't be compared.
    if (isAbletonBackupPath(entry.Path) || entry.Manifest.empty()) continue;
    appendSetChanges(projectFolder, entry.Path, parent, [&] { return loadSetManifestForDiff(projectFolder, entry); },
                     out, described, nullptr, complete);
  }
  return producerVisibleSemanticChangeDetails(collapseMediaCollectionSemanticChanges(out, rewrites));
}

std::vector<ableton::SemanticChange> semanticChangesAgainstParent(const std::string& projectFolder,
                                                                  const Commit& checkpoint, const Commit& parent,
                                                                  DescribedSets* described, bool* complete) {
  return semanticChangesAgainstParentWithRewrites(projectFolder, checkpoint, parent, nullptr, described, complete);
}

// Compares models that are in memory already with the head's stored ones. No completeness flag is
// passed along: a head model that fails to load just leaves its set without records.
std::vector<ableton::SemanticChange> semanticChangesCurrentAgainstCommit(const std::string& projectFolder,
                                                                         const Commit& head,
                                                                         const scannedProject& scanned,
                                                                         DescribedSets* described) {
  std::vector<ableton::SemanticChange> out;
  // std::map walks the paths in ascending byte order.
  for (const auto& [path, model] : scanned.manifests) {
    if (isAbletonBackupPath(path)) continue;
    // Lent, not copied: a large model is hundreds of megabytes.
    std::shared_ptr<const ableton::Manifest> scannedModel(std::shared_ptr<const ableton::Manifest>(), &model);
    auto lent = [&]() -> base::Result<std::shared_ptr<const ableton::Manifest>> { return scannedModel; };
    // Unless the head's model is decoded in this process already (a diff against it costs less),
    // one writing of the model tells without decoding the head's model whether it is the same
    // (its text against the stored text: a set saved again after a view moved, a comment, Save
    // pressed twice: nothing to say), and which of its tracks, clips and envelopes the head's
    // model has too (their digests): those are neither decoded nor held twice. A head's model
    // that cannot be read so (an older parser's) is read in full below.
    if (const AbletonSetEntry* old = findSet(setsOf(head), path);
        old != nullptr && !old->Manifest.empty() && !storedModelDecoded(projectFolder, old->Manifest)) {
      StoredModelComparison stored(projectFolder, old->Manifest);
      const ableton::ElementDigests digests =
          ableton::elementDigests(model, [&](std::string_view piece) { stored.update(piece); });
      // The comparison counts only if the whole model was written; after a partial writing, an
      // answer from stored would say nothing about the rest.
      const bool same = digests.Written && stored.same();
      std::optional<ableton::PartlyReadManifest> before;
      if (!same) {
        if (auto read = loadManifestBeside(projectFolder, old->Manifest, model, digests); read.ok()) {
          before = std::move(read).value();
        }
      }
      // When neither holds, the partial read failed, and control falls through to the full
      // comparison.
      if (same || before) {
        if (before) {
          std::vector<ableton::SemanticChange> changes =
              ableton::SummarizeSemanticChanges(&before->Model, &model, &before->NotesInKnown);
          out.insert(out.end(), changes.begin(), changes.end());
          // The new records are the last ones in out: with 5 before and 3 added, the size is 8 and
          // the start index 8 - 3 = 5.
          noteDescribed(described, path, out, out.size() - changes.size());
        }
        // A process that keeps head models (the helper) decodes this one in full once the status
        // is done, never beside the set's model: the status after the next edit then diffs at once.
        readHeadModelInBackground(projectFolder, *old);
        continue;
      }
    }
    appendSetChanges(projectFolder, path, head, lent, out, described);
  }
  return producerVisibleSemanticChangeDetails(collapseMediaCollectionSemanticChanges(out, &scanned.fileRewrites));
}

// Answers all or nothing. Each added set must load from the checkpoint and each modified one from
// both sides, since a list built from only some of the sets would pass for the full account.
// Backups and other file types don't matter, and with no set among the changes the answer is
// false.
bool canRecomputeAbletonSemanticChanges(const std::string& projectFolder, const Commit& checkpoint,
                                        const Commit& parent, const std::vector<FileChange>& fileChanges,
                                        bool* complete) {
  bool qualified = false;
  auto loads = [&](const Commit& c, const std::string& path) {
    const AbletonSetEntry* entry = findSet(setsOf(c), path);
    if (entry == nullptr) return false;
    if (loadSetManifestForDiff(projectFolder, *entry).ok()) return true;
    // Only a set that is recorded but doesn't load makes the result incomplete. One that has no
    // entry at all just rules out recomputing.
    if (complete != nullptr) *complete = false;
    return false;
  };
  for (const FileChange& change : fileChanges) {
    if (isAbletonBackupPath(change.Path) || !hasAlsExtension(change.Path)) continue;
    if (change.Change == kFileAdded) {
      if (!loads(checkpoint, change.Path)) return false;
      qualified = true;
    } else if (change.Change == kFileModified) {
      if (!loads(parent, change.Path) || !loads(checkpoint, change.Path)) return false;
      qualified = true;
    } else if (change.Change == kFileRemoved) {
      // The recomputation walks the checkpoint's sets and would never mention a removed one, so
      // the recorded changes have to be used.
      return false;
    }
  }
  return qualified;
}

// The flag tells "recomputed and found nothing" apart from "could not recompute"; both come with
// an empty list, but only the second lets the caller fall back to recorded changes.
std::pair<std::vector<ableton::SemanticChange>, bool> recomputedSemanticChangesForCommit(
    const std::string& projectFolder, const Commit& checkpoint, const Commit* parent,
    const std::vector<FileChange>& fileChanges, DescribedSets* described, bool* complete) {
  if (parent == nullptr) return {{}, false};
  if (!canRecomputeAbletonSemanticChanges(projectFolder, checkpoint, *parent, fileChanges, complete)) return {{}, false};
  return {semanticChangesAgainstParent(projectFolder, checkpoint, *parent, described, complete), true};
}

// Merges two accounts of a checkpoint that collected media. Records about samples and collecting
// follow the stored list, everything else the recomputed one. With a stored collection record and
// a stored track record, and a recomputed track record and sample record, the result is the
// recomputed track record followed by the stored collection record.
std::vector<ableton::SemanticChange> refreshCollectedCheckpointChanges(
    const std::vector<ableton::SemanticChange>& stored, const std::vector<ableton::SemanticChange>& recomputed) {
  auto belongs = [](const ableton::SemanticChange& c) {
    return c.Kind == ableton::kKindMediaCollection || c.Kind == ableton::kKindSampleReference ||
           (c.Kind == ableton::kKindClipSetting && c.Setting == ableton::kSettingSample);
  };
  std::vector<ableton::SemanticChange> out;
  // Recomputed sample records are held back here; they enter the result only below, as the
  // counterpart of a stored one.
  for (const auto& c : recomputed) {
    if (!belongs(c)) out.push_back(c);
  }
  for (const auto& s : stored) {
    if (!belongs(s)) continue;
    // The match leaves out Text, so a record stored with older wording is replaced by the same
    // change in its present wording.
    auto same = std::find_if(recomputed.begin(), recomputed.end(), [&](const ableton::SemanticChange& r) {
      return r.Kind == s.Kind && r.Action == s.Action && r.Setting == s.Setting && r.Before == s.Before &&
             r.After == s.After && r.TrackID == s.TrackID && r.ClipID == s.ClipID;
    });
    out.push_back(same != recomputed.end() ? *same : s);
  }
  return out;
}

// Only the first parent is compared. A checkpoint without parents lists each of its files as added
// and has nothing to recompute from.
base::Result<CheckpointChanges> changesForCommit(const std::string& projectFolder, const Commit& checkpoint,
                                                 const Commit* knownParent, bool* complete) {
  std::vector<FileChange> fileChanges;
  std::optional<Commit> parent;
  if (checkpoint.ParentIDs.empty()) {
    for (const FileEntry& f : filesOf(checkpoint)) {
      fileChanges.push_back({f.Path, kFileAdded, "", f.Blob, 0, f.Size});
    }
  } else {
    // The caller's parent saves a load but is used only if its ID is the one recorded, so passing
    // the wrong commit costs time and not correctness.
    const bool known = knownParent != nullptr && knownParent->ID == checkpoint.ParentIDs.front();
    auto loaded = known ? base::Result<Commit>(*knownParent) : LoadCommit(projectFolder, checkpoint.ParentIDs.front());
    if (loaded.ok()) {
      parent = std::move(loaded).value();
      fileChanges = compareFiles(filesOf(*parent), filesOf(checkpoint));
    } else if (loaded.error().is(base::kNotFound) && isDownloadHistoryBoundary(projectFolder, checkpoint.ID)) {
      // Older history may still be downloaded, and with it this checkpoint's changes.
      if (complete != nullptr) *complete = false;
    } else {
      return loaded.error();
    }
  }
  CheckpointChanges result;
  result.FileChanges = producerVisibleFileChanges(fileChanges);
  DescribedSets described;
  // Gets the unfiltered file changes, because the check for recomputing does its own skipping. It
  // fills described, which the last filtering step reads.
  auto [recomputed, wasRecomputed] = recomputedSemanticChangesForCommit(
      projectFolder, checkpoint, parent ? &*parent : nullptr, fileChanges, &described, complete);
  std::vector<ableton::SemanticChange> stored = producerVisibleSemanticChangeDetails(checkpoint.SemanticChanges);
  bool storedCollection = std::any_of(stored.begin(), stored.end(), [](const ableton::SemanticChange& c) {
    return c.Kind == ableton::kKindMediaCollection;
  });
  bool chosen = true;
  // The order sets the precedence: a stored collection record first, then the recomputed list,
  // then the stored one. A recomputed list wins even when it is empty, so a checkpoint whose sets
  // did not really change does not bring back old sentences. The plain summary texts are used only
  // when none of the three applies.
  if (storedCollection) {
    result.SemanticChangeDetails = wasRecomputed ? refreshCollectedCheckpointChanges(stored, recomputed) : stored;
  } else if (wasRecomputed) {
    result.SemanticChangeDetails = recomputed;
  } else if (!stored.empty()) {
    result.SemanticChangeDetails = stored;
  } else {
    chosen = false;
  }
  result.SemanticChanges = chosen ? semanticChangeSummary(result.SemanticChangeDetails)
                                  : producerVisibleSemanticChanges(checkpoint.Summary);
  // Stored sentences do not say which set they are about: with any of them, every set the
  // checkpoint read counts as described, and only a set that did not read stays listed.
  if (!wasRecomputed && !result.SemanticChanges.empty()) {
    for (const AbletonSetEntry& set : setsOf(checkpoint)) {
      if (!set.Manifest.empty()) described.insert(canonicalProjectPath(set.Path));
    }
  }
  // Filters a second time, now that the sentences are known; the first pass could only remove
  // noise.
  result.FileChanges =
      producerVisibleFileChangesWithSemantic(result.FileChanges, result.SemanticChangeDetails, described);
  result.ParseErrors = producerVisibleParseErrors(parseErrorsForCommit(checkpoint));
  return result;
}

// Drops files that a sentence already accounts for. A freeze record hides freeze renders and a
// collection record hides collected media: with the latter, "Samples/Collected/kick.wav" goes and
// "Samples/Recorded/take.wav" stays. The result is sorted by path, whatever the order of the
// input.
std::vector<FileChange> producerVisibleFileChangesWithSemantic(const std::vector<FileChange>& changes,
                                                               const std::vector<ableton::SemanticChange>& semantic,
                                                               const DescribedSets& described) {
  bool freeze = false;
  bool collection = false;
  for (const auto& c : semantic) {
    freeze = freeze || (c.Kind == ableton::kKindTrackFreeze && c.Setting == ableton::kSettingFreeze);
    collection = collection || c.Kind == ableton::kKindMediaCollection;
  }
  std::vector<FileChange> out;
  for (const FileChange& c : changes) {
    if (isProducerNoisePath(c.Path)) continue;
    if (freeze && isAbletonFreezeRenderPath(c.Path)) continue;
    if (collection && isCollectedMediaPath(c.Path)) continue;
    // A modified set that its sentences describe is told by them alone.
    if (c.Change == kFileModified && isAbletonSetDocumentPath(c.Path) &&
        described.count(canonicalProjectPath(c.Path)) != 0) {
      continue;
    }
    out.push_back(c);
  }
  sortByPath(out);
  return out;
}

// Without records neither flag is set and no set counts as described, so this removes noise paths
// and sorts.
std::vector<FileChange> producerVisibleFileChanges(const std::vector<FileChange>& changes) {
  return producerVisibleFileChangesWithSemantic(changes, {});
}

std::vector<ableton::SemanticChange> producerVisibleSemanticChangeDetails(
    const std::vector<ableton::SemanticChange>& changes) {
  std::vector<ableton::SemanticChange> out;
  for (const auto& c : changes) {
    if (!semanticChangeMentionsAbletonBackupPath(c.Text)) out.push_back(c);
  }
  return out;
}

std::vector<std::string> producerVisibleSemanticChanges(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    if (!semanticChangeMentionsAbletonBackupPath(t)) out.push_back(t);
  }
  return out;
}

std::vector<std::string> semanticChangeSummary(const std::vector<ableton::SemanticChange>& changes) {
  return producerVisibleSemanticChanges(ableton::SemanticChangeTexts(changes));
}

// Expects the "path: message" form that parseErrorsForCommit builds and judges the part before the
// first colon. "Backup/Old.als: bad" is dropped because its path lies in a backup folder. An entry
// without a colon is judged as a whole.
std::vector<std::string> producerVisibleParseErrors(const std::vector<std::string>& errors) {
  std::vector<std::string> out;
  for (const std::string& e : errors) {
    size_t colon = e.find(':');
    std::string_view path = colon == std::string::npos ? std::string_view(e) : std::string_view(e).substr(0, colon);
    if (!isProducerNoisePath(path)) out.push_back(e);
  }
  return out;
}

std::vector<std::string> parseErrorsForCommit(const Commit& checkpoint) {
  std::vector<std::string> out;
  for (const AbletonSetEntry& s : setsOf(checkpoint)) {
    if (!s.ParseError.empty()) out.push_back(s.Path + ": " + s.ParseError);
  }
  return out;
}

// Looks at the top folder only, ignoring case: "./backup/Old.als" matches, "Samples/Backup/a.wav"
// does not. The bare name "Backup" matches as well.
bool isAbletonBackupPath(std::string_view path) {
  std::string_view p = base::trimSpace(path);
  if (p.substr(0, 2) == "./") p.remove_prefix(2);
  if (p.empty()) return false;
  return base::equalFold(firstComponent(p), "Backup");
}

// Covers what a musician did not make: backups, the folders of version control and of the store,
// files of the file manager, and ".asd" analysis files at any depth.
bool isProducerNoisePath(std::string_view path) {
  std::string_view p = base::trimSpace(path);
  while (p.substr(0, 2) == "./") p.remove_prefix(2);
  if (p.empty()) return false;
  if (isAbletonBackupPath(p)) return true;
  std::string first = base::toLower(base::trimSpace(firstComponent(p)));
  if (first == ".git" || first == "pelmo" || first == ".pelmo" || first == ".tamsel" || first == ".corvalen") {
    return true;
  }
  // The local variable shares its name with the namespace. The qualified calls still work, because
  // lookup before "::" considers only namespaces, types and templates.
  std::string_view base = base::trimSpace(lastComponent(p));
  if (base == "Icon" || isFileManagerFile(base)) return true;
  std::string_view last = lastComponent(p);
  return last.size() >= 4 && base::toLower(last.substr(last.size() - 4)) == ".asd";
}

bool isLeftOutOfStatus(std::string_view path) { return shouldIgnore(path) || isProducerNoisePath(path); }

// Searches the whole path, so a project nested in another folder matches too: "Song
// Project/Samples/Processed/Freeze/a.wav" does. The view points into lower, which therefore has to
// stay a named variable.
bool isAbletonFreezeRenderPath(std::string_view path) {
  std::string lower = base::toLower(base::trimSpace(path));
  std::string_view p = lower;
  while (p.substr(0, 2) == "./") p.remove_prefix(2);
  return p.find("samples/processed/freeze/") != std::string_view::npos;
}

bool isCollectedMediaPath(std::string_view path) {
  std::string_view p = base::trimSpace(path);
  if (p.substr(0, 2) == "./") p.remove_prefix(2);
  // Compared byte by byte, with no lowered copy of the path: a status asks this of every file of
  // the head. No character but an ASCII letter lowers to one of the prefix's letters.
  constexpr std::string_view prefix = "samples/collected/";
  // Keeps the loop from reading past the end. The prefix has 18 characters, so the folder name
  // "Samples/Collected" without its slash, at 17, is no match.
  if (p.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = p[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
  }
  return true;
}

bool isAbletonSetDocumentPath(std::string_view path) {
  auto doc = daw::DocumentForPath(base::trimSpace(path), false);
  return doc && doc->DAW == daw::kAbleton;
}

// Looks for a quoted path that begins with Backup, then requires one of the known sentence
// openings. A sentence that merely quotes such a name elsewhere, say for a renamed track, is kept.
bool semanticChangeMentionsAbletonBackupPath(std::string_view text) {
  if (text.find("\"Backup/") == std::string_view::npos) return false;
  for (std::string_view prefix : {"Added Ableton Set ", "Added sample reference ", "Removed sample reference ",
                                  "Changed sample for clip "}) {
    if (text.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Counts uses, not distinct names: the same native plugin on three tracks, listed three times,
// counts as 3. Entries whose display name comes out empty under the exclusions are left out, and a
// null session gives 0.
int64_t nativePluginCount(const daw::Session* session) {
  if (session == nullptr) return 0;
  std::set<std::string> exclusions = nativePluginNameExclusions(session);
  int64_t count = 0;
  for (const daw::PluginRef& p : session->Plugins) {
    if (p.Native && !nativePluginDisplayNameForSession(p.Name, exclusions).empty()) ++count;
  }
  return count;
}

}  // namespace store
