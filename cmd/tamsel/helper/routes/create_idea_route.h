// The helper's POST /ideas/create: a new alternate idea with a project folder of its own.
#pragma once

#include <string>

#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/json_reader.h"

namespace tamsel {

struct createIdeaRequest {
  std::string projectRoot;
  std::string name;
  std::string fromCheckpointId;  // empty: the current idea's latest checkpoint
  std::string destination;       // empty: the default folder beside the main project
};
base::Error readJSON(const base::json::Value& v, createIdeaRequest& out);

void handleCreateIdea(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
