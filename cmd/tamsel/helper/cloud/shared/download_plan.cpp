/*
 * Asks the cloud service for download plans and gathers them into one list. One path cuts a list
 * of object ids into chunks, the other follows the service's cursor from page to page and then
 * drops repeated objects. In both, a failed request ends the whole call with its error, and plans
 * already gathered are discarded. The refresh function reuses the chunked path for a single object
 * and picks its plan out by id.
 */
#include "cmd/tamsel/helper/cloud/shared/download_plan.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

#include "cmd/tamsel/cloud/cloud_api.h"
#include "cmd/tamsel/cloud/cloud_download.h"
#include "cmd/tamsel/helper/cloud/shared/action.h"

namespace tamsel {

using base::json::field;

std::vector<pluginCloudUpload> uniqueCloudPlans(const std::vector<pluginCloudUpload>& plans) {
  std::vector<pluginCloudUpload> out;
  std::unordered_set<std::string> seen;
  for (const pluginCloudUpload& plan : plans) {
    // The insert is both test and record: its second value is false when the id was already seen,
    // so a later plan with the same id is skipped.
    if (plan.ID.empty() || !seen.insert(plan.ID).second) continue;
    out.push_back(plan);
  }
  return out;
}

base::Result<std::vector<pluginCloudUpload>> planCloudObjectDownloads(const store::Context& ctx,
                                                                      const std::string& projectID,
                                                                      const std::vector<std::string>& objectIDs) {
  std::vector<pluginCloudUpload> out;
  // With 1100 ids the requests carry 512, 512 and 76; std::min stops the last chunk at the end of
  // the list. An empty list sends nothing and gives an empty plan.
  for (size_t i = 0; i < objectIDs.size(); i += kCloudObjectPlanChunk) {
    const std::vector<std::string> chunk(objectIDs.begin() + static_cast<std::ptrdiff_t>(i),
                                         objectIDs.begin() +
                                             static_cast<std::ptrdiff_t>(std::min(objectIDs.size(), i + kCloudObjectPlanChunk)));
    const std::string request = cloudActionRequest("planObjectDownloads", [&](base::json::Writer& w) {
      field(w, "projectId", projectID);
      field(w, "objectIds", chunk);
      field(w, "regionHint", cloudRegionHint());
    });
    pluginCloudResponse reply;
    if (cloudActionResult sent = sendCloudAction(ctx, request, &reply)) return sent.error;
    out.insert(out.end(), reply.DownloadObjects.begin(), reply.DownloadObjects.end());
  }
  return out;
}

base::Result<std::vector<pluginCloudUpload>> planCloudDownloadObjects(const store::Context& ctx,
                                                                      const std::string& projectID,
                                                                      const std::vector<std::string>& checkpointIDs,
                                                                      bool includeMedia) {
  std::vector<pluginCloudUpload> collected;
  std::optional<std::string> cursor;
  // Every cursor seen: a service that alternates between two is caught as well as one that
  // repeats the last.
  std::set<std::string> cursors;
  for (size_t pages = 0;; pages++) {
    // Tested before each request, so the 1025th page is never asked for. The object count still
    // includes repeats, which are dropped only after the last page.
    if (pages >= kCloudDownloadPlanMaxPages || collected.size() > kCloudDownloadPlanMaxObjects) {
      return base::Error::New("cloud download plan is too long");
    }
    const std::string request = cloudActionRequest("planDownloadObjects", [&](base::json::Writer& w) {
      field(w, "projectId", projectID);
      field(w, "checkpointIds", checkpointIDs);
      field(w, "includeMedia", includeMedia);
      field(w, "regionHint", cloudRegionHint());
      field(w, "historyProtocolVersion", int64_t{1});
      // The key is written on each page, as null on the first, when there is no cursor yet.
      w.key("cursor");
      if (cursor) {
        w.string(*cursor);
      } else {
        w.null();
      }
    });
    pluginCloudResponse reply;
    if (cloudActionResult sent = sendCloudAction(ctx, request, &reply)) return sent.error;
    collected.insert(collected.end(), reply.DownloadObjects.begin(), reply.DownloadObjects.end());
    // A missing or empty cursor marks the last page, so neither reaches the repeat check below.
    if (!reply.NextCursor || reply.NextCursor->empty()) break;
    if ((cursor && *reply.NextCursor == *cursor) || !cursors.insert(*reply.NextCursor).second) {
      return base::Error::New("cloud download plan did not advance");
    }
    cursor = reply.NextCursor;
  }
  return uniqueCloudPlans(collected);
}

std::function<base::Result<pluginCloudUpload>(const store::Context&, const pluginCloudUpload&)> cloudDownloadRefresh(
    const std::string& projectID) {
  // The project id is captured by copy because the returned function can outlive the caller's
  // string.
  return [projectID](const store::Context& ctx, const pluginCloudUpload& object) -> base::Result<pluginCloudUpload> {
    base::Result<std::vector<pluginCloudUpload>> plans = planCloudObjectDownloads(ctx, projectID, {object.ID});
    if (!plans.ok()) return plans.error();
    for (const pluginCloudUpload& plan : *plans) {
      // The chunked planner passes on whatever the service listed, so the plan is matched by id
      // rather than taken by position.
      if (plan.ID == object.ID) return plan;
    }
    return base::Error::New("Pelmo did not plan cloud object " + object.ID + " again");
  };
}

}  // namespace tamsel
