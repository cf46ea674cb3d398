// The /account routes: every reply is an account status with status 200, also when "ok" is
// false; the callback answers the browser with a page.
#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/account/sign_in.h"
#include "cmd/tamsel/helper/reply_helpers.h"
#include "cmd/tamsel/helper/routes.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

// A value of nothing but whitespace comes out empty, so the poll's test for a missing state
// catches it too.
std::string trimmedQuery(const HelperRequest& request, std::string_view key) {
  return std::string(base::trimSpace(request.queryValue(key)));
}

}  // namespace

void handleAccountStatus(HelperRequest& request, HelperReply& reply) {
  // On a wrong method the handler adds nothing of its own: requireMethod is handed the reply for
  // that case.
  if (!requireMethod(reply, request, "GET")) return;
  writeHelperJSON(reply, 200, currentAccountStatus(request.context));
}

void handleAccountRefresh(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  writeHelperJSON(reply, 200, refreshAccountStatus(request.context));
}

// Takes only POST, so following a plain link, which sends GET, does not sign the account out.
void handleAccountSignOut(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  writeHelperJSON(reply, 200, signOutAccount(request.context));
}

void handleAccountLoginStart(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  accountLoginStart started = startAccountLogin(request.localAddress);
  // A failed start leaves the usual 200 pattern: its error text goes out with status 500, and
  // started.reply is sent only when ok is set.
  if (!started.ok) {
    writeHelperError(reply, 500, started.error);
    return;
  }
  writeHelperJSON(reply, 200, started.reply);
}

void handleAccountLoginPoll(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  std::string state = trimmedQuery(request, "state");
  if (state.empty()) {
    writeHelperError(reply, 400, "state is required");
    return;
  }
  writeHelperJSON(reply, 200, pollAccountLogin(request.context, state));
}

// Judges none of the three values itself: finishAccountLogin gets them trimmed and returns the
// title and message to show, so a sign-in that ended in an error also reaches the browser as a
// page with status 200.
void handleAccountLoginCallback(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  accountCallbackPage page = finishAccountLogin(request.context, trimmedQuery(request, "state"),
                                                trimmedQuery(request, "code"), trimmedQuery(request, "error"));
  // Header and status come before the body, the order in which an HTTP response is sent.
  reply.setHeader("Content-Type", "text/html; charset=utf-8");
  reply.writeStatus(200);
  reply.write(accountCallbackHTML(page.title, page.message));
}

}  // namespace tamsel
