// GET /detect-project: with "root" values, the best project folder in or below them; without,
// the folder a fresh open-project handoff names.
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/helper/routes/detect_project_route.h"
#include "cmd/tamsel/project/detection.h"
#include "cmd/tamsel/project/handoff.h"

namespace tamsel {

namespace {

struct detectProjectResponse {
  bool ok = true;
  std::string projectRoot;
  std::string name;
  std::string daw;
  std::string source;
  double confidence = 0;
};

// Keys come out in the order of these calls. The route's test compares the whole reply body as
// text, so moving a call changes what it expects.
void writeJSON(base::json::Writer& w, const detectProjectResponse& v) {
  w.beginObject();
  base::json::field(w, "ok", v.ok);
  base::json::fieldIfSet(w, "projectRoot", v.projectRoot);
  base::json::fieldIfSet(w, "name", v.name);
  base::json::fieldIfSet(w, "daw", v.daw);
  base::json::fieldIfSet(w, "source", v.source);
  base::json::fieldIfSet(w, "confidence", v.confidence);
  w.endObject();
}

}  // namespace

void handleDetectProject(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  std::vector<std::string> roots;
  // The query is walked pair by pair because "root" may be repeated. An empty value counts too:
  // "?root=" yields one root, so the search runs and the handoff is not consulted.
  for (const auto& [key, value] : request.query) {
    if (key == "root") roots.push_back(value);
  }
  detectedProject found;
  bool ok = roots.empty() ? detectAbletonProjectHandoff(found) : detectAbletonProject(roots, found);
  if (!ok) {
    // The roots go into the error because the wording depends on them: without any, the caller is
    // asked to choose a folder; with some, it is told that none was found.
    writeHelperError(reply, 404, noDetectedProjectError(roots));
    return;
  }
  writeHelperJSON(reply, 200,
                  detectProjectResponse{true, found.ProjectRoot, found.Name, found.DAW, found.Source, found.Confidence});
}

}  // namespace tamsel
