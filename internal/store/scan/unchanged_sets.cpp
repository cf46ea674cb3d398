/*
 * Lets a scan reuse what the head checkpoint recorded for an Ableton set. unchangedHeadSet decides
 * whether the recorded entry still fits the file's bytes, and takeSetFromHead copies it into the
 * result and notes its path. takeCollectedMediaFromHead reads those noted paths, so it has to run
 * after the sets are taken.
 */
#include "internal/store/scan/unchanged_sets.h"

#include <algorithm>
#include <set>

#include "internal/ableton/model.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/objects/manifests.h"

namespace store {

namespace {

// Paths are compared byte for byte, without case folding. The pointer leads into the vector and is
// valid only until that vector changes.
template <class Entry>
const Entry* findByPath(const std::vector<Entry>& entries, std::string_view path) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.Path == path; });
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace

const AbletonSetEntry* unchangedHeadSet(const std::string& projectFolder, const Commit& head, std::string_view path,
                                        std::string_view blob, const writtenSets& written) {
  if (!head.AbletonSets) return nullptr;
  const AbletonSetEntry* set = findByPath(*head.AbletonSets, path);
  if (set == nullptr || !set->ParseError.empty() || set->Manifest.empty()) return nullptr;
  // A set stored in its portable form keeps the bytes it was read from as its original.
  if (blob != set->Blob && blob != set->OriginalBlob && !written.holds(*set, blob)) return nullptr;
  // Matching bytes are not enough: a manifest from another parser version also rules out reuse.
  if (storedManifestParserVersion(projectFolder, set->Manifest) != ableton::kManifestParserVersion) return nullptr;
  return set;
}

void takeSetFromHead(const Commit& head, const AbletonSetEntry& set, ProjectDocumentEntry document,
                     scannedProject& result) {
  // The set's own file entry must be the last one added, or another file would receive this set's
  // blob and size.
  FileEntry& file = result.files.back();
  if (const FileEntry* saved = head.Files ? findByPath(*head.Files, set.Path) : nullptr) {
    // The folder may hold the original bytes while the head stores the portable form, so the
    // scanned id and size give way to the saved ones.
    file.Blob = saved->Blob;
    file.Size = saved->Size;
  }
  result.abletonSets.push_back(set);
  if (const ProjectDocumentEntry* saved = findByPath(head.ProjectDocuments, set.Path)) {
    document = *saved;
  } else {
    document.Blob = file.Blob;
    document.Creator = set.Creator;
    document.Manifest = set.Manifest;
  }
  result.projectDocuments.push_back(std::move(document));
  result.setsTakenFromHead.push_back(set.Path);
}

void takeCollectedMediaFromHead(const Commit& head, scannedProject& result) {
  if (!head.Files || !head.AbletonSets) return;
  const bool collected = std::any_of(result.setsTakenFromHead.begin(), result.setsTakenFromHead.end(),
                                     [&](const std::string& path) {
                                       const AbletonSetEntry* set = findByPath(*head.AbletonSets, path);
                                       // An original blob marks a set that was stored in portable
                                       // form; without one among the taken sets, no media is
                                       // added.
                                       return set != nullptr && !set->OriginalBlob.empty();
                                     });
  if (!collected) return;
  // Only collected media is taken: the paths of the rest need no set of their own.
  std::set<std::string> scanned;
  for (const FileEntry& f : result.files) {
    if (isCollectedMediaPath(f.Path)) scanned.insert(f.Path);
  }
  bool added = false;
  for (const FileEntry& f : *head.Files) {
    // A scanned file wins over the head's entry for the same path.
    if (!isCollectedMediaPath(f.Path) || scanned.count(f.Path) != 0) continue;
    result.files.push_back(f);
    added = true;
  }
  if (!added) return;
  for (const char* folder : {"Samples", "Samples/Collected"}) {
    if (!findByPath(result.directories, folder)) result.directories.push_back({folder});
  }
}

}  // namespace store
