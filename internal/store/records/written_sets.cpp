#include "internal/store/records/written_sets.h"

#include <algorithm>

#include "internal/base/path_text.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"

namespace store {

void writeJSON(base::json::Writer& w, const writtenSet& v) {
  w.beginObject();
  base::json::field(w, "path", v.Path);
  base::json::field(w, "blob", v.Blob);
  base::json::fieldIfSet(w, "originalBlob", v.OriginalBlob);
  base::json::field(w, "written", v.Written);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, writtenSet& out) {
  base::json::ObjectReader r(v, "writtenSet");
  r.field("path", out.Path);
  r.field("blob", out.Blob);
  r.field("originalBlob", out.OriginalBlob);
  r.field("written", out.Written);
  return r.error();
}

void writeJSON(base::json::Writer& w, const writtenSets& v) {
  w.beginObject();
  base::json::field(w, "sets", v.Sets);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, writtenSets& out) {
  base::json::ObjectReader r(v, "writtenSets");
  r.field("sets", out.Sets);
  return r.error();
}

bool writtenSets::holds(const AbletonSetEntry& set, std::string_view blob) const {
  if (blob.empty()) return false;
  return std::any_of(Sets.begin(), Sets.end(), [&](const writtenSet& w) {
    return w.Path == set.Path && w.Blob == set.Blob && w.OriginalBlob == set.OriginalBlob && w.Written == blob;
  });
}

std::string writtenSetsPath(const std::string& folder) {
  return base::joinPath(ownStorePath(folder), "written-sets.json");
}

writtenSets loadWrittenSets(const std::string& folder) {
  writtenSets record;
  if (readJSON(writtenSetsPath(folder), record)) return {};
  return record;
}

base::Error writeWrittenSets(const std::string& folder, const writtenSets& record) {
  if (base::Error err = mkdirAll(ownStorePath(folder), 0755)) return err;
  return writeJSON(writtenSetsPath(folder), record);
}

}  // namespace store
