#include "internal/store/status.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "internal/base/system_error_words.h"
#include "internal/store/init.h"
#include "internal/store/restore/converted_checkout_baseline.h"
#include "internal/store/restore/destination_claims.h"
#include "internal/store/restore/restore_leftovers.h"
#include "internal/store/fs/durable.h"
#include "internal/store/scan/head_model_reads.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/records/store_format.h"
#include "internal/store/ideas/project_handle.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/scan/project_scan.h"
#include "internal/store/records/refs.h"
#include "internal/store/status_cache.h"
#include "internal/store/working_state_watch.h"

namespace store {

namespace {

// A file the scan could not read, or one inside a folder it could not read, is unknown, not
// removed: the scan's notice says so, and the change list leaves it out.
std::vector<FileChange> withoutUnreadableRemovals(std::vector<FileChange> changes,
                                                  const std::vector<std::string>& unreadable) {
  if (unreadable.empty()) return changes;
  auto unknown = [&](const FileChange& change) {
    if (change.Change != kFileRemoved) return false;
    const std::string path = canonicalProjectPath(change.Path);
    for (const std::string& place : unreadable) {
      if (path == place || (path.size() > place.size() && path.starts_with(place) && path[place.size()] == '/')) {
        return true;
      }
    }
    return false;
  };
  std::erase_if(changes, unknown);
  return changes;
}

// The status of the resolved folder against the head (ref) of its current idea; with filesRead,
// also the files hashed for it as they were read.
base::Result<Status> computeStatus(const std::string& folder, const std::string& idea, const std::string& ref,
                                   std::vector<fileReadAs>* filesRead = nullptr,
                                   const WalkedRecords* walked = nullptr) {
  const StatusInProgress running;
  std::optional<Commit> head;
  if (!ref.empty()) {
    auto loaded = LoadCommit(folder, ref);
    if (!loaded.ok()) return loaded.error();
    head = std::move(loaded).value();
  }
  auto scanned = scanStatus(folder, head ? &*head : nullptr, walked);
  if (!scanned.ok()) return scanned.error();
  if (filesRead != nullptr) *filesRead = std::move(scanned->filesRead);

  Status status;
  status.LatestID = ref;
  status.SourceDAW = scanned->sourceDAW;
  status.Notices = restoreStateNotices(folder);
  status.Notices.insert(status.Notices.end(), scanned->notices.begin(), scanned->notices.end());
  if (ref.empty()) {
    std::vector<FileChange> added;
    for (const FileEntry& f : scanned->files) added.push_back({f.Path, kFileAdded, "", f.Blob, 0, f.Size});
    status.FileChanges = producerVisibleFileChanges(added);
    status.ParseErrors = producerVisibleParseErrors(scanned->parseErrors);
    return status;
  }
  if (auto baseline = convertedCheckoutBaselineFiles(folder, idea, ref, scanned->sourceDAW)) {
    status.FileChanges = producerVisibleFileChanges(
        withoutUnreadableRemovals(compareFiles(*baseline, scanned->files), scanned->unreadable));
    status.ParseErrors = producerVisibleParseErrors(scanned->parseErrors);
    return status;
  }
  std::vector<FileChange> changes = withoutUnreadableRemovals(
      compareFiles(head->Files ? *head->Files : std::vector<FileEntry>{}, scanned->files), scanned->unreadable);
  DescribedSets described;
  std::vector<ableton::SemanticChange> details =
      semanticChangesCurrentAgainstCommit(folder, *head, *scanned, &described);
  status.SemanticChanges = semanticChangeSummary(details);
  // No portable-copy filter here: every save stores a set that plays outside samples as its
  // portable copy, and a status takes an unchanged set's entry from the head (unchanged_sets.h),
  // so a set read again unchanged is never a modified file.
  status.FileChanges = producerVisibleFileChangesWithSemantic(changes, details, described);
  status.SemanticChangeDetails = producerVisibleSemanticChangeDetails(details);
  status.SemanticChanges = producerVisibleSemanticChanges(status.SemanticChanges);
  status.ParseErrors = producerVisibleParseErrors(scanned->parseErrors);
  return status;
}

// A repeat re-hashes the recent files a kept answer checks: a set or two just saved, not a
// project just copied in, whose answer is not kept until its files settle.
constexpr size_t kMaxRecentChecks = 32;
constexpr int64_t kMaxRecentCheckBytes = int64_t{128} << 20;

// The checks that keep an answer made while files were recent (fingerprint not settled): each
// recent file the scan hashed, as it was read; nullopt when one was read in another state than
// the fingerprint saw, or when there are too many to read again. A recent file the scan did not
// read (left out, in a Backup folder) is not in the answer, so its bytes need no check.
std::optional<std::vector<fileReadAs>> recentFileChecks(const workingStateFingerprint& fingerprint,
                                                        const std::vector<fileReadAs>& filesRead) {
  if (fingerprint.recentFiles.size() > kMaxRecentChecks) return std::nullopt;
  int64_t bytes = 0;
  for (const auto& [path, info] : fingerprint.recentFiles) bytes += info.size;
  if (bytes > kMaxRecentCheckBytes) return std::nullopt;
  std::vector<fileReadAs> checks;
  for (const auto& [path, info] : fingerprint.recentFiles) {
    auto read = std::find_if(filesRead.begin(), filesRead.end(),
                             [&recent = path](const fileReadAs& f) { return f.path == recent; });
    if (read == filesRead.end()) continue;
    if (!sameFileVersion(read->info, info)) return std::nullopt;
    checks.push_back(*read);
  }
  return checks;
}

}  // namespace

bool statusHasChanges(const Status& status) {
  return !status.FileChanges.empty() || !status.SemanticChanges.empty();
}

base::Result<std::shared_ptr<const Status>> GetSharedStatus(const std::string& projectFolder) {
  // A producer who looks before saving must find the DAW's files in the folder, or be told where
  // they are: an interrupted restore is finished first, and when it cannot be, the notices below
  // name its folders and the reason.
  base::Error unfinished = FinishInterruptedRestore(projectFolder);
  auto lease = acquireCloudObjectLease(false);
  if (!lease.ok()) return lease.error();
  auto project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  const std::string& folder = project->folder();
  // A folder a restore stopped in holds some of the snapshot's files, some cut short: listed as
  // added they would look like a new project's, and a save would keep the broken ones.
  if (base::Error err = refuseUnfinishedRestoreDestination(folder)) return err;
  if (base::Error err = checkStoreFormat(project->storeRoot())) return err;
  auto idea = project->ideaID();
  if (!idea.ok()) return idea.error();
  auto ref = readRef(folder, *idea);
  if (!ref.ok()) return ref.error();
  // The idea's conversion marker, in the store folder, decides what the folder is compared with.
  const std::vector<std::string> storeFiles{convertedCheckoutMarkerPath(folder, *idea)};
  const std::shared_ptr<workingStateWatch> watch = processWorkingStateWatches().forFolder(folder);
  statusCacheKey key{folder, *idea, *ref, "", storeFilesRecord(storeFiles)};
  // A folder its watch vouches for is not walked: nothing changed since its answer was kept.
  // An answer kept earlier cannot tell of a restore that is still to be finished.
  std::optional<uint64_t> mark = unfinished ? std::nullopt : watch->mark();
  if (mark) {
    if (std::shared_ptr<const Status> cached = processStatusCache().findUnchanged(key, *mark)) return cached;
  }
  // A fingerprint that cannot be taken only means that no answer is kept.
  // Its records serve the scan below, which so looks at no entry twice.
  auto before = fingerprintWorkingState(folder, storeFiles, watch.get(), true);
  if (before.ok()) {
    key.fingerprint = before->digest;
    std::shared_ptr<const Status> cached = unfinished ? nullptr : processStatusCache().find(key, before->settled);
    if (cached) {
      if (before->watchMark && before->settled) processStatusCache().keepUnchanged(key, *before->watchMark);
      return cached;
    }
  }
  std::vector<fileReadAs> filesRead;
  auto computed = computeStatus(folder, *idea, *ref, &filesRead, before.ok() ? &before->records : nullptr);
  if (!computed.ok()) return computed.error();
  if (unfinished) {
    computed->Notices.insert(computed->Notices.begin(),
                             "Pelmo could not finish the interrupted restore of this folder yet: " +
                                 base::inProducerWords(unfinished).message());
  }
  auto status = std::make_shared<const Status>(std::move(computed).value());
  // A status that speaks of an interrupted restore or kept conflict folders is not kept: the next
  // save finishes or undoes that restore without touching the working files.
  if (!before.ok() || !before->onlyFilesRecent || !status->Notices.empty()) return status;
  std::optional<std::vector<fileReadAs>> checks;
  if (before->settled) {
    checks.emplace();
  } else {
    checks = recentFileChecks(*before, filesRead);
    if (!checks) return status;
  }
  // Kept only when nothing changed while it was computed: a watch whose mark has not moved since
  // the fingerprint says so without a second walk of the folder.
  if (before->watchMark && watch->mark() == before->watchMark) {
    processStatusCache().store(key, status, std::move(*checks), before->watchMark);
    return status;
  }
  auto after = fingerprintWorkingState(folder, storeFiles);
  if (after.ok() && after->digest == before->digest) {
    processStatusCache().store(key, status, std::move(*checks), before->watchMark);
  }
  return status;
}

base::Result<Status> GetStatus(const std::string& projectFolder) {
  auto status = GetSharedStatus(projectFolder);
  if (!status.ok()) return status.error();
  return Status(**status);
}

base::Result<bool> FolderHoldsCheckpoint(const std::string& projectFolder, const std::string& checkpointID) {
  auto lease = acquireCloudObjectLease(false);
  if (!lease.ok()) return lease.error();
  auto project = openProject(projectFolder);
  if (!project.ok()) return project.error();
  auto idea = project->ideaID();
  if (!idea.ok()) return idea.error();
  auto status = computeStatus(project->folder(), *idea, checkpointID);
  if (!status.ok()) return status.error();
  return !statusHasChanges(*status);
}

}  // namespace store
