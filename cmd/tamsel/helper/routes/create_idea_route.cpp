/*
 * Answers a POST that creates an idea workspace in a project folder. The body is decoded and
 * checked, the folder is resolved and initialised, and only then is the workspace created. The
 * first step to fail writes the reply and ends the request.
 */
#include "cmd/tamsel/helper/routes/create_idea_route.h"

#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/store/init.h"
#include "internal/store/project_folder.h"
#include "internal/store/restore/idea_workspaces.h"

namespace tamsel {

// Fields are read without a check after each one; the reader's error is returned once at the end.
base::Error readJSON(const base::json::Value& v, createIdeaRequest& out) {
  base::json::ObjectReader r(v, "createIdeaRequest");
  r.field("projectRoot", out.projectRoot);
  r.field("name", out.name);
  r.field("fromCheckpointId", out.fromCheckpointId);
  r.field("destination", out.destination);
  return r.error();
}

void handleCreateIdea(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  createIdeaRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  if (body.projectRoot.empty()) return writeHelperError(reply, 400, "projectRoot is required");
  if (body.name.empty()) return writeHelperError(reply, 400, "name is required");
  // The name goes on as given; the store cleans and checks it.
  base::Result<std::string> root = store::ProjectFolderFor(body.projectRoot, store::ProjectFolderUse::openHere);
  if (!root.ok()) return writeHelperError(reply, 400, root.error());
  // Comes before the workspace is created, so a request refused at the next step can still leave
  // the folder initialised.
  if (base::Error err = store::Init(*root)) return writeHelperError(reply, 400, err);
  auto created = store::createIdeaWorkspaceContext(request.context, *root, body.name,
                                                   body.fromCheckpointId, body.destination);
  if (!created.ok()) return writeHelperError(reply, 400, created.error());
  writeHelperJSON(reply, 200, *created);
}

}  // namespace tamsel
