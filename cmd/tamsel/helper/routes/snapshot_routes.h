// The records of the health and snapshot routes (GET /health, POST /checkpoint, GET /status,
// GET /history). Keys are written in field order; "left out when empty" fields are noted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tamsel/helper/http/exchange.h"
#include "cmd/tamsel/web/user_agent.h"
#include "internal/ableton/semantic_change.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"

namespace tamsel {

// The program's version and the version of the helper API the plug-in checks.
inline constexpr std::string_view helperVersion = kHelperVersion;
inline constexpr std::string_view helperAPIVersion = "0.21.0-beta.1";

struct healthResponse {
  bool ok = true;
  std::string version;
  std::string helperApiVersion;
};

struct checkpointRequest {
  std::string projectRoot;
  std::string message;
};

struct checkpointResponse {
  std::string id;
  std::string shortId;
  std::string message;            // left out when empty
  std::string sourceDaw;          // left out when empty
  int64_t files = 0;
  int64_t projectDocuments = 0;   // left out when empty
  int64_t nativePluginCount = 0;  // left out when empty
  int64_t abletonSets = 0;
  std::vector<std::string> summary;                              // left out when empty
  std::vector<ableton::SemanticChange> semanticChangeDetails;    // left out when empty
  // What the save left out and why (a project inside the project, a file name that is not
  // UTF-8 ...), as status tells it; left out when empty.
  std::vector<std::string> notices;
};

struct helperFileChange {
  std::string path;
  std::string change;
  std::string oldBlob;  // left out when empty, as are the sizes
  std::string newBlob;
  int64_t oldSize = 0;
  int64_t newSize = 0;
};

// Every key is left out when empty.
struct statusResponse {
  std::string latestId;
  std::string shortLatestId;
  std::string sourceDaw;
  std::vector<helperFileChange> fileChanges;
  std::vector<std::string> semanticChanges;
  std::vector<ableton::SemanticChange> semanticChangeDetails;
  std::vector<std::string> parseErrors;
  std::vector<std::string> notices;
};

struct historyCheckpoint {
  std::string id;
  std::string shortId;
  std::string message;  // left out when empty
  std::string createdAt;
  int64_t files = 0;
  // Filled only when the request asks for changes; left out when empty.
  std::vector<helperFileChange> fileChanges;
  std::vector<std::string> semanticChanges;
  std::vector<ableton::SemanticChange> semanticChangeDetails;
  std::vector<std::string> parseErrors;
};

struct historyResponse {
  std::vector<historyCheckpoint> checkpoints;  // always written, [] when empty
};

void writeJSON(base::json::Writer& w, const healthResponse& v);
void writeJSON(base::json::Writer& w, const checkpointResponse& v);
void writeJSON(base::json::Writer& w, const helperFileChange& v);
void writeJSON(base::json::Writer& w, const statusResponse& v);
void writeJSON(base::json::Writer& w, const historyCheckpoint& v);
void writeJSON(base::json::Writer& w, const historyResponse& v);
base::Error readJSON(const base::json::Value& v, checkpointRequest& out);

// GET /health, POST /checkpoint, GET /status and GET /history.
void handleHealth(HelperRequest& request, HelperReply& reply);
void handleCheckpoint(HelperRequest& request, HelperReply& reply);
void handleStatus(HelperRequest& request, HelperReply& reply);
void handleHistory(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
