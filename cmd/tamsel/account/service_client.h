// The helper's conversation with the web service about accounts: the service origin, the one
// JSON request routine under "/api/plugin/", the token, status and sign-out endpoints, the
// browser sign-in page URL with its PKCE challenge, and the page the browser sees at the end.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/tamsel/account/account_records.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/base/error.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel {

// A reply of the service outside 200 to 299; the call's result carries its details.
inline constexpr base::ErrorKind kAccountHTTPError{"account http error"};
// A reply of the service that could not be read (not JSON, not the expected record, too large).
inline constexpr base::ErrorKind kServiceReplyUnreadable{"service reply unreadable"};
// Under a kAccountHTTPError whose text is only the reply's status line ("500 Internal Server
// Error"): the service (or a gateway before it) said nothing a producer can read.
inline constexpr base::ErrorKind kServiceStatusLineOnly{"service reply without a sentence"};
// The service refused a token request (as opposed to being unreachable): two kinds for the
// state the refusal leaves the account in.
inline constexpr base::ErrorKind kTokenRejectedRevoked{"revoked"};
inline constexpr base::ErrorKind kTokenRejectedExpired{"auth_expired"};

// "revoked" or "auth_expired" for a refusal of a token request anywhere in the chain, else "".
std::string tokenRejectionState(const base::Error& err);

// PELMO_APP_URL trimmed, or the built-in origin when that is blank; read on every call.
std::string pelmoAppURL();
// pelmoAppURL without trailing "/".
std::string pelmoAppOrigin();
// The origin's URL with path (origin path without trailing "/") + path, its query kept.
base::Result<std::string> accountEndpoint(std::string_view path);

// The outcome of one JSON request: the error, and for kAccountHTTPError the service's details.
struct accountCall {
  base::Error error;
  int statusCode = 0;
  std::string errorCode;
  std::string requestID;
};

// The shared client of the account endpoints and avatars: redirects (at most 10), 15 s overall.
const HttpClient& accountHTTPClient();
// Makes accountHTTPClient the given client while the object lives (a shorter time limit, say).
class ScopedAccountHTTPClientForTests {
 public:
  explicit ScopedAccountHTTPClientForTests(const HttpClient& client);
  ~ScopedAccountHTTPClientForTests();
  ScopedAccountHTTPClientForTests(const ScopedAccountHTTPClientForTests&) = delete;
  ScopedAccountHTTPClientForTests& operator=(const ScopedAccountHTTPClientForTests&) = delete;

 private:
  const HttpClient* previous_;
};

// One JSON request to the account endpoints. body: compact JSON or none. On 2xx a non-empty body
// is read into reply; on another status it is read into reply too (errors ignored) so the caller
// sees the service's "state", and the call fails with kAccountHTTPError. A reply of more than
// 256 KiB is refused (kServiceReplyUnreadable) after reading no more than that.
accountCall doJSONRaw(const store::Context& context, const HttpClient& client, std::string_view method,
                      std::string_view path, std::string_view bearer, const std::optional<std::string>& body,
                      base::json::Value* reply);
// The outcome of a reply already received (any client): the same rules as doJSONRaw, with at
// most 64 MiB of body; a body past one of the list limits is refused while it is read.
accountCall readServiceReply(std::string_view path, int status, const std::string& statusText,
                             const std::string& body, base::json::Value* reply,
                             const std::vector<base::json::ListLimit>& limits = {});
// What a refusal (a status outside 2xx) says of itself: its "message", "error", "errorCode" and
// "requestId" texts.
struct serviceRefusalWords {
  std::string message;
  std::string error;
  std::string errorCode;
  std::string requestID;
};
// The outcome of a refusal: kAccountHTTPError with its message (else its error, else the status
// line), cut to a sentence or two, and its status, code (else its error) and request.
accountCall serviceRefusal(int status, const std::string& statusText, const serviceRefusalWords& words);
template <class Reply>
accountCall doJSON(const store::Context& context, const HttpClient& client, std::string_view method,
                   std::string_view path, std::string_view bearer, const std::optional<std::string>& body,
                   Reply* reply);

// The reply of POST /api/plugin/token (read only).
struct accountTokenResponse {
  bool ok = false;
  std::string state;
  std::string message;
  std::string error;
  std::string errorCode;
  std::string accessToken;
  std::string refreshToken;
  int64_t accessTokenExpiresAt = 0;
  int64_t refreshTokenExpiresAt = 0;
  std::optional<int64_t> expiresIn;         // seconds from receipt; absent differs from 0
  std::optional<int64_t> refreshExpiresIn;
  accountProfile account;
  accountDevice device;
};
base::Error readJSON(const base::json::Value& v, accountTokenResponse& out);

// The two token requests.
std::string authorizationCodeTokenRequest(std::string_view code, std::string_view verifier);
std::string refreshTokenRequest(std::string_view refreshToken);

// The reply is returned also with an error, filled as far as the reply allowed.
std::pair<accountTokenResponse, base::Error> postPluginToken(const store::Context& context,
                                                             const std::string& tokenRequest);
base::Error rejectedAccountToken(const base::Error& cause, const accountTokenResponse& reply);
std::pair<accountStatusResponse, accountCall> fetchPluginAccountStatus(const store::Context& context,
                                                                       std::string_view accessToken);
base::Error postPluginSignOut(const store::Context& context, std::string_view accessToken);

base::Result<std::string> pluginConnectURL(std::string_view callbackURL, std::string_view state,
                                           std::string_view verifier);
std::string deviceName();

// Query text in the form HTML forms use (space as "+"), keys in ascending byte order.
std::string formEncode(const std::map<std::string, std::string>& values);

// The short HTML page the browser shows at the end of a sign-in.
std::string accountCallbackHTML(std::string_view title, std::string_view message);

// ---- implementation -------------------------------------------------------------------

template <class Reply>
accountCall doJSON(const store::Context& context, const HttpClient& client, std::string_view method,
                   std::string_view path, std::string_view bearer, const std::optional<std::string>& body,
                   Reply* reply) {
  base::json::Value value;
  accountCall call = doJSONRaw(context, client, method, path, bearer, body, reply ? &value : nullptr);
  if (reply == nullptr || value.is_null()) return call;
  base::Error err = base::json::decode(value, *reply);
  if (err && !call.error) {
    call.error = base::Error::Wrap("decode " + std::string(path) + " response: " + err.message(), err);
  }
  return call;
}

}  // namespace tamsel
