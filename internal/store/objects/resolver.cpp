/*
 * Finds an object's copy on disk by hashing candidates in a fixed order and, separately, passes
 * download requests to a single fetcher slot shared by the process. verifiedObjectPath returns the
 * first candidate that is a regular file with the right hash; when none passes it returns the most
 * telling of the errors it met. It does not download anything itself. A caller can use
 * objectNeedsRecovery to decide whether fetchCloudObjects could help, and unrecoverableObject to
 * word the failure when it did not.
 */
#include "internal/store/objects/resolver.h"

#include <shared_mutex>
#include <utility>

#include "internal/base/path_text.h"
#include "internal/base/quote.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/fs/durable.h"
#include "internal/store/objects/file_hash_cache.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/objects.h"
#include "internal/store/records/refs.h"

namespace store {

namespace {

// Guards the slot below: installing and restoring take it exclusively, and reading the fetcher
// takes it shared.
std::shared_mutex fetcherMu;
CloudObjectFetcher& fetcherSlot() {
  static CloudObjectFetcher fetcher;
  return fetcher;
}

// Higher ranks win when no copy passes: a failure that recovery cannot fix says most about what
// is wrong, then a damaged copy, then a missing one.
int failureRank(const base::Error& err) {
  if (!objectNeedsRecovery(err)) return 3;
  if (err.is(kObjectChecksumMismatch)) return 2;
  return 1;
}

}  // namespace

base::Error errObjectChecksumMismatch() {
  return base::Error::New(kObjectChecksumMismatch.name, &kObjectChecksumMismatch);
}

base::Error errNoConfirmedCloudCopy() { return base::Error::New(kNoConfirmedCloudCopy.name, &kNoConfirmedCloudCopy); }

std::function<void()> SetCloudObjectFetcher(CloudObjectFetcher fetcher) {
  CloudObjectFetcher previous;
  {
    std::unique_lock<std::shared_mutex> lock(fetcherMu);
    previous = std::exchange(fetcherSlot(), std::move(fetcher));
  }
  // The closure restores what it captured, whatever is installed by then, so nested installs must
  // be undone in reverse order. If A and then B are installed and A's closure runs first, B's
  // closure afterwards leaves A in place.
  return [previous = std::move(previous)]() {
    std::unique_lock<std::shared_mutex> lock(fetcherMu);
    fetcherSlot() = previous;
  };
}

base::Error fetchCloudObjects(const Context& ctx, const std::string& projectFolder,
                              const std::vector<CloudObject>& objects, const std::string& checkpointID) {
  // Checked before the slot, so a cancelled caller gets the cancellation and not the advice to
  // sign in.
  if (auto err = ctx.err()) return err;
  CloudObjectFetcher fetcher;
  {
    // The fetcher is copied under the lock and called after its release, so a long download does
    // not hold up SetCloudObjectFetcher. A call already running keeps the old fetcher after a
    // replacement, so whatever that fetcher refers to must outlive the call.
    std::shared_lock<std::shared_mutex> lock(fetcherMu);
    fetcher = fetcherSlot();
  }
  if (!fetcher) {
    return base::Error::New(
        "this checkpoint needs files from Pelmo cloud; restore with the Pelmo helper while signed in and connected to "
        "the internet");
  }
  return fetcher(ctx, projectFolder, objects, checkpointID);
}

bool objectNeedsRecovery(const base::Error& err) { return err.is(base::kNotFound) || err.is(kObjectChecksumMismatch); }

base::Error unrecoverableObject(std::string_view label, const base::Error& objectErr, const base::Error& reason) {
  // Every kind but a checksum mismatch is worded as missing, so objectErr should be one that
  // objectNeedsRecovery accepts.
  const char* state =
      objectErr.is(kObjectChecksumMismatch) ? "damaged (its bytes no longer match what was saved)" : "missing";
  // objectErr is the wrapped error and the reason enters as text only, so tests with is() still
  // tell damaged from missing.
  return base::Error::Wrap("checkpoint file " + std::string(label) + " is " + state +
                               " and could not be replaced from Pelmo cloud: " + reason.message() + " (" +
                               objectErr.message() + ")",
                           objectErr);
}

namespace resolver_detail {

// The hash half of verifyObjectPath, for a path just found to be a regular file with that status.
base::Error verifyObjectContent(const std::string& path, std::string_view id, const FileInfo& status) {
  auto hashed = processFileCache().hashWithStatus(path, status);
  if (!hashed.ok()) return hashed.error();
  if (hashed->blob != id) {
    auto mismatch = errObjectChecksumMismatch();
    return base::Error::Wrap(mismatch.message() + ": " + std::string(id), mismatch);
  }
  return {};
}

}  // namespace resolver_detail

base::Error verifyObjectPath(const std::string& path, std::string_view id) {
  auto info = lstatPath(path);
  if (!info.ok()) return info.error();
  if (!info->isRegular()) return base::Error::New("checkpoint object must be a regular file");
  return resolver_detail::verifyObjectContent(path, id, *info);
}

base::Result<std::string> verifiedObjectPath(const std::string& projectFolder, std::string_view id) {
  if (!validObjectID(id)) return base::Error::New("invalid checkpoint object ID");
  base::Error best;
  auto consider = [&](const base::Error& err) {
    // A strictly higher rank is needed to replace an error, so the earliest wins a tie. Missing,
    // damaged, missing, missing gives ranks 1, 2, 1, 1 and reports the damaged copy.
    if (!best || failureRank(err) > failureRank(best)) best = err;
  };
  auto tryCandidate = [&](const std::string& root, const std::string& path) -> bool {
    base::Result<FileInfo> status = downloadRegularFileStatus(root, path);
    if (!status.ok()) {
      consider(status.error());
      return false;
    }
    if (auto err = resolver_detail::verifyObjectContent(path, id, *status)) {
      consider(err);
      return false;
    }
    return true;
  };

  const std::string local = objectPath(projectFolder, id);
  if (tryCandidate(mainProjectFolder(projectFolder), local)) return local;
  const std::string legacy = legacyObjectPath(projectFolder, id);
  if (tryCandidate(repositoryRoot(projectFolder), legacy)) return legacy;
  // A path that cannot be built, for example because the cache overlaps the library, counts as a
  // failed candidate and the next place is still tried.
  for (auto path : {CloudObjectLibraryPath(id), CloudObjectCachePath(id)}) {
    if (!path.ok()) {
      consider(path.error());
      continue;
    }
    // Two steps up from L/d0d1/d give back the root L.
    if (tryCandidate(base::dirName(base::dirName(*path)), *path)) return *path;
  }
  // Each place has either returned its path or recorded an error, so best is set here.
  return best;
}

}  // namespace store
