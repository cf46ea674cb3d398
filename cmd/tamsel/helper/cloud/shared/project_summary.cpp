/*
 * Copies a folder's link record into a summary and derives a project's web address from a summary.
 * One address function leaves the choice to cloudProjectURL; the other decides here, from trimmed
 * fields.
 */
#include "cmd/tamsel/helper/cloud/shared/project_summary.h"

#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/cloud/cloud_api.h"
#include "internal/base/unicode.h"

namespace tamsel {

store::CloudProjectSummary summaryFromLink(const store::CloudRemote& remote) {
  store::CloudProjectSummary project;
  project.ID = remote.ProjectID;
  project.OwnerUsername = remote.OwnerUsername;
  project.Slug = remote.ProjectSlug;
  project.Name = remote.ProjectName;
  project.ProjectURL = remote.ProjectURL;
  project.Visibility = remote.Visibility;
  project.LineageID = remote.LineageID;
  return project;
}

std::string cloudSummaryURL(const store::CloudProjectSummary& summary) {
  pluginCloudProject project;
  project.ID = summary.ID;
  project.OwnerUsername = summary.OwnerUsername;
  project.Slug = summary.Slug;
  project.ProjectURL = summary.ProjectURL;
  return cloudProjectURL(project);
}

std::string cloudProjectPage(const store::CloudProjectSummary& project) {
  // A URL of nothing but spaces counts as none and falls through to owner and slug.
  const std::string own(base::trimSpace(project.ProjectURL));
  if (!own.empty()) return own;
  std::string owner(base::trimSpace(project.OwnerUsername));
  // One leading "@" goes, so "@ana" with slug "song" ends in "/ana/song"; a lone "@" leaves no
  // owner and yields an empty address.
  if (!owner.empty() && owner[0] == '@') owner.erase(0, 1);
  const std::string slug(base::trimSpace(project.Slug));
  if (owner.empty() || slug.empty()) return {};
  return pelmoAppOrigin() + "/" + owner + "/" + slug;
}

}  // namespace tamsel
