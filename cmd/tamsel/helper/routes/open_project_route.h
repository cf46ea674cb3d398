// The helper's POST /ableton/open-project: prepares a project folder (its idea, the plug-in
// state in its sets, the handoff file) and opens its document in the DAW a moment after the reply.
// A folder or document of FL Studio is handled the same way.
#pragma once

#include <string>

#include "cmd/tamsel/helper/http/exchange.h"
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

void handleOpenAbletonProject(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
