/*
 * Talks to the account service over HTTP and builds the texts that a sign-in needs. Endpoint URLs
 * derive from pelmoAppOrigin; doJSONRaw sends a request, readServiceReply judges the answer, and
 * serviceRefusal puts the service's words for a failed status into an error. postPluginToken sorts
 * refusals into revoked or expired, and tokenRejectionState turns that kind into a state name.
 * pluginConnectURL starts a sign-in in the browser, and the resulting code is traded through
 * authorizationCodeTokenRequest and postPluginToken.
 */
#include "cmd/tamsel/account/service_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/account/secrets.h"
#include "cmd/tamsel/web/user_agent.h"
#include "internal/base/app_origin.h"
#include "internal/base/html_text.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"

namespace tamsel {

namespace {

constexpr size_t kResponseLimit = size_t(64) << 20;
// The account endpoints (token, status, sign-out) answer a profile, a device record and at most
// two tokens: a few kilobytes. Their replies are read within this, so a service or proxy that
// sends megabytes costs a small bound of memory instead of the large replies' 64 MiB, held
// three times over while it was parsed for the sentence or two that is kept.
constexpr size_t kAccountReplyLimit = size_t(256) << 10;
// The window shows a service's message in a flash line or a tooltip: a sentence or two. A longer
// one (a service that sends megabytes) is cut, not carried to every poll of every window.
constexpr size_t kServiceMessageLimit = 256;
// A request without a body. One shared empty value rather than a temporary per call: GCC 12 at -O3
// reports the destruction of an empty temporary std::optional<std::string> as a use of an
// uninitialised string.
const std::optional<std::string> kNoBody;

struct CurlURLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Flags of 0 leave percent escapes as they are. A part the URL does not have comes back as an
// empty string.
std::string getPart(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(u, part, &value, 0) == CURLUE_OK && value) out = value;
  curl_free(value);
  return out;
}

// The origin parsed, with path = its own path (trailing "/" removed) + path.
base::Result<std::unique_ptr<CURLU, CurlURLDeleter>> originWithPath(std::string_view path) {
  std::string origin = pelmoAppOrigin();
  std::unique_ptr<CURLU, CurlURLDeleter> u(curl_url());
  if (!u) return base::Error::New("cannot parse URL");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, origin.c_str(), 0); rc != CURLUE_OK) {
    return base::Error::New("parse " + origin + ": " + curl_url_strerror(rc));
  }
  // curl gives "/" for a URL without a path, and a path may still end in "/" when a query follows
  // it. Stripped, "/app/" and "/plugin/connect" join as "/app/plugin/connect". Only the path is
  // replaced: a query in the origin stays, and pluginConnectURL reads it.
  std::string base = getPart(u.get(), CURLUPART_PATH);
  while (!base.empty() && base.back() == '/') base.pop_back();
  curl_url_set(u.get(), CURLUPART_PATH, (base + std::string(path)).c_str(), 0);
  return u;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is kept as text, so decoding cannot fail: "a%20b+c" gives
// "a b c" and "100%" stays "100%".
std::string formDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A value that is not an object gives an empty string, so a refusal whose body is a JSON list
// still ends up with the status text.
std::string messageOf(const base::json::Value& v, const char* key) {
  std::string out;
  if (v.is_object()) base::json::readField(v, key, out);
  return out;
}

// The system and processor this helper was built for, as the sign-in page's "platform" names them.
std::string_view signInPlatform() {
#if defined(__APPLE__) && defined(__aarch64__)
  return "darwin-arm64";
#elif defined(__APPLE__) && defined(__x86_64__)
  return "darwin-amd64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-arm64";
#elif defined(__linux__) && defined(__x86_64__)
  return "linux-amd64";
#else
  return "unknown";
#endif
}

}  // namespace

// Gives the account state that a token refusal stands for, read from the kind rejectedAccountToken
// set. Other errors, such as a lost connection or a 500, give an empty string: they say nothing
// about whether the sign-in still holds.
std::string tokenRejectionState(const base::Error& err) {
  if (err.is(kTokenRejectedRevoked)) return "revoked";
  if (err.is(kTokenRejectedExpired)) return "auth_expired";
  return {};
}

std::string pelmoAppURL() {
  const char* env = std::getenv("PELMO_APP_URL");
  std::string value = env ? std::string(base::trimSpace(env)) : std::string();
  return value.empty() ? base::kPelmoBuiltInOrigin : value;
}

// Trailing slashes go so that one service has one spelling: readAccountDisplay compares this text
// exactly.
std::string pelmoAppOrigin() {
  std::string url = pelmoAppURL();
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

base::Result<std::string> accountEndpoint(std::string_view path) {
  auto u = originWithPath(path);
  if (!u.ok()) return u.error();
  return getPart(u->get(), CURLUPART_URL);
}

namespace {
std::atomic<const HttpClient*>& accountClientSlot() {
  static const HttpClient client({.timeout = std::chrono::seconds(15), .maxRedirects = 10});
  static std::atomic<const HttpClient*> slot{&client};
  return slot;
}
}  // namespace

const HttpClient& accountHTTPClient() { return *accountClientSlot().load(); }

ScopedAccountHTTPClientForTests::ScopedAccountHTTPClientForTests(const HttpClient& client)
    : previous_(accountClientSlot().exchange(&client)) {}
ScopedAccountHTTPClientForTests::~ScopedAccountHTTPClientForTests() { accountClientSlot().store(previous_); }

// An error in building the URL or in the exchange itself returns early, with reply untouched. An
// empty bearer sends no Authorization header; the token request uses that, since it carries its
// grant in the body.
accountCall doJSONRaw(const store::Context& context, const HttpClient& client, std::string_view method,
                      std::string_view path, std::string_view bearer, const std::optional<std::string>& body,
                      base::json::Value* reply) {
  accountCall call;
  auto url = accountEndpoint(path);
  if (!url.ok()) {
    call.error = url.error();
    return call;
  }
  HttpRequestSpec request{std::string(method), *url, {}, body.value_or("")};
  if (body) request.headers.emplace_back("Content-Type", "application/json");
  if (!bearer.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(bearer));
  request.headers.emplace_back("User-Agent", helperUserAgent());
  auto response = client.send(context, request, kAccountReplyLimit);
  if (!response.ok()) {
    call.error = response.error();
    return call;
  }
  if (response->body.size() > kAccountReplyLimit) {
    call.error = base::Error::New("Pelmo response exceeded 256 KiB", &kServiceReplyUnreadable);
    return call;
  }
  return readServiceReply(path, response->status, response->statusText, response->body, reply);
}

// Judges a reply that has already been fetched. An unreadable body is an error only when the
// status is a success and the caller wants the reply; on a refusal it is dropped, so that the
// status is reported and not a parse error. An empty body on success gives no error and leaves a
// default-made value in reply.
accountCall readServiceReply(std::string_view path, int status, const std::string& statusText,
                             const std::string& bytes, base::json::Value* reply,
                             const std::vector<base::json::ListLimit>& limits) {
  accountCall call;
  if (bytes.size() > kResponseLimit) {
    call.error = base::Error::New("Pelmo response exceeded 64 MiB", &kServiceReplyUnreadable);
    return call;
  }
  bool success = status >= 200 && status <= 299;
  base::json::Value parsed;
  if (!bytes.empty()) {
    auto value = base::json::parse(bytes, limits);
    if (value.ok()) {
      parsed = std::move(*value);
    } else if (success && reply) {
      call.error = base::Error::Wrap("decode " + std::string(path) + " response: " + value.error().message(),
                                     value.error(), &kServiceReplyUnreadable);
      return call;
    }
  }
  if (success) {
    if (reply) *reply = std::move(parsed);  // a reply of many megabytes is not held twice
    return call;
  }
  // The words are copied out before parsed is moved into reply below; the other order would read
  // from an emptied value. The caller gets the refusal's body as well.
  call = serviceRefusal(status, statusText,
                        {messageOf(parsed, "message"), messageOf(parsed, "error"), messageOf(parsed, "errorCode"),
                         messageOf(parsed, "requestId")});
  if (reply) *reply = std::move(parsed);
  return call;
}

// Picks what to report about a failed status: the service's message, else its error word, else the
// status text. The error word also stands in for a missing errorCode, so words with only error
// "invalid_grant" yield that as message and code alike.
accountCall serviceRefusal(int status, const std::string& statusText, const serviceRefusalWords& words) {
  accountCall call;
  std::string message = !words.message.empty() ? words.message : words.error;
  const bool ownWords = !message.empty();
  if (!ownWords) message = statusText;
  message = base::shortenMessage(message, kServiceMessageLimit);
  call.statusCode = status;
  call.errorCode = !words.errorCode.empty() ? words.errorCode : words.error;
  call.requestID = words.requestID;
  // A status text standing in for the service's words adds an inner error of kind
  // kServiceStatusLineOnly. postPluginToken tests the result for both kinds and puts its own
  // sentence in place of a bare status line.
  call.error = ownWords ? base::Error::New(message, &kAccountHTTPError)
                        : base::Error::Wrap(message, base::Error::New(message, &kServiceStatusLineOnly),
                                            &kAccountHTTPError);
  return call;
}

base::Error readJSON(const base::json::Value& v, accountTokenResponse& out) {
  base::json::ObjectReader r(v, "accountTokenResponse");
  r.field("ok", out.ok).field("state", out.state).field("message", out.message).field("error", out.error);
  r.field("errorCode", out.errorCode).field("accessToken", out.accessToken).field("refreshToken", out.refreshToken);
  r.field("accessTokenExpiresAt", out.accessTokenExpiresAt).field("refreshTokenExpiresAt", out.refreshTokenExpiresAt);
  r.field("expiresIn", out.expiresIn).field("refreshExpiresIn", out.refreshExpiresIn);
  r.field("account", out.account).field("device", out.device);
  return r.error();
}

std::string authorizationCodeTokenRequest(std::string_view code, std::string_view verifier) {
  std::map<std::string, std::string> fields = {{"clientVersion", std::string(kHelperVersion)},
                                               {"code", std::string(code)},
                                               {"codeVerifier", std::string(verifier)},
                                               {"grantType", "authorization_code"}};
  return *base::json::marshal(fields);
}

std::string refreshTokenRequest(std::string_view refreshToken) {
  std::map<std::string, std::string> fields = {{"grantType", "refresh_token"},
                                               {"refreshToken", std::string(refreshToken)}};
  return *base::json::marshal(fields);
}

// Sorts a refused token into revoked or expired. Revoked needs the state "revoked", or that word
// in upper or lower case in the error code or message; anything else counts as expired. The new
// error keeps the cause's message but not its kind, so the test for a bare status line in
// postPluginToken looks at the call's error and not at this one.
base::Error rejectedAccountToken(const base::Error& cause, const accountTokenResponse& reply) {
  std::string probe = base::toLower(reply.errorCode + " " + cause.message());
  bool revoked = reply.state == "revoked" || probe.find("revoked") != std::string::npos;
  return base::Error::New(cause.message(), revoked ? &kTokenRejectedRevoked : &kTokenRejectedExpired);
}

// Trades a code or a refresh token for new tokens. A rejection kind on the error means the service
// refused the token; an error without one (no connection, 429, 500) leaves open whether the
// sign-in still holds.
std::pair<accountTokenResponse, base::Error> postPluginToken(const store::Context& context,
                                                             const std::string& tokenRequest) {
  accountTokenResponse reply;
  accountCall call = doJSON(context, accountHTTPClient(), "POST", "/api/plugin/token", "", tokenRequest, &reply);
  if (!call.error) {
    // A success status is not enough: ok, an access token and a refresh token must be there
    // together. A 200 with ok true but no refresh token counts as a rejection, and without words
    // from the service it reads "token request failed".
    if (reply.ok && !reply.accessToken.empty() && !reply.refreshToken.empty()) return {reply, {}};
    std::string cause = !reply.message.empty() ? reply.message : !reply.error.empty() ? reply.error : "token request failed";
    return {reply, rejectedAccountToken(base::Error::New(base::shortenMessage(cause, kServiceMessageLimit)), reply)};
  }
  if (call.error.is(kAccountHTTPError) &&
      (call.statusCode == 400 || call.statusCode == 401 || call.statusCode == 403)) {
    base::Error rejection = rejectedAccountToken(call.error, reply);
    // A refusal with only its status line ("401 Unauthorized") says what it means for the account.
    if (call.error.is(kServiceStatusLineOnly)) {
      rejection = base::Error::New(rejection.is(kTokenRejectedRevoked)
                                       ? "Pelmo access for this computer was revoked. Sign in to Pelmo again."
                                       : "Account connection expired.",
                                   rejection.kind());
    }
    return {reply, rejection};
  }
  return {reply, call.error};
}

std::pair<accountStatusResponse, accountCall> fetchPluginAccountStatus(const store::Context& context,
                                                                       std::string_view accessToken) {
  accountStatusResponse reply;
  accountCall call = doJSON(context, accountHTTPClient(), "GET", "/api/plugin/status", accessToken, kNoBody, &reply);
  // The status goes to every window's poll and into the status cache: what the service says
  // beyond a sentence or two is never shown.
  reply.message = base::shortenMessage(reply.message, kServiceMessageLimit);
  reply.errorCode = base::shortenMessage(reply.errorCode, kServiceMessageLimit);
  return {reply, call};
}

base::Error postPluginSignOut(const store::Context& context, std::string_view accessToken) {
  accountStatusResponse ignored;
  return doJSON(context, accountHTTPClient(), "POST", "/api/plugin/signout", accessToken, std::string("{}"), &ignored)
      .error;
}

// Writes the keys in the map's sorted order, so equal values give equal text. A space becomes "+",
// and a byte outside the unreserved set becomes "%" and two capital hex digits: "a b&c" gives
// "a+b%26c".
std::string formEncode(const std::map<std::string, std::string>& values) {
  auto escape = [](std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [key, value] : values) {
    if (!out.empty()) out.push_back('&');
    out += escape(key) + "=" + escape(value);
  }
  return out;
}

// Builds the address the browser opens for sign-in. The origin's own query is decoded into a map
// first, and the values set afterwards replace any of the same name, so a configured URL cannot
// change callback_url, state or the challenge.
base::Result<std::string> pluginConnectURL(std::string_view callbackURL, std::string_view state,
                                           std::string_view verifier) {
  auto u = originWithPath("/plugin/connect");
  if (!u.ok()) return u.error();
  std::map<std::string, std::string> query;
  std::string existing = getPart(u->get(), CURLUPART_QUERY);
  for (size_t start = 0; start < existing.size();) {
    size_t end = existing.find('&', start);
    if (end == std::string::npos) end = existing.size();
    std::string_view pair = std::string_view(existing).substr(start, end - start);
    size_t eq = pair.find('=');
    if (!pair.empty()) {
      // The first "=" splits, so "a=b=c" gives a the value "b=c"; a bare "a" gets an empty value,
      // and a repeated key keeps its last one.
      query[formDecode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : formDecode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  query["callback_url"] = callbackURL;
  query["state"] = state;
  query["code_challenge"] = pkceChallenge(verifier);
  query["device_name"] = deviceName();
  query["platform"] = std::string(signInPlatform());
  query["helper_version"] = kHelperVersion;
  // A device_key from the configured origin is dropped; only this computer's own may be sent. If
  // the store fails or gives blanks, the sign-in goes on without one.
  query.erase("device_key");
  auto device = currentDeviceIdentityStore().LoadOrCreate();
  if (device.ok() && !base::trimSpace(*device).empty()) query["device_key"] = base::trimSpace(*device);
  std::string encoded = formEncode(query);
  // Appended as text: the URL parser would rewrite the escapes in lower case.
  curl_url_set(u->get(), CURLUPART_QUERY, nullptr, 0);
  // The fragment must go too: text appended after it would belong to the fragment, and the browser
  // would not send the query.
  curl_url_set(u->get(), CURLUPART_FRAGMENT, nullptr, 0);
  return getPart(u->get(), CURLUPART_URL) + "?" + encoded;
}

std::string deviceName() {
  // A name that fills the buffer may come back without its terminator; the last byte, never
  // offered to gethostname, stays zero.
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) return "Pelmo helper";
  std::string name(base::trimSpace(host));
  return name.empty() ? "Pelmo helper" : "Pelmo helper on " + name;
}

// Both texts are escaped, so markup in them shows as plain characters. The title goes in twice, as
// page title and heading, and the style is inline, so the page needs no other file.
std::string accountCallbackHTML(std::string_view title, std::string_view message) {
  std::string t = base::escapeHTML(title);
  std::string m = base::escapeHTML(message);
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + t +
         "</title>\n<style>\n:root{color-scheme:dark}\n"
         "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#05060c;color:#f4f5f7;"
         "font:15px -apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif}\n"
         "main{width:min(480px,calc(100vw - 48px));border:1px solid #30333c;border-radius:8px;background:#17181d;"
         "padding:28px}\np{color:#a7acb7;line-height:1.55}\n</style>\n</head>\n<body>\n<main>\n<h1>" + t +
         "</h1>\n<p>" + m + "</p>\n</main>\n</body>\n</html>\n";
}

}  // namespace tamsel
