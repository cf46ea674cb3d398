// JSON form of the checkpoint record. The order of the fields below is the record's file format
// and feeds the checkpoint identifier; keep it as it is.
#include "internal/store/records/commit.h"

namespace store {

using base::json::field;
using base::json::fieldIfSet;
using base::json::readField;

void writeJSON(base::json::Writer& w, const DirectoryEntry& v) {
  w.beginObject();
  field(w, "path", v.Path);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const FileEntry& v) {
  w.beginObject();
  field(w, "path", v.Path);
  field(w, "blob", v.Blob);
  field(w, "size", v.Size);
  field(w, "kind", v.Kind);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const ProjectDocumentEntry& v) {
  w.beginObject();
  field(w, "path", v.Path);
  fieldIfSet(w, "blob", v.Blob);
  field(w, "daw", v.DAW);
  field(w, "format", v.Format);
  fieldIfSet(w, "role", v.Role);
  fieldIfSet(w, "manifest", v.Manifest);
  fieldIfSet(w, "creator", v.Creator);
  fieldIfSet(w, "parseError", v.ParseError);
  fieldIfSet(w, "nativePluginCount", v.NativePluginCount);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const AbletonSetEntry& v) {
  w.beginObject();
  field(w, "path", v.Path);
  field(w, "blob", v.Blob);
  fieldIfSet(w, "originalBlob", v.OriginalBlob);
  fieldIfSet(w, "originalSize", v.OriginalSize);
  fieldIfSet(w, "manifest", v.Manifest);
  fieldIfSet(w, "creator", v.Creator);
  fieldIfSet(w, "parseError", v.ParseError);
  w.endObject();
}

void writeJSON(base::json::Writer& w, const Commit& v) {
  w.beginObject();
  field(w, "id", v.ID);
  fieldIfSet(w, "ideaId", v.IdeaID);
  field(w, "parentIds", v.ParentIDs);
  fieldIfSet(w, "authorClerkId", v.AuthorAccountID);
  fieldIfSet(w, "authorUsername", v.AuthorUsername);
  field(w, "createdAt", v.CreatedAt);
  fieldIfSet(w, "message", v.Message);
  field(w, "projectRoot", v.ProjectRoot);
  fieldIfSet(w, "sourceDaw", v.SourceDAW);
  field(w, "directories", v.Directories);
  field(w, "files", v.Files);
  fieldIfSet(w, "projectDocuments", v.ProjectDocuments);
  fieldIfSet(w, "sessionManifest", v.SessionManifest);
  field(w, "abletonSets", v.AbletonSets);
  fieldIfSet(w, "summary", v.Summary);
  fieldIfSet(w, "semanticChanges", v.SemanticChanges);
  w.endObject();
}

namespace {

base::Error requireObject(const base::json::Value& value, std::string_view what) {
  if (!value.is_object()) return base::Error::New("decode " + std::string(what) + ": expected a JSON object");
  return {};
}

}  // namespace

base::Error readJSON(const base::json::Value& value, DirectoryEntry& out) {
  if (auto err = requireObject(value, "directory entry")) return err;
  return readField(value, "path", out.Path);
}

base::Error readJSON(const base::json::Value& value, FileEntry& out) {
  if (auto err = requireObject(value, "file entry")) return err;
  if (auto err = readField(value, "path", out.Path)) return err;
  if (auto err = readField(value, "blob", out.Blob)) return err;
  if (auto err = readField(value, "size", out.Size)) return err;
  return readField(value, "kind", out.Kind);
}

base::Error readJSON(const base::json::Value& value, ProjectDocumentEntry& out) {
  if (auto err = requireObject(value, "project document entry")) return err;
  if (auto err = readField(value, "path", out.Path)) return err;
  if (auto err = readField(value, "blob", out.Blob)) return err;
  if (auto err = readField(value, "daw", out.DAW)) return err;
  if (auto err = readField(value, "format", out.Format)) return err;
  if (auto err = readField(value, "role", out.Role)) return err;
  if (auto err = readField(value, "manifest", out.Manifest)) return err;
  if (auto err = readField(value, "creator", out.Creator)) return err;
  if (auto err = readField(value, "parseError", out.ParseError)) return err;
  return readField(value, "nativePluginCount", out.NativePluginCount);
}

base::Error readJSON(const base::json::Value& value, AbletonSetEntry& out) {
  if (auto err = requireObject(value, "Ableton set entry")) return err;
  if (auto err = readField(value, "path", out.Path)) return err;
  if (auto err = readField(value, "blob", out.Blob)) return err;
  if (auto err = readField(value, "originalBlob", out.OriginalBlob)) return err;
  if (auto err = readField(value, "originalSize", out.OriginalSize)) return err;
  if (auto err = readField(value, "manifest", out.Manifest)) return err;
  if (auto err = readField(value, "creator", out.Creator)) return err;
  return readField(value, "parseError", out.ParseError);
}

base::Error readJSON(const base::json::Value& value, Commit& out) {
  if (auto err = requireObject(value, "checkpoint")) return err;
  if (auto err = readField(value, "id", out.ID)) return err;
  if (auto err = readField(value, "ideaId", out.IdeaID)) return err;
  if (auto err = readField(value, "parentIds", out.ParentIDs)) return err;
  if (auto err = readField(value, "authorClerkId", out.AuthorAccountID)) return err;
  if (auto err = readField(value, "authorUsername", out.AuthorUsername)) return err;
  if (auto err = readField(value, "createdAt", out.CreatedAt)) return err;
  if (auto err = readField(value, "message", out.Message)) return err;
  if (auto err = readField(value, "projectRoot", out.ProjectRoot)) return err;
  if (auto err = readField(value, "sourceDaw", out.SourceDAW)) return err;
  if (auto err = readField(value, "directories", out.Directories)) return err;
  if (auto err = readField(value, "files", out.Files)) return err;
  if (auto err = readField(value, "projectDocuments", out.ProjectDocuments)) return err;
  if (auto err = readField(value, "sessionManifest", out.SessionManifest)) return err;
  if (auto err = readField(value, "abletonSets", out.AbletonSets)) return err;
  if (auto err = readField(value, "summary", out.Summary)) return err;
  return readField(value, "semanticChanges", out.SemanticChanges);
}

}  // namespace store
