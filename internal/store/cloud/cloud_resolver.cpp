/*
 * Makes checkpoint objects available on this computer, using a verified local copy where there is
 * one and fetching only objects that objectNeedsRecovery accepts and the cloud records confirm.
 * ResolveCloudObject does this for a single id. EnsureCheckpointObjects first goes through all
 * wanted files, so an object that cannot be recovered fails the call before any fetch starts, and
 * then fetches in groups. Both verify the local copy again after a fetch.
 */
#include "internal/store/cloud/cloud_resolver.h"

#include <map>
#include <optional>
#include <set>

#include "internal/base/quote.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/fs/durable.h"
#include "internal/store/objects/resolver.h"
#include "internal/store/records/download_validation.h"
#include "internal/store/records/refs.h"

namespace store {

namespace {

base::Error fetchFailed(const base::Error& err) {
  return base::Error::WithPrefix("fetch checkpoint files from Pelmo cloud: ", err);
}

}  // namespace

base::Result<std::string> ResolveCloudObject(const Context& ctx, const std::string& projectFolder,
                                             std::string_view id) {
  if (auto err = ctx.err()) return err;
  auto rootResult = absDir(projectFolder);
  if (!rootResult.ok()) return rootResult.error();
  const std::string& root = *rootResult;
  auto found = verifiedObjectPath(root, id);
  // Only a failure that a new copy can cure goes on to the cloud; other errors return as they are.
  if (found.ok() || !objectNeedsRecovery(found.error())) return found;
  auto backed = CloudBackedObject(root, id);
  if (!backed.found) return unrecoverableObject(id, found.error(), errNoConfirmedCloudCopy());
  if (auto err = fetchCloudObjects(ctx, root, {backed.object}, backed.checkpointID)) return fetchFailed(err);
  return verifiedObjectPath(root, id);
}

base::Error EnsureCheckpointObjects(const Context& ctx, const std::string& projectFolder, std::string_view reference,
                                    const std::set<std::string>* only) {
  auto rootResult = absDir(projectFolder);
  if (!rootResult.ok()) return rootResult.error();
  const std::string& root = *rootResult;
  auto resolved = ResolveCommit(root, reference);
  if (!resolved.ok()) return resolved.error();
  const Commit commit = withoutNestedStoreEntries(std::move(resolved).value());
  // The record is validated before any blob id in it is used to look up or fetch an object.
  if (auto err = validateDownloadCommit(commit)) return unsafeCheckpointRecord(commit.ID, err);

  std::set<std::string> seen;
  std::optional<CloudBackedObjectsResult> backed;
  std::map<std::string, std::vector<CloudObject>> groups;  // by confirming checkpoint, in byte order
  if (commit.Files) {
    for (const auto& file : *commit.Files) {
      if (only != nullptr && only->count(file.Blob) == 0) continue;
      // Files with the same content share a blob, so it is checked and fetched once, and an error
      // names the first such path.
      if (!seen.insert(file.Blob).second) continue;
      if (auto err = ctx.err()) return err;
      auto found = verifiedObjectPath(root, file.Blob);
      if (found.ok()) continue;
      if (!objectNeedsRecovery(found.error())) return found.error();
      const std::string label = base::quote(file.Path);
      // Read once, at the first object that needs recovery, so a checkpoint that is complete
      // locally does not depend on these records.
      if (!backed) {
        auto read = CloudBackedObjects(root);
        if (!read.ok()) {
          auto reason =
              base::Error::WithPrefix("read checkpoint cloud availability: ", read.error());
          return unrecoverableObject(label, found.error(), reason);
        }
        backed = std::move(read).value();
      }
      auto object = backed->objects.find(file.Blob);
      auto confirming = backed->checkpoints.find(file.Blob);
      if (object == backed->objects.end() || confirming == backed->checkpoints.end()) {
        return unrecoverableObject(label, found.error(), errNoConfirmedCloudCopy());
      }
      groups[confirming->second].push_back(object->second);
    }
  }
  // A fetch takes one confirming checkpoint: three objects confirmed by A, A and B make two calls.
  for (const auto& [checkpointID, objects] : groups) {
    if (auto err = fetchCloudObjects(ctx, root, objects, checkpointID)) return fetchFailed(err);
    for (const auto& object : objects) {
      auto found = verifiedObjectPath(root, object.ID);
      if (!found.ok()) return found.error();
    }
  }
  // Reports a cancellation that came after the last check, even if no fetch was needed.
  return ctx.err();
}

}  // namespace store
