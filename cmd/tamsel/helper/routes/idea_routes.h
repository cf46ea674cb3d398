// The records of the idea routes that list and switch ideas (GET /ideas, POST /ideas/switch).
// Keys are written in field order.
#pragma once

#include <string>
#include <vector>

#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/store/ideas/ideas.h"

namespace tamsel {

struct ideasResponse {
  std::string projectRoot;  // left out when empty: the folder the list was made for
  std::vector<store::Idea> ideas;
};
void writeJSON(base::json::Writer& w, const ideasResponse& v);

struct switchIdeaRequest {
  std::string projectRoot;
  std::string idea;  // the name or id of the idea to make current
};
base::Error readJSON(const base::json::Value& v, switchIdeaRequest& out);

struct ideaResponse {
  store::Idea idea;
};
void writeJSON(base::json::Writer& w, const ideaResponse& v);

// GET /ideas and POST /ideas/switch.
void handleIdeas(HelperRequest& request, HelperReply& reply);
void handleSwitchIdea(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
