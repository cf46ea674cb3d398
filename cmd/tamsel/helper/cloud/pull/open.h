// POST /cloud/projects/open: gets a cloud project onto this computer as a new project folder. It
// asks the service for the project, chooses a free folder name under the parent the producer
// picked, creates and links the folder, and pulls the cloud checkpoints into it, asking the pull
// to open the project in the DAW. A folder whose pull failed before anything but the store was
// written is removed again, so a failed open leaves the parent as it was.
#pragma once

#include <string>

#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/store/cloud/cloud_summaries.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

struct cloudOpenProjectRequest {
  std::string projectId;
  std::string ownerUsername;
  std::string projectSlug;
  std::string parentFolder;
};
base::Error readJSON(const base::json::Value& v, cloudOpenProjectRequest& out);

void handleCloudOpenProject(HelperRequest& request, HelperReply& reply);

// "getProject", with what the reply left empty filled from the request.
base::Result<store::CloudProjectSummary> fetchPluginCloudProject(const store::Context& ctx, const std::string& projectID,
                                                                 const std::string& ownerUsername,
                                                                 const std::string& projectSlug);
// "<name> Project", "<name> Project 2" ... up to 200: the first that does not exist.
base::Result<std::string> uniqueCloudProjectDestination(const std::string& parentFolder,
                                                        const store::CloudProjectSummary& summary);
std::string cloudProjectFolderName(const store::CloudProjectSummary& summary);
// Removes a folder an open created when it holds nothing but the store folder.
void discardFailedCloudOpen(const std::string& folder);
// Run when a helper starts: removes the folders of opens that were killed (listed as under way,
// still marked, and no running open holds the mark) when they hold nothing but the store and the
// snapshot library, and drops from the list every open that is no longer running.
void removeAbandonedCloudOpens();

}  // namespace tamsel
