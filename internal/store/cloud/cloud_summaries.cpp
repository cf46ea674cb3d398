/*
 * Turns cloud checkpoints and cloud project summaries into JSON and back. A checkpoint is written
 * by explicit calls but read through a field list, so its keys stand in two places; a project
 * summary uses one list for both directions. The readers pass that list's record to readRecord
 * together with the type name.
 */
#include "internal/store/cloud/cloud_summaries.h"

#include "internal/ableton/semantic_change_json.h"
#include "internal/base/json_record.h"

namespace store {

// Puts "id" first and "objectIds" last around the shared members. Those two stay out of the shared
// writer, so a request that writes its own does not end up with the key twice.
void writeJSON(base::json::Writer& w, const CloudCheckpoint& v) {
  w.beginObject();
  base::json::field(w, "id", v.ID);
  writeCloudCheckpointFields(w, v);
  base::json::field(w, "objectIds", v.ObjectIDs);
  w.endObject();
}

// Needs an object already open in the writer, and leaves it open. Counts differ at zero: "files"
// and "abletonSets" are still written as 0, while "projectDocuments" and "nativePluginCount" are
// left out.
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

// The reading side of the checkpoint. A member added to the writers above needs the same key here,
// or it is sent but not read back.
template <class Fields>
void recordFields(Fields& r, CloudCheckpoint& out) {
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

// One list for reading and writing, hence the non-const record. A key changed here changes in both
// directions at once.
template <class Fields>
void recordFields(Fields& f, CloudProjectSummary& v) {
  f.field("id", v.ID)
      .field("ownerUsername", v.OwnerUsername)
      .field("slug", v.Slug)
      .field("name", v.Name)
      .fieldIfSet("projectUrl", v.ProjectURL)
      .field("visibility", v.Visibility)
      .fieldIfSet("lineageId", v.LineageID)
      .fieldIfSet("localProjectRoot", v.LocalProjectRoot)
      .fieldIfSet("refs", v.Refs);
}

void writeJSON(base::json::Writer& w, const CloudProjectSummary& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, CloudProjectSummary& out) {
  return base::json::readRecord(v, "CloudProjectSummary", out);
}

}  // namespace store
