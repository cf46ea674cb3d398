#include "cmd/tamsel/helper/routes/restore_routes.h"

#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/helper/routes/short_id.h"
#include "internal/store/init.h"
#include "internal/store/project_folder.h"
#include "internal/store/restore/new_folder.h"

namespace tamsel {

base::Error readJSON(const base::json::Value& v, restoreRequest& out) {
  base::json::ObjectReader r(v, "restoreRequest");
  r.field("projectRoot", out.projectRoot);
  r.field("checkpointId", out.checkpointId);
  r.field("destination", out.destination);
  return r.error();
}

void writeJSON(base::json::Writer& w, const restoreResponse& v) {
  w.beginObject();
  base::json::field(w, "ok", v.ok);
  base::json::field(w, "id", v.id);
  base::json::field(w, "shortId", v.shortId);
  w.endObject();
}

void handleRestore(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  restoreRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  if (body.projectRoot.empty()) return writeHelperError(reply, 400, "projectRoot is required");
  if (body.checkpointId.empty()) return writeHelperError(reply, 400, "checkpointId is required");
  if (body.destination.empty()) return writeHelperError(reply, 400, "destination is required");
  // The new folder becomes a project: never one in a system folder, a shared one or a store.
  if (base::Error err = store::refuseNonProjectFolder(body.destination)) return writeHelperError(reply, 400, err);
  // The request's context ends when the plug-in gives up; the restore consults it only while
  // fetching missing objects, before anything is written.
  // Checked before anything is made: a folder without a history gets no store from a failed restore.
  base::Result<std::string> root = store::ProjectFolderFor(body.projectRoot, store::ProjectFolderUse::openHere);
  if (!root.ok()) return writeHelperError(reply, 400, root.error());
  if (base::Error err = store::Init(*root)) return writeHelperError(reply, 400, err);
  auto restored = store::RestoreContext(request.context, *root, body.checkpointId, body.destination);
  if (!restored.ok()) return writeHelperError(reply, 400, restored.error());
  restoreResponse out;
  out.id = restored->ID;
  out.shortId = shortID(restored->ID);
  writeHelperJSON(reply, 200, out);
}

}  // namespace tamsel
