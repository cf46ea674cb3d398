// The store's configuration record, S/config.json, and the project's lineage id.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace store {

// The store format this build writes and understands.
inline constexpr int64_t kStoreFormatVersion = 1;

struct Config {
  int64_t FormatVersion = 0;  // "formatVersion"
  std::string ProjectName;    // "projectName"
  std::string CreatedAt;      // "createdAt", UTC RFC 3339 whole seconds
  std::string LineageID;      // "lineageId", omitted when empty
};
void writeJSON(base::json::Writer& w, const Config& v);
base::Error readJSON(const base::json::Value& v, Config& out);

// S/config.json of the folder's store (repositoryRoot).
std::string configPath(const std::string& projectFolder);
base::Result<Config> loadConfig(const std::string& projectFolder);
base::Error writeConfig(const std::string& projectFolder, const Config& config);

// Completes an existing config.json (format 0 -> 1, empty name, time, lineage) and rewrites it
// only when something was filled. Its read error (not-found included) is returned.
base::Error ensureConfig(const std::string& projectFolder);

// "plm_lineage_" + 32 lower-case hexadecimal digits of 16 secure random bytes (or, when that
// source fails, of the first 16 bytes of the SHA-256 of the current time).
std::string newProjectLineageID();
std::string NewProjectLineageID();

// Returns config.json's lineage id, creating one when empty. The caller opens the store first
// (Init, internal/store/init.h), as it does for SetProjectLineageID.
base::Result<std::string> EnsureProjectLineageID(const std::string& projectFolder);
// Sets config.json's lineage id to the trimmed id (nothing for a blank id or an equal one).
base::Error SetProjectLineageID(const std::string& projectFolder, const std::string& lineageID);

}  // namespace store
