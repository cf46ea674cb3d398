// The helper's three per-user cloud files, beside its token in the support folder:
//
// - cloud-local-projects.json, the local project index: for each cloud project linked, opened or
//   synced on this computer, the folder that holds it. The project list shows from it which cloud
//   projects are already here, and proposes a parent folder for opening one.
// - pending-cloud-remote.json, the pending link: a cloud project created from a window that had no
//   project folder yet, waiting for that window to claim it for a folder.
// - cloud-opens-pending.json, the opens under way: each folder an open of a cloud project made
//   and has neither kept nor removed yet. What a killed open left is found from it when a helper
//   starts (pull/open.h).
// - cloud-pulls-pending.json, the pulls under way: each folder a pull downloads into, until the
//   pull ends. A project opened into a second folder has one entry in the index, so the start's
//   sweep of a killed pull's download files takes the folders from here too.
//
// Concurrent routes rewrite these files, so every read-modify-write runs under one process-wide
// lock, each file is replaced whole (temporary file, flush, rename), an unchanged file is not
// rewritten, and a file that no longer parses is moved aside and started empty rather than
// blocking every later write.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/cloud/cloud_summaries.h"

namespace tamsel {

struct cloudLocalProjectRecord {
  std::string projectId;
  std::string ownerUsername;
  std::string projectSlug;
  std::string projectName;
  std::string projectUrl;
  std::string visibility;
  std::string lineageId;
  std::string localProjectRoot;  // absolute, cleaned
  std::string lastOpenedAt;
  std::string updatedAt;
  bool operator==(const cloudLocalProjectRecord&) const = default;
};
void writeJSON(base::json::Writer& w, const cloudLocalProjectRecord& v);
base::Error readJSON(const base::json::Value& v, cloudLocalProjectRecord& out);

struct cloudLocalProjectIndex {
  int64_t version = 1;
  std::vector<cloudLocalProjectRecord> entries;  // in the order first added
};
void writeJSON(base::json::Writer& w, const cloudLocalProjectIndex& v);
base::Error readJSON(const base::json::Value& v, cloudLocalProjectIndex& out);

// A pending link is claimed only by the window that created it ("claimToken", a value the
// window chose) and only before "expiresAt": a link left behind must not attach itself to
// whatever folder some window opens days later.
struct pendingCloudRemoteLink {
  store::CloudRemote remote;
  std::string createdAt;
  std::string claimToken;
  std::string expiresAt;
};
void writeJSON(base::json::Writer& w, const pendingCloudRemoteLink& v);
base::Error readJSON(const base::json::Value& v, pendingCloudRemoteLink& out);

inline constexpr std::chrono::hours kPendingCloudRemoteLifetime{24};

struct pendingCloudOpens {
  int64_t version = 1;
  std::vector<std::string> folders;  // absolute, in the order the opens began
};
void writeJSON(base::json::Writer& w, const pendingCloudOpens& v);
base::Error readJSON(const base::json::Value& v, pendingCloudOpens& out);

// Paths in the per-user support folder; empty when no per-user folder is known (writes fail).
std::string defaultCloudLocalProjectIndexPath();
std::string defaultPendingCloudRemoteLinkPath();
std::string defaultPendingCloudOpensPath();
std::string defaultPendingCloudPullsPath();

// A missing file is an empty index; a file that does not parse is moved aside (name
// ".corrupt-" and a time stamp) and read as empty.
base::Result<cloudLocalProjectIndex> loadCloudLocalProjectIndex();

// Records or refreshes the folder's record (one record per folder and per project).
base::Error rememberCloudLocalProject(const std::string& projectRoot, const std::optional<store::CloudRemote>& remote);
// Removes every record of the folder; writes nothing when there is none.
base::Error forgetCloudLocalProject(const std::string& projectRoot);

bool cloudLocalProjectRecordIsUsable(const cloudLocalProjectRecord& record, const store::CloudProjectSummary& summary);
std::optional<cloudLocalProjectRecord> bestCloudLocalProjectRecord(const cloudLocalProjectIndex& index,
                                                                   const store::CloudProjectSummary& summary);
// Fills localProjectRoot of the summaries whose project has a usable folder here.
std::vector<store::CloudProjectSummary> decorateCloudProjectSummaries(std::vector<store::CloudProjectSummary> summaries);
// The parent of the most recently used remembered folder, or "".
std::string suggestedCloudProjectParent();

// Replaces the pending link; it expires kPendingCloudRemoteLifetime from now.
base::Error savePendingCloudRemote(const store::CloudRemote& remote, const std::string& claimToken);
// nullopt when there is none, or when it names no project (no id and no slug).
base::Result<std::optional<pendingCloudRemoteLink>> loadPendingCloudRemote();
base::Error clearPendingCloudRemote();

// The folders of the opens under way (a missing or damaged file: none); adds one, removes one
// (writing nothing when it is not listed).
base::Result<std::vector<std::string>> loadPendingCloudOpens();
base::Error rememberPendingCloudOpen(const std::string& folder);
base::Error forgetPendingCloudOpen(const std::string& folder);
// The same for the folders of the pulls under way.
base::Result<std::vector<std::string>> loadPendingCloudPulls();
base::Error rememberPendingCloudPull(const std::string& folder);
base::Error forgetPendingCloudPull(const std::string& folder);

// Same project: equal ids when either has one, else equal owners and slugs (all trimmed).
bool sameCloudProjectIdentity(const std::string& aId, const std::string& aOwner, const std::string& aSlug,
                              const std::string& bId, const std::string& bOwner, const std::string& bSlug);

}  // namespace tamsel
