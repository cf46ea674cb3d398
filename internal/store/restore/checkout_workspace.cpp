/*
 * Ties a folder to an idea once a checkpoint's files lie in it, and keeps the record that lets
 * rewritten Ableton sets still count as unchanged. The plug-in state update can alter the bytes of
 * a set, so hashes for the record are taken after it. finalizeCheckoutWorkspace starts a fresh
 * record from the checkpoint, while pointSetsAtOpenedFolder judges the sets first, lets the update
 * run, and then amends the existing record for the sets that were unchanged before.
 */
#include "internal/store/restore/checkout_workspace.h"

#include "internal/base/path_text.h"
#include "internal/store/ideas/workspace.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/records/refs.h"
#include "internal/store/records/written_sets.h"
#include "internal/store/scan/change_lists.h"
#include "internal/store/scan/plugin_state.h"

namespace store {

base::Error finalizeCheckoutWorkspace(const std::string& folder, const std::string& ideaID, const Commit* written) {
  if (!ideaID.empty()) {
    if (base::Error err = writeWorkspaceCurrent(folder, ideaID)) return err;
    if (base::Error err = setIdeaProjectRoot(folder, ideaID)) return err;
  }
  if (base::Error err = UpdatePelmoPluginStateProjectFolder(folder)) return err;
  // A null checkpoint leaves the record as it is and still counts as success.
  return written ? recordWrittenSets(folder, *written) : base::Error();
}

base::Error recordWrittenSets(const std::string& folder, const Commit& commit) {
  // Starts empty instead of from the stored record, so entries of an earlier checkpoint are not
  // taken over. A checkpoint without sets still writes this empty record.
  writtenSets record;
  if (commit.AbletonSets) {
    for (const AbletonSetEntry& set : *commit.AbletonSets) {
      if (set.Path.empty() || isAbletonBackupPath(set.Path) || !validDownloadPath(set.Path)) continue;
      base::Result<FileHash> hashed = processFileCache().hash(base::joinPath(folder, set.Path), true);
      if (!hashed.ok()) {
        if (hashed.error().is(base::kNotFound)) continue;
        return base::Error::Wrap("record the restored Ableton Set " + set.Path + ": " + hashed.error().message(),
                                 hashed.error());
      }
      record.Sets.push_back({set.Path, set.Blob, set.OriginalBlob, hashed->blob});
    }
  }
  return writeWrittenSets(folder, record);
}

base::Error pointSetsAtOpenedFolder(const std::string& folder) {
  // Which sets lie there as the head has them, judged before anything rewrites them. A folder
  // without a store or a checkpoint has no status to keep.
  std::vector<AbletonSetEntry> asSaved;
  // Loaded before the update below, because the hashes it holds describe the sets as they lie
  // there now.
  writtenSets record = loadWrittenSets(folder);
  base::Result<Commit> head = ResolveCommit(folder, "current");
  if (head.ok() && head->AbletonSets) {
    for (const AbletonSetEntry& set : *head->AbletonSets) {
      if (set.Path.empty() || isAbletonBackupPath(set.Path) || !validDownloadPath(set.Path)) continue;
      base::Result<FileHash> hashed = processFileCache().hash(base::joinPath(folder, set.Path), true);
      // A set that cannot be hashed here is passed over without an error, and so gets no new entry
      // later.
      if (!hashed.ok()) continue;
      const std::string& blob = hashed->blob;
      if (blob == set.Blob || blob == set.OriginalBlob || record.holds(set, blob)) asSaved.push_back(set);
    }
  }
  if (base::Error err = UpdatePelmoPluginStateProjectFolder(folder)) return err;
  bool recorded = false;
  for (const AbletonSetEntry& set : asSaved) {
    base::Result<FileHash> hashed = processFileCache().hash(base::joinPath(folder, set.Path), true);
    if (!hashed.ok()) return base::Error::Wrap("record the Ableton Set " + set.Path + ": " + hashed.error().message(),
                                               hashed.error());
    // Bytes that are already recognised need no new entry. If the record held hash B1 and the
    // update produced B2, the path's old entry is dropped and one with B2 takes its place.
    if (record.holds(set, hashed->blob) || hashed->blob == set.Blob || hashed->blob == set.OriginalBlob) continue;
    std::erase_if(record.Sets, [&](const writtenSet& w) { return w.Path == set.Path; });
    record.Sets.push_back({set.Path, set.Blob, set.OriginalBlob, hashed->blob});
    recorded = true;
  }
  return recorded ? writeWrittenSets(folder, record) : base::Error();
}

}  // namespace store
