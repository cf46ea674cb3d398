// The workspace record: which idea a project folder shows (<folder>/.tamsel/workspace.json).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/ideas/ideas.h"

namespace store {

struct workspaceConfig {
  std::string Current;  // "current", always written
};
void writeJSON(base::json::Writer& w, const workspaceConfig& v);
base::Error readJSON(const base::json::Value& v, workspaceConfig& out);

// <folder>/.tamsel/workspace.json (always the folder's own store, also for a linked folder).
std::string workspaceConfigPath(const std::string& folder);
// Reads the record; a missing file is the not-found kind.
base::Result<workspaceConfig> loadWorkspaceConfig(const std::string& folder);
// Creates the folder's ".tamsel" when missing and writes {"current": id}.
base::Error writeWorkspaceCurrent(const std::string& folder, const std::string& ideaID);
// Creates or repairs the record so that it names a known idea of ideas.json.
base::Error ensureWorkspaceConfig(const std::string& folder);

// The idea the folder shows, given the ideas record and the recorded id; found false when the
// rule yields nothing. Refuses a copy of another idea's folder; adopts a moved idea folder.
struct WorkspaceCurrent {
  std::string id;
  bool found = false;
};
base::Result<WorkspaceCurrent> workspaceCurrentForRoot(const std::string& folder, const ideaConfig& config,
                                                       const std::string& recordedCurrent);

// In a loaded ideas record: the idea gets this folder as its "projectRoot", so that the folder
// shows it whatever other idea the folder belongs to; every other idea recorded for this same
// folder (same real path) loses it, main too unless keepMain (the ideas record names the main
// project's folder again whenever it is opened). True when something changed.
bool claimIdeaProjectRoot(ideaConfig& config, const std::string& folder, const std::string& ideaID, bool keepMain);
// In the ideas file, under its lock: the idea gets this folder as its "projectRoot"; every other
// idea recorded for this same folder (same real path) loses it. Ideas of other folders keep
// theirs. The file is written in any case.
base::Error setIdeaProjectRoot(const std::string& folder, const std::string& ideaID);

// Both paths made absolute and cleaned, compared byte for byte (no case folding, no links).
bool samePath(const std::string& a, const std::string& b);
// File-name form of a ref or idea name: ASCII letters, digits, "-" and "_", other runs as one space.
std::string safePathName(std::string_view text);
// True for ".tamsel" and "pelmo" in any letter case: items that are never moved or copied over.
bool isStoreItemName(std::string_view name);

// True when the folder's own store exists; a failure other than absence is returned.
base::Result<bool> hasStoreFolder(const std::string& folder);
// The idea a project folder shows: "main" without a store; else the workspace record's idea
// when valid for the folder, the idea that owns the folder, ideas.json's "current", or "main".
// The result always passes validIdeaID.
base::Result<std::string> currentIdeaID(const std::string& projectFolder);

}  // namespace store
