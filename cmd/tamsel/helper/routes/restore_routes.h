// The helper's restore route: POST /restore restores a checkpoint into a new folder.
#pragma once

#include <string>

#include "cmd/tamsel/helper/http/exchange.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace tamsel {

struct restoreRequest {
  std::string projectRoot;
  std::string checkpointId;
  std::string destination;
};
base::Error readJSON(const base::json::Value& v, restoreRequest& out);

struct restoreResponse {
  bool ok = true;
  std::string id;
  std::string shortId;
};
void writeJSON(base::json::Writer& w, const restoreResponse& v);

void handleRestore(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
