// The /account routes: every reply is an account status with status 200, also when "ok" is
// false; the callback answers the browser with a page.
#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/avatar.h"
#include "cmd/tamsel/account/service_client.h"
#include "cmd/tamsel/account/sign_in.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "cmd/tamsel/helper/routes/account_routes.h"
#include "cmd/tamsel/web/user_agent.h"
#include "internal/base/json_reader.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

std::string trimmedQuery(const HelperRequest& request, std::string_view key) {
  return std::string(base::trimSpace(request.queryValue(key)));
}

void writePlainText(HelperReply& reply, int status, std::string_view text) {
  reply.setHeader("Content-Type", "text/plain; charset=utf-8");
  reply.setHeader("X-Content-Type-Options", "nosniff");
  reply.writeStatus(status);
  reply.write(std::string(text) + "\n");
}

constexpr size_t kAvatarLimit = 5242880;

// Pictures come from the internet: https only, for every redirect too.
const HttpClient& avatarHTTPClient() {
  static const HttpClient client({.timeout = std::chrono::seconds(15), .maxRedirects = 10, .httpsOnly = true});
  return client;
}

}  // namespace

void handleAccountAvatar(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  std::string url(base::trimSpace(currentAccountStatus(request.context).account.avatarUrl));
  if (url.empty()) return writePlainText(reply, 404, "404 page not found");
  auto parsed = parseURL(url);
  if (!parsed.ok() || !secureURL(*parsed)) return writePlainText(reply, 502, "invalid avatar URL");
  // No token or cookie goes with the download; the download holds no account lock.
  HttpRequestSpec download{"GET", url, {{"Accept", "image/png,image/jpeg,image/gif,*/*"}, {"User-Agent", helperUserAgent()}}};
  auto response = avatarHTTPClient().send(request.context, download, kAvatarLimit);
  if (!response.ok() || response->status < 200 || response->status > 299) {
    return writePlainText(reply, 502, "avatar unavailable");
  }
  if (!lowerASCII(base::trimSpace(response->header("Content-Type"))).starts_with("image/")) {
    return writePlainText(reply, 502, "avatar response was not an image");
  }
  if (response->body.size() > kAvatarLimit) return writePlainText(reply, 502, "avatar too large");
  auto png = normalizeAvatarPNG(response->body);
  if (!png.ok()) {
    return writePlainText(reply, 502, png.error().is(kAvatarTooLarge) ? "avatar too large" : "avatar response was not decodable");
  }
  reply.setHeader("Content-Type", "image/png");
  reply.setHeader("Cache-Control", "no-store");
  reply.setHeader("Content-Length", std::to_string(png->size()));
  reply.writeStatus(200);
  reply.write(*png);
}

void handleAccountStatus(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  writeHelperJSON(reply, 200, currentAccountStatus(request.context, true));
}

void handleAccountRefresh(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  writeHelperJSON(reply, 200, refreshAccountStatus(request.context));
}

void handleAccountSignOut(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  accountStatusResponse signedOut = signOutAccount(request.context);
  // A sign-in still waiting for its browser ends with the account it would have replaced.
  endAccountLoginPages();
  writeHelperJSON(reply, 200, signedOut);
}

namespace {

// The asking window's DAW ("daw" of the body, which may be empty or "{}"), named by the pages the
// browser comes back to; nothing when the body names none.
std::string askingDAW(const std::string& body) {
  auto parsed = base::json::parse(body);
  if (!parsed.ok() || !parsed->is_object() || !parsed->contains("daw") || !(*parsed)["daw"].is_string()) return {};
  return std::string((*parsed)["daw"]);
}

}  // namespace

void handleAccountLoginStart(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "POST")) return;
  accountLoginStart started = startAccountLogin(request.localAddress, askingDAW(request.body));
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

void handleAccountLoginCallback(HelperRequest& request, HelperReply& reply) {
  if (!requireMethod(reply, request, "GET")) return;
  accountCallbackPage page = finishAccountLogin(request.context, trimmedQuery(request, "state"),
                                                trimmedQuery(request, "code"), trimmedQuery(request, "error"));
  reply.setHeader("Content-Type", "text/html; charset=utf-8");
  reply.writeStatus(200);
  reply.write(accountCallbackHTML(page.title, page.message));
}

}  // namespace tamsel
