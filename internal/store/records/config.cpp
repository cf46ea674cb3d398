/*
 * Reads, completes and writes a project's config.json, and creates or replaces the lineage id kept
 * in it. Each change loads the whole record, alters it in memory and writes it back only if
 * something differs. ensureConfig fills in whatever is missing, while the two lineage operations
 * first resolve the folder with absDir and touch only that one field. Read and write errors go
 * back to the caller, and none of these functions creates a config after a failed read.
 */
#include "internal/store/records/config.h"

#include "internal/base/clock.h"
#include "internal/base/json_record.h"
#include "internal/base/path_text.h"
#include "internal/base/random.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/fs/store_clock.h"

namespace store {

template <class Fields>
void recordFields(Fields& f, Config& v) {
  f.field("formatVersion", v.FormatVersion)
      .field("projectName", v.ProjectName)
      .field("createdAt", v.CreatedAt)
      .fieldIfSet("lineageId", v.LineageID);
}

void writeJSON(base::json::Writer& w, const Config& v) { base::json::writeRecord(w, v); }

base::Error readJSON(const base::json::Value& v, Config& out) {
  return base::json::readRecord(v, "Config", out);
}

std::string configPath(const std::string& projectFolder) {
  return base::joinPath(repositoryRoot(projectFolder), "config.json");
}

base::Result<Config> loadConfig(const std::string& projectFolder) {
  Config config;
  // The path argument selects the overload that reads a file; the one above takes a parsed value.
  // A missing file is thus an error, not a default Config.
  if (base::Error err = readJSON(configPath(projectFolder), config)) return err;
  return config;
}

base::Error writeConfig(const std::string& projectFolder, const Config& config) {
  return writeJSON(configPath(projectFolder), config);
}

base::Error ensureConfig(const std::string& projectFolder) {
  base::Result<Config> config = loadConfig(projectFolder);
  if (!config.ok()) return config.error();
  bool filled = false;
  // Zero is the member's default and so also what a file without the key leaves. Another number is
  // kept: a 2 stays 2.
  if (config->FormatVersion == 0) {
    config->FormatVersion = kStoreFormatVersion;
    filled = true;
  }
  if (config->ProjectName.empty()) {
    // Takes the last part of the path, so "/music/Song" gives "Song".
    config->ProjectName = base::baseName(projectFolder);
    filled = true;
  }
  if (config->CreatedAt.empty()) {
    config->CreatedAt = base::formatRFC3339(storeNow());
    filled = true;
  }
  if (config->LineageID.empty()) {
    config->LineageID = newProjectLineageID();
    filled = true;
  }
  if (!filled) return {};
  return writeConfig(projectFolder, *config);
}

std::string newProjectLineageID() {
  // 16 bytes make 32 hexadecimal digits. The fallback cuts its 64-digit hash to 32, so both ways
  // give an id of 12 + 32 = 44 characters.
  base::Result<std::string> hex = base::randomHex(16);
  if (hex.ok()) return "plm_lineage_" + *hex;
  // Without the secure source the id only needs to differ between projects made at different
  // moments; the time to the nanosecond gives that.
  return "plm_lineage_" + base::sha256Hex(base::formatRFC3339Nano(storeNow())).substr(0, 32);
}

std::string NewProjectLineageID() { return newProjectLineageID(); }

base::Result<std::string> EnsureProjectLineageID(const std::string& projectFolder) {
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  base::Result<Config> config = loadConfig(*root);
  if (!config.ok()) return config.error();
  if (!config->LineageID.empty()) return config->LineageID;
  config->LineageID = newProjectLineageID();
  // Saved before it is returned, so a caller never receives a new id that failed to reach the
  // file.
  if (base::Error err = writeConfig(*root, *config)) return err;
  return config->LineageID;
}

base::Error SetProjectLineageID(const std::string& projectFolder, const std::string& lineageID) {
  const std::string id(base::trimSpace(lineageID));
  // A blank id is a successful no-op, decided before the folder is looked at, so it cannot erase
  // an existing lineage.
  if (id.empty()) return {};
  base::Result<std::string> root = absDir(projectFolder);
  if (!root.ok()) return root.error();
  base::Result<Config> config = loadConfig(*root);
  if (!config.ok()) return config.error();
  // Compares the trimmed text, so " x " against a stored "x" writes nothing.
  if (config->LineageID == id) return {};
  config->LineageID = id;
  return writeConfig(*root, *config);
}

}  // namespace store
