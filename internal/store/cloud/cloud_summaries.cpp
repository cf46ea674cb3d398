#include "internal/store/cloud/cloud_summaries.h"

namespace store {

void writeJSON(base::json::Writer& w, const CloudCheckpoint& v) {
  w.beginObject();
  base::json::field(w, "id", v.ID);
  writeCloudCheckpointFields(w, v);
  base::json::field(w, "objectIds", v.ObjectIDs);
  w.endObject();
}

void writeCloudCheckpointFields(base::json::Writer& w, const CloudCheckpoint& v) {
  base::json::fieldIfSet(w, "ideaId", v.IdeaID);
  base::json::field(w, "parentIds", v.ParentIDs);
  base::json::fieldIfSet(w, "authorClerkId", v.AuthorAccountID);
  base::json::fieldIfSet(w, "authorUsername", v.AuthorUsername);
  base::json::field(w, "createdAt", v.CreatedAt);
  base::json::fieldIfSet(w, "message", v.Message);
  base::json::fieldIfSet(w, "sourceDaw", v.SourceDAW);
  base::json::field(w, "files", v.Files);
  base::json::fieldIfSet(w, "projectDocuments", v.ProjectDocuments);
  base::json::fieldIfSet(w, "nativePluginCount", v.NativePluginCount);
  base::json::fieldIfSet(w, "nativePlugins", v.NativePlugins);
  base::json::fieldIfSet(w, "tempo", v.Tempo);
  base::json::fieldIfSet(w, "projectKey", v.ProjectKey);
  base::json::field(w, "abletonSets", v.AbletonSets);
  base::json::fieldIfSet(w, "summary", v.Summary);
  base::json::fieldIfSet(w, "semanticChangeDetails", v.SemanticChangeDetails);
}

template <class Fields>
void readFields(Fields& r, CloudCheckpoint& out) {
  r.field("id", out.ID).field("ideaId", out.IdeaID).field("parentIds", out.ParentIDs);
  r.field("authorClerkId", out.AuthorAccountID).field("authorUsername", out.AuthorUsername);
  r.field("createdAt", out.CreatedAt).field("message", out.Message).field("sourceDaw", out.SourceDAW);
  r.field("files", out.Files).field("projectDocuments", out.ProjectDocuments);
  r.field("nativePluginCount", out.NativePluginCount).field("nativePlugins", out.NativePlugins);
  r.field("tempo", out.Tempo).field("projectKey", out.ProjectKey).field("abletonSets", out.AbletonSets);
  r.field("summary", out.Summary).field("semanticChangeDetails", out.SemanticChangeDetails);
  r.field("objectIds", out.ObjectIDs);
}

base::Error readJSON(const base::json::Value& v, CloudCheckpoint& out) {
  return base::json::readRecord(v, "CloudCheckpoint", out);
}

base::Error readJSON(base::json::StreamReader& s, CloudCheckpoint& out) {
  return base::json::readRecord(s, "CloudCheckpoint", out);
}

void writeJSON(base::json::Writer& w, const CloudProjectSummary& v) {
  w.beginObject();
  base::json::field(w, "id", v.ID);
  base::json::field(w, "ownerUsername", v.OwnerUsername);
  base::json::field(w, "slug", v.Slug);
  base::json::field(w, "name", v.Name);
  base::json::fieldIfSet(w, "projectUrl", v.ProjectURL);
  base::json::field(w, "visibility", v.Visibility);
  base::json::fieldIfSet(w, "lineageId", v.LineageID);
  base::json::fieldIfSet(w, "localProjectRoot", v.LocalProjectRoot);
  base::json::fieldIfSet(w, "refs", v.Refs);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, CloudProjectSummary& out) {
  base::json::ObjectReader r(v, "CloudProjectSummary");
  r.field("id", out.ID).field("ownerUsername", out.OwnerUsername).field("slug", out.Slug).field("name", out.Name);
  r.field("projectUrl", out.ProjectURL).field("visibility", out.Visibility).field("lineageId", out.LineageID);
  r.field("localProjectRoot", out.LocalProjectRoot).field("refs", out.Refs);
  return r.error();
}

}  // namespace store
