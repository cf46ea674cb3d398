/*
 * Lists a project's ideas and switches the current one, on top of the store. Both handlers go
 * through the same stages: check the request, settle the project folder, prepare its store, do the
 * work and write the record; the first failure answers and ends the request. They differ in what
 * they may touch: listing follows a fresh handoff and creates no store, while switching takes the
 * folder the request names and sets up its store.
 */
#include "cmd/tamsel/helper/routes/idea_routes.h"

#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/project/folder_checks.h"
#include "cmd/tamsel/project/handoff.h"
#include "internal/base/path_text.h"
#include "internal/store/init.h"
#include "internal/store/project_folder.h"
#include "internal/store/records/current_idea.h"

namespace tamsel {

void writeJSON(base::json::Writer& w, const ideasResponse& v) {
  w.beginObject();
  base::json::fieldIfSet(w, "projectRoot", v.projectRoot);
  base::json::field(w, "ideas", v.ideas);
  w.endObject();
}

base::Error readJSON(const base::json::Value& v, switchIdeaRequest& out) {
  base::json::ObjectReader r(v, "switchIdeaRequest");
  r.field("projectRoot", out.projectRoot);
  r.field("idea", out.idea);
  return r.error();
}

void writeJSON(base::json::Writer& w, const ideaResponse& v) {
  w.beginObject();
  base::json::field(w, "idea", v.idea);
  w.endObject();
}

void handleIdeas(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  const std::string asked = request.queryValue("projectRoot");
  if (base::Error err = requireProjectRoot(asked)) return writeHelperError(reply, 400, err);
  // While a project is being opened, the plug-in may still ask for the folder it left. The handoff
  // maps that folder to the new one, so the list is made for the target.
  base::Result<std::string> root = windowProjectFolder(resolveProjectRootForIdeas(asked));
  if (!root.ok()) return writeHelperError(reply, 400, root.error());
  if (base::Error err = store::InitIfPresent(*root)) return writeHelperError(reply, 400, err);
  auto ideas = store::ListIdeas(*root);
  if (!ideas.ok()) return writeHelperError(reply, 400, ideas.error());
  // The reply carries the settled folder, which can differ from the one asked for.
  writeHelperJSON(reply, 200, ideasResponse{*root, std::move(*ideas)});
}

void handleSwitchIdea(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  switchIdeaRequest body;
  // On failure the decoder has already written the reply, so nothing more is sent here.
  if (!decodeHelperRequest(reply, request, body)) return;
  if (base::Error err = requireProjectRoot(body.projectRoot)) return writeHelperError(reply, 400, err);
  // Checked before the folder is settled and its store set up, so an incomplete request leaves the
  // disk as it was.
  if (body.idea.empty()) return writeHelperError(reply, 400, "idea is required");
  base::Result<std::string> root = store::ProjectFolderFor(body.projectRoot, store::ProjectFolderUse::openHere);
  if (!root.ok()) return writeHelperError(reply, 400, root.error());
  if (base::Error err = store::Init(*root)) return writeHelperError(reply, 400, err);
  auto idea = store::SwitchIdea(*root, body.idea);
  if (!idea.ok()) return writeHelperError(reply, 400, idea.error());
  writeHelperJSON(reply, 200, ideaResponse{std::move(*idea)});
}

}  // namespace tamsel
