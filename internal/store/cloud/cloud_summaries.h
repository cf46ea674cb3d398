// The summaries the store exchanges with the cloud service beside its objects: one checkpoint
// as the cloud lists it, and one cloud project as the helper shows it to the plug-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/ableton/semantic_change.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_stream_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/cloud/cloud_records.h"

namespace store {

// One checkpoint as sent to (and listed by) the cloud.
struct CloudCheckpoint {
  std::string ID;                                            // "id"
  std::string IdeaID;                                        // "ideaId", omitted when empty
  std::optional<std::vector<std::string>> ParentIDs;         // "parentIds", null without parents
  std::string AuthorAccountID;                               // "authorClerkId", omitted when empty
  std::string AuthorUsername;                                // "authorUsername", omitted when empty
  std::string CreatedAt;                                     // "createdAt"
  std::string Message;                                       // "message", omitted when empty
  std::string SourceDAW;                                     // "sourceDaw", omitted when empty
  int64_t Files = 0;                                         // "files"
  int64_t ProjectDocuments = 0;                              // "projectDocuments", omitted when 0
  int64_t NativePluginCount = 0;                             // "nativePluginCount", omitted when 0
  std::vector<std::string> NativePlugins;                    // "nativePlugins", omitted when empty
  std::string Tempo;                                         // "tempo", omitted when empty
  std::string ProjectKey;                                    // "projectKey", omitted when empty
  int64_t AbletonSets = 0;                                   // "abletonSets"
  std::vector<std::string> Summary;                          // "summary", omitted when empty
  std::vector<ableton::SemanticChange> SemanticChangeDetails;  // "semanticChangeDetails", omitted when empty
  std::vector<std::string> ObjectIDs;                        // "objectIds": sorted, unique
};
void writeJSON(base::json::Writer& w, const CloudCheckpoint& v);
// The record's members but "id" and "objectIds", in their order: for requests that write those two
// themselves.
void writeCloudCheckpointFields(base::json::Writer& w, const CloudCheckpoint& v);
base::Error readJSON(const base::json::Value& v, CloudCheckpoint& out);
base::Error readJSON(base::json::StreamReader& s, CloudCheckpoint& out);

// A cloud project as the helper shows it to the plug-in.
struct CloudProjectSummary {
  std::string ID;                // "id"
  std::string OwnerUsername;     // "ownerUsername"
  std::string Slug;              // "slug"
  std::string Name;              // "name"
  std::string ProjectURL;        // "projectUrl", omitted when empty
  std::string Visibility;        // "visibility"
  std::string LineageID;         // "lineageId", omitted when empty
  std::string LocalProjectRoot;  // "localProjectRoot", omitted when empty
  std::vector<CloudRef> Refs;    // "refs", omitted when empty
  bool operator==(const CloudProjectSummary&) const = default;
};
void writeJSON(base::json::Writer& w, const CloudProjectSummary& v);
base::Error readJSON(const base::json::Value& v, CloudProjectSummary& out);

}  // namespace store
