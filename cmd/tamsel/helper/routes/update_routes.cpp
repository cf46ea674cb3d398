// The update routes: every reply is an update status with status 200, also when "ok" is false;
// only an install request without the plug-in's header is answered 403.
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/helper/routes/update_routes.h"
#include "cmd/tamsel/update/plugin_update.h"
#include "cmd/tamsel/update/system_installer.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

// The header the plug-in sends with an install request, so that no other page or program on
// this machine starts an install through the helper by accident.
constexpr std::string_view kPluginHeader = "X-Pelmo-Plugin";
constexpr std::string_view kPluginHeaderValue = "rytysa-mqrfsbj";

struct updateInstallRequest {
  std::string installedVersion;
};

base::Error readJSON(const base::json::Value& v, updateInstallRequest& out) {
  base::json::ObjectReader r(v, "updateInstallRequest");
  r.field("installedVersion", out.installedVersion);
  return r.error();
}

bool blank(std::string_view body) { return base::trimSpace(body).empty(); }

}  // namespace

void handleUpdateStatus(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  std::string installed = installedVersionOrHelper(request.queryValue("installedVersion"));
  auto status = pluginUpdateStatus(request.context, installed, updateInstaller());
  if (status.ok()) return writeHelperJSON(reply, 200, *status);
  // The cause stays here: the plug-in only needs to know the check failed.
  updateStatusResponse failed = updateCheckFailedReply();
  failed.installedVersion = installed;
  failed.downloadUrl = releaseDownloadURL();
  writeHelperJSON(reply, 200, failed);
}

void handleUpdateInstall(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  if (request.header(kPluginHeader) != std::optional<std::string>(kPluginHeaderValue)) {
    return writeHelperJSON(reply, 403, updateInstallNotAuthorisedReply());
  }
  updateInstallRequest body;
  if (!blank(request.body) && !decodeHelperRequest(reply, request, body)) {
    reply.reset();  // the decoding failure is answered as an update reply
    return writeHelperJSON(reply, 200, updateInstallCouldNotStartReply());
  }
  std::string installed = installedVersionOrHelper(body.installedVersion);
  auto result = pluginInstallUpdate(request.context, installed, updateInstaller());
  if (result.ok()) return writeHelperJSON(reply, 200, *result);
  updateStatusResponse failed = updateInstallFailedReply(result.error().message());
  failed.installedVersion = installed;
  failed.downloadUrl = releaseDownloadURL();
  writeHelperJSON(reply, 200, failed);
}

}  // namespace tamsel
