#include "cmd/tamsel/helper/routes/open_project_route.h"

#include "cmd/tamsel/helper/cloud/shared/local_index.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/project/detection.h"
#include "cmd/tamsel/project/folder_checks.h"
#include "cmd/tamsel/project/handoff.h"
#include "cmd/tamsel/project/open_document.h"
#include "internal/base/clock.h"
#include "internal/base/path_text.h"
#include "internal/base/support_paths.h"
#include "internal/store/project_folder.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/fs/durable.h"
#include "internal/store/ideas/ideas.h"
#include "internal/store/ideas/linked_repository.h"
#include "internal/store/init.h"
#include "internal/store/objects/objects.h"
#include "internal/store/scan/sample_policy.h"
#include "internal/store/records/current_idea.h"
#include "internal/store/restore/checkout_workspace.h"

namespace tamsel {

base::Error readJSON(const base::json::Value& v, openAbletonProjectRequest& out) {
  base::json::ObjectReader r(v, "openAbletonProjectRequest");
  r.field("currentProjectRoot", out.currentProjectRoot).field("targetProjectRoot", out.targetProjectRoot);
  r.field("targetSetPath", out.targetSetPath).field("idea", out.idea).field("pluginInstance", out.pluginInstance);
  return r.error();
}

void writeJSON(base::json::Writer& w, const openAbletonProjectResponse& v) {
  w.beginObject();
  base::json::field(w, "ok", v.ok);
  base::json::field(w, "targetProjectRoot", v.targetProjectRoot);
  base::json::field(w, "targetSetPath", v.targetSetPath);
  base::json::field(w, "message", v.message);
  w.endObject();
}

namespace {

// The document to open must lie in the target folder, also once symbolic links are resolved:
// the system opener hands it to whatever application claims it, so a path elsewhere (or a link
// leading out of the project) would let a request open any file of the user's. Gives the
// resolved path, which is what the opener gets: it names no link that could be swapped later.
base::Result<std::string> resolveDocumentInTarget(const std::string& target, const std::string& document) {
  const std::string realTarget = resolvedPath(target);
  const std::string realDocument = resolvedPath(document);
  const auto info = store::statPath(realDocument);
  bool inside = !realTarget.empty() && !realDocument.empty() && store::pathWithin(target, document) &&
                document != target && store::pathWithin(realTarget, realDocument) && realDocument != realTarget &&
                info.ok() && info->isRegular() &&
                isSupportedOpenProjectDocument(realDocument);
  if (inside) return realDocument;
  return base::Error::New(document + " is not a project document inside " + target);
}

// The absolute document to open: the requested one after its checks, else the folder's default.
base::Result<std::string> documentToOpen(const std::string& target, const std::string& requested) {
  std::string document;
  if (requested.empty()) {
    auto found = defaultProjectDocumentPathForDAW(target, detectedProjectDAW(target));
    if (!found.ok()) return found.error();
    document = *found;
  } else {
    auto absolute = base::absPath(requested);
    if (!absolute.ok()) return absolute.error();
    auto st = store::statPath(*absolute);
    if (!st.ok()) return st.error();
    if (!isSupportedOpenProjectDocument(*absolute)) {
      return base::Error::New(*absolute + " is not a supported DAW project document");
    }
    document = *absolute;
  }
  if (auto resolved = resolveDocumentInTarget(target, document); !resolved.ok()) return resolved.error();
  return document;
}

}  // namespace

void handleOpenAbletonProject(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  openAbletonProjectRequest body;
  if (!decodeHelperRequest(reply, request, body)) return;
  if (body.targetProjectRoot.empty()) return writeHelperError(reply, 400, "targetProjectRoot is required");

  auto target = base::absPath(body.targetProjectRoot);
  if (!target.ok()) return writeHelperError(reply, 400, target.error());
  auto st = store::statPath(*target);
  if (!st.ok()) return writeHelperError(reply, 400, st.error());
  if (!st->isDir()) return writeHelperError(reply, 400, *target + " is not a directory");
  if (base::Error err = requireProjectFolder(*target)) return writeHelperError(reply, 400, err);
  auto document = documentToOpen(*target, body.targetSetPath);
  if (!document.ok()) return writeHelperError(reply, 400, document.error());

  // From here files change; a later failure does not undo what went before.
  if (!body.idea.empty()) {
    if (base::Error err = store::Init(*target)) return writeHelperError(reply, 400, err);
    auto idea = store::SwitchIdea(*target, body.idea);
    if (!idea.ok()) return writeHelperError(reply, 400, idea.error());
  }
  if (base::Error err = store::pointSetsAtOpenedFolder(*target)) {
    return writeHelperError(reply, 400, base::Error::WithPrefix("update Pelmo state in project document: ", err));
  }
  // A linked folder opened here is where its cloud project lives on this computer.
  if (auto link = store::LoadCloudRemote(*target); link.ok()) (void)rememberCloudLocalProject(*target, *link);
  const base::TimePoint now = base::systemClock().now();
  abletonProjectHandoff handoff{body.currentProjectRoot,         *target, *document, body.idea,
                                base::formatRFC3339Nano(now),    body.pluginInstance,
                                base::formatRFC3339Nano(now + kUnconfirmedHandoffLifetime)};
  if (base::Error err = writeAbletonProjectHandoff(handoff)) {
    return writeHelperError(reply, 400, base::Error::WithPrefix("prepare project handoff: ", err));
  }
  // The helper, not the window that asked, ends an open nothing confirmed: that window may close
  // before this answer reaches it, and the host unloads the plug-in to open the other set.
  withdrawAbletonProjectHandoffAtDeadline(handoff);
  // Checked again when the document is opened: a link put in its place meanwhile is refused.
  startOpeningAbletonProject(
      *document, [handoff](const base::Error&) { withdrawAbletonProjectHandoff(handoff); },
      [target = *target](const std::string& document) { return resolveDocumentInTarget(target, document); });
  writeHelperJSON(reply, 202, openAbletonProjectResponse{true, *target, *document});
}

}  // namespace tamsel
