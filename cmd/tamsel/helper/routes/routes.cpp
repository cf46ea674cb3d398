/*
 * Turns a request into a reply by comparing its path with a constant table and calling the handler
 * in the matching row. Two checks of the query run before the lookup, so a request they refuse
 * reaches no handler and gets no 404. The router is wrapped twice before it is handed out: work
 * tracking goes directly around it, and the fault barrier goes around both. An exception from
 * either layer therefore ends as one log line and a 500 reply.
 */
#include "cmd/tamsel/helper/routes/routes.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "cmd/tamsel/helper/cloud/operations.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/helper/routes/account_routes.h"
#include "cmd/tamsel/helper/routes/create_idea_route.h"
#include "cmd/tamsel/helper/routes/detect_project_route.h"
#include "cmd/tamsel/helper/routes/helper_work.h"
#include "cmd/tamsel/helper/routes/idea_routes.h"
#include "cmd/tamsel/helper/routes/open_project_route.h"
#include "cmd/tamsel/helper/routes/restore_routes.h"
#include "cmd/tamsel/helper/routes/snapshot_routes.h"
#include "cmd/tamsel/helper/routes/update_routes.h"

namespace tamsel {

namespace {

struct helperRoute {
  std::string_view path;
  std::string_view method;
  HelperRouteFunc handler;
};

// The 30 routes, in the order of the API's documentation.
constexpr helperRoute kRoutes[] = {
    {"/health", "GET", handleHealth},
    {"/helper/shutdown", "POST", handleHelperShutdown},
    {"/detect-project", "GET", handleDetectProject},
    {"/checkpoint", "POST", handleCheckpoint},
    {"/status", "GET", handleStatus},
    {"/history", "GET", handleHistory},
    {"/ideas", "GET", handleIdeas},
    {"/ideas/create", "POST", handleCreateIdea},
    {"/ideas/switch", "POST", handleSwitchIdea},
    {"/ableton/open-project", "POST", handleOpenAbletonProject},
    {"/restore", "POST", handleRestore},
    {"/account/status", "GET", handleAccountStatus},
    {"/account/login/start", "POST", handleAccountLoginStart},
    {"/account/login/poll", "GET", handleAccountLoginPoll},
    {"/account/login/callback", "GET", handleAccountLoginCallback},
    {"/account/refresh", "POST", handleAccountRefresh},
    {"/account/signout", "POST", handleAccountSignOut},
    {"/account/avatar", "GET", handleAccountAvatar},
    {"/updates/status", "GET", handleUpdateStatus},
    {"/updates/install", "POST", handleUpdateInstall},
    {"/cloud/status", "GET", handleCloudStatus},
    {"/cloud/projects", "GET", handleCloudProjects},
    {"/cloud/projects/create", "POST", handleCloudCreateProject},
    {"/cloud/projects/link", "POST", handleCloudLinkProject},
    {"/cloud/projects/open", "POST", handleCloudOpenProject},
    {"/cloud/projects/claim-pending", "POST", handleCloudClaimPendingProject},
    {"/cloud/sync", "POST", handleCloudSync},
    {"/cloud/sync/cancel", "POST", handleCloudSyncCancel},
    {"/cloud/pull", "POST", handleCloudPull},
    {"/cloud/publish-alternate", "POST", handleCloudPublishAlternate},
};

}  // namespace

HelperHandler newHelperMux() {
  HelperHandler router = [](HelperRequest& request, HelperReply& reply) {
    // Checked before the path, so a query refused here is answered the same way on known and
    // unknown paths.
    if (auto field = nulQueryField(request)) {
      writeNulFieldError(reply, *field);
      return;
    }
    if (auto refusal = pathQueryFieldRefusal(request)) {
      writeHelperError(reply, 400, *refusal);
      return;
    }
    for (const helperRoute& route : kRoutes) {
      // The whole string has to match: /ideas does not catch /ideas/create, and a trailing slash
      // would miss. The method is not compared here, so a known path asked with the wrong method
      // gets its handler's refusal, not a 404.
      if (route.path == request.path) {
        route.handler(request, reply);
        return;
      }
    }
    // Together the two headers keep a browser from treating the body as anything but plain text.
    reply.setHeader("Content-Type", "text/plain; charset=utf-8");
    reply.setHeader("X-Content-Type-Options", "nosniff");
    reply.writeStatus(404);
    reply.write("404 page not found\n");
  };
  return recoverHelperPanics(trackHelperWork(std::move(router)));
}

HelperHandler recoverHelperPanics(HelperHandler next) {
  return [next = std::move(next)](HelperRequest& request, HelperReply& reply) {
    std::string fault;
    try {
      next(request, reply);
      return;
    } catch (const std::bad_alloc&) {
      // bad_alloc derives from std::exception, so its catch has to stand first to get its own
      // text.
      fault = "out of memory";
    } catch (const std::exception& e) {
      // Copied into the string because the exception, and the text what() points to, may be gone
      // once the catch block ends.
      fault = e.what();
    } catch (...) {
      fault = "unknown exception";
    }
    // Standard error is the helper log. Plain stdio: this path must work with little memory.
    std::fprintf(stderr, "Pelmo helper panic handling %s %s: %s\n", request.method.c_str(), request.path.c_str(),
                 fault.c_str());
    std::fflush(stderr);
    // Nothing has been sent yet, so a half-written reply is dropped rather than sent broken.
    reply.reset();
    // The client gets this fixed text; the exception's own words go to the log alone.
    writeHelperError(reply, 500, "helper request failed");
  };
}

}  // namespace tamsel
