// The helper's POST /ableton/open-project: prepares a project folder (its idea, the plug-in
// state in its sets, the handoff file) and opens its document in the DAW a moment after the reply.
// A folder or document of FL Studio is handled the same way.
#pragma once

#include <string>

#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace tamsel {

struct openAbletonProjectRequest {
  std::string currentProjectRoot;  // the folder being left; copied into the handoff unchanged
  std::string targetProjectRoot;
  std::string targetSetPath;  // empty: the folder's default document
  std::string idea;           // empty: the folder keeps its idea
  std::string pluginInstance;  // the asking plug-in instance; copied into the handoff
};
base::Error readJSON(const base::json::Value& v, openAbletonProjectRequest& out);

struct openAbletonProjectResponse {
  bool ok = true;
  std::string targetProjectRoot;
  std::string targetSetPath;
  std::string message = "Opening project";
};
void writeJSON(base::json::Writer& w, const openAbletonProjectResponse& v);

// Refuses the root, the home folder and a folder that is not a project: one without a DAW
// document, unless storeSuffices and the folder holds a store already (its checkpoints make it one).
base::Error requireProjectFolder(const std::string& target, bool storeSuffices = false);
// Refuses a folder no project is written into: the top of the disk, the operating system's own
// folders and anything in them, a folder inside a store and (unless homeAllowed) the home folder
// itself (store::refuseNonProjectFolder). The folder need not exist yet. Checks the pull's
// destination and the open's parent folder as well.
base::Error refuseSystemFolder(const std::string& folder, bool homeAllowed);

}  // namespace tamsel
