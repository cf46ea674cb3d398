/*
 * Downloads the objects one checkpoint needs from Pelmo into a folder. One entry point reads the
 * project from the folder's link, the other is told project and origin, and both end in
 * fetchStoredCloudObjectsToDestination. That function checks origin and account, asks for a
 * download plan, matches it to the wanted objects and only then transfers. The store reaches the
 * first entry point through the installed fetcher, while confirmCloudStorage separately records
 * what the cloud holds.
 */
#include "cmd/tamsel/helper/cloud/shared/fetch.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_download.h"
#include "cmd/tamsel/helper/cloud/shared/download_plan.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_storage.h"
#include "internal/store/objects/resolver.h"

namespace tamsel {

base::Error fetchStoredCloudObjects(const store::Context& ctx, const std::string& projectRoot,
                                    const std::vector<store::CloudObject>& objects, const std::string& checkpointID) {
  if (base::Error err = ctx.err()) return err;
  base::Result<std::optional<store::CloudRemote>> link = store::LoadCloudRemote(projectRoot);
  if (!link.ok()) return link.error();
  const std::string origin = store::CloudStorageOrigin(projectRoot);
  // A link that cannot be read has already returned its own error; no link at all, or one to
  // another origin, ends here. This test also guards the use of the link's project below.
  if (!link->has_value() || origin != pelmoAppOrigin()) {
    return base::Error::New(
        "this checkpoint's audio belongs to a different cloud connection; reconnect its original Pelmo cloud project "
        "to restore it");
  }
  return fetchStoredCloudObjectsToDestination(ctx, projectRoot, (*link)->ProjectID, origin, objects, checkpointID,
                                              false);
}

base::Error fetchStoredCloudObjectsFromSource(const store::Context& ctx, const std::string& destination,
                                              const std::string& projectID, const std::string& origin,
                                              const std::vector<store::CloudObject>& objects,
                                              const std::string& checkpointID) {
  return fetchStoredCloudObjectsToDestination(ctx, destination, projectID, origin, objects, checkpointID, true);
}

base::Error fetchStoredCloudObjectsToDestination(const store::Context& ctx, const std::string& destination,
                                                 const std::string& projectID, const std::string& origin,
                                                 const std::vector<store::CloudObject>& objects,
                                                 const std::string& checkpointID, bool intoLibrary) {
  if (projectID.empty() || origin != pelmoAppOrigin()) {
    return base::Error::New("checkpoint storage belongs to a different cloud connection");
  }
  // Checked before the plan is requested, so an account problem is reported as such and not as a
  // failed plan.
  if (base::Result<accountStatusResponse> account = requireCloudAccount(ctx); !account.ok()) {
    return base::Error::Wrap("connect to Pelmo to download this checkpoint's audio: " + account.error().message(),
                             account.error());
  }
  base::Result<std::vector<pluginCloudUpload>> plan = planCloudDownloadObjects(ctx, projectID, {checkpointID}, true);
  if (!plan.ok()) {
    return base::Error::Wrap(
        "could not download checkpoint audio from Pelmo; check your connection and project access: " +
            plan.error().message(),
        plan.error());
  }
  // The pointers refer into objects, which outlives the map. A repeated id keeps its first entry,
  // so the later count is of distinct ids.
  std::map<std::string, const store::CloudObject*> wanted;
  for (const store::CloudObject& object : objects) wanted.emplace(object.ID, &object);
  std::vector<pluginCloudUpload> selected;
  std::set<std::string> chosen;
  for (const pluginCloudUpload& entry : *plan) {
    auto it = wanted.find(entry.ID);
    // The plan may list files nobody asked for, or one file twice; both are passed over.
    if (it == wanted.end() || chosen.count(entry.ID)) continue;
    // Compared before any transfer starts, so a single mismatch fails the fetch without
    // downloading anything.
    if (entry.Kind != it->second->Kind || entry.Size != it->second->Size) {
      return base::Error::New("cloud checkpoint object " + entry.ID + " does not match its saved kind or size");
    }
    chosen.insert(entry.ID);
    selected.push_back(entry);
  }
  // Chosen ids all come from wanted, so equal counts mean none is absent. With three wanted and a
  // plan holding two of them plus two others, 2 differs from 3 and the fetch stops.
  if (chosen.size() != wanted.size()) {
    return base::Error::New("Pelmo did not return all files required by this checkpoint; check project access and try again",
                            &kCloudCheckpointFilesMissing);
  }
  CloudDownloadOptions options;
  options.libraryOnly = intoLibrary;
  options.refresh = cloudDownloadRefresh(projectID);
  CloudDownloadResult result = downloadCloudObjectsToDestination(ctx, destination, selected, options);
  if (!result.error) return {};
  // A cancelled download returns the context's own error, unwrapped, so it does not read as a
  // failed transfer.
  if (base::Error err = ctx.err()) return err;
  return base::Error::Wrap("could not download checkpoint audio: " + result.error.message(), result.error);
}

void installCloudObjectFetcher() {
  static std::once_flag once;
  // Repeated or simultaneous calls install the fetcher a single time.
  std::call_once(once, [] { (void)store::SetCloudObjectFetcher(fetchStoredCloudObjects); });
}

void confirmCloudStorage(const std::string& projectRoot, const std::string& projectID,
                         const std::vector<std::string>& checkpointIDs) {
  if (base::Error err = store::ConfirmCloudCheckpoints(projectRoot, projectID, pelmoAppOrigin(), checkpointIDs)) {
    std::fprintf(stderr, "cloud storage confirmation deferred (local files retained): %s\n", err.message().c_str());
  }
}

}  // namespace tamsel
