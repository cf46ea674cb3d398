// JSON form of the checkpoint record. The order of the fields below is the record's file format
// and feeds the checkpoint identifier; keep it as it is.
#include "internal/store/records/commit_json.h"

#include <string>
#include <string_view>

#include "internal/base/json_record.h"
#include "internal/store/records/object_id.h"

namespace store {

// Writing and reading share one field list: Fields stands for whichever side walks it, and v is
// non-const so that a reader can fill it. A key changed here therefore changes in both directions
// at once.
template <class Fields>
void recordFields(Fields& f, DirectoryEntry& v) {
  f.field("path", v.Path);
}

void writeJSON(base::json::Writer& w, const DirectoryEntry& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, FileEntry& v) {
  f.field("path", v.Path)
      .field("blob", v.Blob)
      .field("size", v.Size)
      .field("kind", v.Kind);
}

void writeJSON(base::json::Writer& w, const FileEntry& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, ProjectDocumentEntry& v) {
  // Here "blob" is left out when empty, unlike in a file entry. A document with only path, DAW,
  // format, role and a plugin count of 2 gives exactly those five keys, in this order.
  f.field("path", v.Path)
      .fieldIfSet("blob", v.Blob)
      .field("daw", v.DAW)
      .field("format", v.Format)
      .fieldIfSet("role", v.Role)
      .fieldIfSet("manifest", v.Manifest)
      .fieldIfSet("creator", v.Creator)
      .fieldIfSet("parseError", v.ParseError)
      .fieldIfSet("nativePluginCount", v.NativePluginCount);
}

void writeJSON(base::json::Writer& w, const ProjectDocumentEntry& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, AbletonSetEntry& v) {
  // The original pair is optional and follows "blob", which is written even when empty.
  f.field("path", v.Path)
      .field("blob", v.Blob)
      .fieldIfSet("originalBlob", v.OriginalBlob)
      .fieldIfSet("originalSize", v.OriginalSize)
      .fieldIfSet("manifest", v.Manifest)
      .fieldIfSet("creator", v.Creator)
      .fieldIfSet("parseError", v.ParseError);
}

void writeJSON(base::json::Writer& w, const AbletonSetEntry& v) { base::json::writeRecord(w, v); }

template <class Fields>
void recordFields(Fields& f, Commit& v) {
  // "id" must stay a plain field: commitID hashes the record with the text "id":"" in it, so
  // leaving out an empty id would change every identifier. The same holds for the lists written
  // with field, where an unset "files" appears as null. The fieldIfSet keys leave no trace when
  // unset, so a record without them hashes as if they did not exist. "authorClerkId" is the stored
  // key of AuthorAccountID and does not follow the member's name.
  f.field("id", v.ID)
      .fieldIfSet("ideaId", v.IdeaID)
      .field("parentIds", v.ParentIDs)
      .fieldIfSet("authorClerkId", v.AuthorAccountID)
      .fieldIfSet("authorUsername", v.AuthorUsername)
      .field("createdAt", v.CreatedAt)
      .fieldIfSet("message", v.Message)
      .field("projectRoot", v.ProjectRoot)
      .fieldIfSet("sourceDaw", v.SourceDAW)
      .field("directories", v.Directories)
      .field("files", v.Files)
      .fieldIfSet("projectDocuments", v.ProjectDocuments)
      .fieldIfSet("sessionManifest", v.SessionManifest)
      .field("abletonSets", v.AbletonSets)
      .fieldIfSet("summary", v.Summary)
      .fieldIfSet("semanticChanges", v.SemanticChanges);
}

void writeJSON(base::json::Writer& w, const Commit& v) { base::json::writeRecord(w, v); }

namespace {

// A checkpoint's parts say in their own words what was not an object; their fields then read as
// every record's do, stopping at the first that fails.
template <class Record>
base::Error readObject(const base::json::Value& value, std::string_view what, Record& out) {
  // The shape is tested before any field is looked up, so a value such as 5 given for a file entry
  // yields "decode file entry: expected a JSON object". Use out only after success.
  if (!value.is_object()) return base::Error::New("decode " + std::string(what) + ": expected a JSON object");
  return base::json::readRecord(value, what, out);
}

}  // namespace

base::Error readJSON(const base::json::Value& value, DirectoryEntry& out) {
  return readObject(value, "directory entry", out);
}

base::Error readJSON(const base::json::Value& value, FileEntry& out) {
  return readObject(value, "file entry", out);
}

base::Error readJSON(const base::json::Value& value, ProjectDocumentEntry& out) {
  return readObject(value, "project document entry", out);
}

base::Error readJSON(const base::json::Value& value, AbletonSetEntry& out) {
  return readObject(value, "Ableton set entry", out);
}

// The stored id is taken as plain text. Comparing it with commitID is a separate step for the
// caller.
base::Error readJSON(const base::json::Value& value, Commit& out) {
  return readObject(value, "checkpoint", out);
}

base::Result<std::string> commitID(const Commit& commit) {
  // An identifier cannot cover itself, so it is cleared on a copy. A record gives the same result
  // before and after its ID is filled in, and the caller's record stays intact.
  Commit blank = commit;
  blank.ID.clear();
  auto digest = hashJSON(blank);
  if (!digest.ok()) return digest.error();
  return std::string(kObjectIDPrefix) + *digest;
}

}  // namespace store
