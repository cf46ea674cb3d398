/*
 * Stores and queries the record of sets written into a folder. Each record type has one field
 * list, used for both writing and reading its JSON, so a field added there reaches both
 * directions. Loading falls back to an empty record, while saving reports its errors.
 */
#include "internal/store/records/written_sets.h"

#include <algorithm>

#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"

namespace store {

template <class Fields>
void recordFields(Fields& f, writtenSet& v) {
  f.field("path", v.Path)
      .field("blob", v.Blob)
      .fieldIfSet("originalBlob", v.OriginalBlob)
      .field("written", v.Written);
}

void writeJSON(base::json::Writer& w, const writtenSet& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, writtenSet& out) {
  return base::json::readRecord(v, "writtenSet", out);
}

template <class Fields>
void recordFields(Fields& f, writtenSets& v) {
  f.field("sets", v.Sets);
}

void writeJSON(base::json::Writer& w, const writtenSets& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, writtenSets& out) {
  return base::json::readRecord(v, "writtenSets", out);
}

bool writtenSets::holds(const AbletonSetEntry& set, std::string_view blob) const {
  // Without this, an empty id would match an entry whose Written is empty.
  if (blob.empty()) return false;
  return std::any_of(Sets.begin(), Sets.end(), [&](const writtenSet& w) {
    // All four values must agree: the same bytes at the same path do not count for another
    // checkpoint's set.
    return w.Path == set.Path && w.Blob == set.Blob && w.OriginalBlob == set.OriginalBlob && w.Written == blob;
  });
}

std::string writtenSetsPath(const std::string& folder) {
  return base::joinPath(ownStorePath(folder), "written-sets.json");
}

writtenSets loadWrittenSets(const std::string& folder) {
  writtenSets record;
  // Returns a new empty record, as a failed read may have filled this one in part.
  if (readJSON(writtenSetsPath(folder), record)) return {};
  return record;
}

base::Error writeWrittenSets(const std::string& folder, const writtenSets& record) {
  // The folder may not have its own store folder yet.
  if (base::Error err = mkdirAll(ownStorePath(folder), 0755)) return err;
  return writeJSON(writtenSetsPath(folder), record);
}

}  // namespace store
