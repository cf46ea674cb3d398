// JSON form of the checkpoint record and its entry records, and the checkpoint identifier that
// hashes it. The field order, the "always"/"if set" rules and null-versus-[] of the lists
// (commit.h) are the record's file format and part of every identifier.
#pragma once

#include <string>

#include "internal/ableton/semantic_change_json.h"
#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/records/commit.h"

namespace store {

void writeJSON(base::json::Writer& w, const DirectoryEntry& v);
void writeJSON(base::json::Writer& w, const FileEntry& v);
void writeJSON(base::json::Writer& w, const ProjectDocumentEntry& v);
void writeJSON(base::json::Writer& w, const AbletonSetEntry& v);
void writeJSON(base::json::Writer& w, const Commit& v);

base::Error readJSON(const base::json::Value& value, DirectoryEntry& out);
base::Error readJSON(const base::json::Value& value, FileEntry& out);
base::Error readJSON(const base::json::Value& value, ProjectDocumentEntry& out);
base::Error readJSON(const base::json::Value& value, AbletonSetEntry& out);
base::Error readJSON(const base::json::Value& value, Commit& out);

// The identifier of a checkpoint record: "sha256:" and the hash of its compact JSON with "id"
// empty. The record's own ID is ignored (not changed).
base::Result<std::string> commitID(const Commit& commit);

}  // namespace store
