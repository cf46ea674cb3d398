#include "internal/store/init.h"

#include "internal/base/path_text.h"
#include "internal/store/project_folder.h"
#include "internal/store/records/config.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/records/store_format.h"
#include "internal/store/fs/durable.h"
#include "internal/store/fs/locks.h"
#include "internal/store/scan/hydration.h"
#include "internal/store/scan/history_objects.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/objects/object_cache.h"
#include "internal/store/records/refs.h"
#include "internal/store/restore/destination_claims.h"
#include "internal/store/restore/journal.h"
#include "internal/store/restore/recovery.h"
#include "internal/store/fs/store_clock.h"
#include "internal/store/fs/store_folders.h"
#include "internal/store/fs/temporary_files.h"
#include "internal/store/ideas/workspace.h"

namespace store {

base::Error Init(const std::string& projectFolder) {
  // Holds are taken in the system's lock order (cache lease, folder initialisation lock, then
  // the file locks of the steps) and released in reverse by the destructors.
  base::Result<CloudObjectLease> lease = acquireCloudObjectLease(true);
  if (!lease.ok()) return lease.error();
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  const std::string& P = *root;
  CheckoutInitializationLock initLock = lockCheckoutInitialization(P);

  if (base::Error err = refuseUnfinishedRestoreDestination(P)) return err;
  // Checked before anything is made: a store in the home folder, a system folder or another
  // store would save (and a sync send) what was never a project. An existing store still opens.
  base::Result<bool> hadStore = hasStoreFolder(P);
  if (!hadStore.ok()) return hadStore.error();
  if (!*hadStore) {
    if (base::Error err = refuseNonProjectFolder(P)) return err;
  }
  if (base::Error err = mkdirAll(ownStorePath(P), 0755)) return err;
  base::Result<std::string> storeFolder = resolveLinkedRepository(P);
  if (!storeFolder.ok()) return storeFolder.error();
  const std::string& S = *storeFolder;
  if (base::Error err = checkStoreFormat(S)) return err;
  for (const char* sub : {"refs", "objects/sha256", "commits", "manifests", "tmp"}) {
    if (base::Error err = mkdirAll(base::joinPath(S, sub), 0755)) return err;
  }
  removeStaleTemporaries(S);
  if (base::Error err = recoverInterruptedRestore(P)) return err;
  if (base::Error err = migrateNewProjectObjects(P)) return err;
  if (base::Error err = hydrateDownloadCheckout(P)) return err;

  const std::string config = base::joinPath(S, "config.json");
  if (lstatPath(config).ok()) {
    if (base::Error err = ensureConfig(P)) return err;
  } else {
    if (base::Error err = refuseEmptiedStore(P)) return err;
    Config fresh;
    fresh.FormatVersion = kStoreFormatVersion;
    fresh.ProjectName = base::baseName(P);
    fresh.CreatedAt = base::formatRFC3339(storeNow());
    fresh.LineageID = newProjectLineageID();
    if (base::Error err = writeJSON(config, fresh)) return err;
  }
  if (base::Error err = ensureIdeaConfig(P)) return err;
  if (base::Error err = ensureWorkspaceConfig(P)) return err;
  return recoverLostRefs(P);
}

base::Error InitIfPresent(const std::string& projectFolder) {
  base::Result<bool> hasStore = hasStoreFolder(projectFolder);
  if (!hasStore.ok()) return hasStore.error();
  if (!*hasStore) return {};
  return Init(projectFolder);
}

base::Error FinishInterruptedRestore(const std::string& projectFolder) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return {};  // the read itself says what is wrong with the folder
  if (!lstatPath(restoreJournalPath(*root)).ok()) return {};
  {
    // A restore moving the folder's files right now finishes by itself, and the store is not
    // opened under its moves: the read tells that it runs.
    base::Result<LockHandle> idle = acquireCloudStorageLock(base::joinPath(ownStorePath(*root), "restore.lock"),
                                                            /*shared=*/true, /*nonBlocking=*/true, /*mustExist=*/true);
    if (!idle.ok() && idle.error().is(kCloudStorageBusy)) return {};
  }
  return Init(*root);
}

}  // namespace store
