// The sets a restore, a pull or a new idea wrote into a project folder. Such a set is written as
// the set as saved with its samples' references pointed into that folder and the plug-in's state
// naming the folder: bytes no checkpoint stores, yet the checkpoint's set, not an edit of it. The
// record (<folder>/.tamsel/written-sets.json, in the folder's own store folder, an idea's folder
// too) names per set path the checkpoint's set and the id of the bytes written, so that a status
// tells that copy from an edit no sentence describes. Each checkout into the folder replaces it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/records/commit.h"

namespace store {

struct writtenSet {
  std::string Path;          // "path", as the checkpoint names it
  std::string Blob;          // "blob": the checkpoint's set (its stored copy)
  std::string OriginalBlob;  // "originalBlob": the set as saved, omitted when the checkpoint kept none
  std::string Written;       // "written": the id of the bytes written at the path
};
void writeJSON(base::json::Writer& w, const writtenSet& v);
base::Error readJSON(const base::json::Value& v, writtenSet& out);

struct writtenSets {
  std::vector<writtenSet> Sets;  // "sets"
  // Whether blob is the id of the copy written for this checkpoint set at its path.
  bool holds(const AbletonSetEntry& set, std::string_view blob) const;
};
void writeJSON(base::json::Writer& w, const writtenSets& v);
base::Error readJSON(const base::json::Value& v, writtenSets& out);

// <folder>/.tamsel/written-sets.json
std::string writtenSetsPath(const std::string& folder);
// A missing or unreadable record is an empty one: each set then counts by its bytes alone, and an
// unreadable record only lists a written set as modified.
writtenSets loadWrittenSets(const std::string& folder);
base::Error writeWrittenSets(const std::string& folder, const writtenSets& record);

}  // namespace store
