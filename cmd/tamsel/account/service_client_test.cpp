#include "cmd/tamsel/account/service_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cmd/tamsel/account/credential_store.h"
#include "cmd/tamsel/testing/fake_keychain_tool.h"
#include "cmd/tamsel/account/secrets.h"
#include "cmd/tamsel/testing/fake_web_service.h"

namespace tamsel {
namespace {

// The sign-in page is told the platform actually running: a Mac with Apple silicon only there.
std::string expectedSignInPlatform() {
#if defined(__APPLE__) && defined(__aarch64__)
  return "darwin-arm64";
#elif defined(__linux__) && defined(__x86_64__)
  return "linux-amd64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-arm64";
#else
  return "";
#endif
}

class ServiceClientTest : public ::testing::Test {
 protected:
  ServiceClientTest() { setenv("PELMO_APP_URL", service_.origin().c_str(), 1); }
  ~ServiceClientTest() override { unsetenv("PELMO_APP_URL"); }
  FakeWebService service_;
  FakeKeychainTool keychain_;
  ScopedKeychainTool scoped_{keychain_};
  store::Context ctx_;
};

TEST_F(ServiceClientTest, OriginAndEndpoints) {
  setenv("PELMO_APP_URL", "  \t", 1);
  EXPECT_EQ(pelmoAppOrigin(), "https://pelmo.app");
  setenv("PELMO_APP_URL", " https://svc.test/base/ ", 1);
  EXPECT_EQ(pelmoAppOrigin(), "https://svc.test/base");
  EXPECT_EQ(*accountEndpoint("/api/plugin/token"), "https://svc.test/base/api/plugin/token");
  auto page = pluginConnectURL("http://127.0.0.1:5/account/login/callback", "plm_state_x", "verifier");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->rfind("https://svc.test/base/plugin/connect?callback_url=http%3A%2F%2F127.0.0.1%3A5%2F", 0), 0u)
      << *page;
  EXPECT_NE(page->find("&code_challenge=" + pkceChallenge("verifier") + "&device_key=plm_device_"), std::string::npos) << *page;
  EXPECT_NE(page->find("&platform=" + expectedSignInPlatform() + "&state=plm_state_x"), std::string::npos) << *page;
  keychain_.findError = base::Error::New("exit status 1: no bus");
  EXPECT_EQ(pluginConnectURL("cb", "s", "v")->find("device_key"), std::string::npos);
}

TEST(PkceChallenge, IsUnpaddedBase64UrlOfSha256) {
  // The value from openssl dgst -sha256 -binary | base64 with the URL alphabet.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mJ0kz7DsyrUOdxVHDYaxOMnfJQbbxY"), "2-rAYSCNs3sgAaqGAeQqegmLMSG-oTF5T4zunwkUdhI");
  auto secret = randomSecret("plm_state");
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret->size(), std::string("plm_state_").size() + 43);
}

TEST_F(ServiceClientTest, TokenRepliesAndRejections) {
  struct Case {
    int status;
    std::string body;
    std::string wantState;  // rejection state, "" for no rejection
    std::string wantMessage;
  };
  const Case cases[] = {
      {200, R"({"ok":true,"accessToken":"a","refreshToken":"r"})", "", ""},
      {200, "", "auth_expired", "token request failed"},
      {200, R"({"ok":true,"accessToken":"a","message":"no refresh"})", "auth_expired", "no refresh"},
      {403, R"({"state":"revoked","message":"gone"})", "revoked", "gone"},
      {401, R"({"errorCode":"device_revoked"})", "revoked",
       "Pelmo access for this computer was revoked. Sign in to Pelmo again."},
      {401, "", "auth_expired", "Account connection expired."},
      {401, R"({"error":"bad"})", "auth_expired", "bad"},
      {500, "", "", "500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    service_.reply("/api/plugin/token", c.status, c.body);
    auto [reply, err] = postPluginToken(ctx_, authorizationCodeTokenRequest("code", "verifier"));
    EXPECT_EQ(tokenRejectionState(err), c.wantState) << c.body;
    EXPECT_EQ(err.message(), c.wantMessage) << c.body;
  }
  EXPECT_EQ(service_.requests().back().body,
            R"({"clientVersion":"0.21.0-beta.1","code":"code","codeVerifier":"verifier","grantType":"authorization_code"})");
  EXPECT_EQ(service_.requests().back().header("Content-Type"), "application/json");
  EXPECT_EQ(service_.requests().back().header("User-Agent"), "PelmoHelper/0.21.0-beta.1");
}

TEST_F(ServiceClientTest, StatusErrorReplyKeepsTheServiceState) {
  service_.reply("/api/plugin/status", 401, R"({"state":"auth_expired","errorCode":"expired","requestId":"q1"})");
  auto [status, call] = fetchPluginAccountStatus(ctx_, "tok");
  EXPECT_TRUE(call.error.is(kAccountHTTPError));
  EXPECT_EQ(call.statusCode, 401);
  EXPECT_EQ(call.requestID, "q1");
  EXPECT_EQ(status.state, "auth_expired");
  EXPECT_EQ(service_.requests().back().header("Authorization"), "Bearer tok");

  service_.reply("/api/plugin/status", 200, "not json");
  EXPECT_EQ(fetchPluginAccountStatus(ctx_, "tok").second.error.message().rfind("decode /api/plugin/status response: ", 0), 0u);
}

// The reply's size limit, on the bytes as the client hands them over (it cuts a body one byte past
// the limit; HttpClientTest covers that cut). Sending 64 MiB through the fake took 9 to 24 s under
// the sanitizers on a loaded machine, past the account client's own 15 s limit.
TEST(ServiceReplyTest, ResponseSizeLimit) {
  const std::string atLimit(size_t(64) << 20, 'x');  // not JSON: no 64 MiB parse
  EXPECT_NE(readServiceReply("/api/plugin/signout", 200, "200 OK", atLimit, nullptr).error.message(),
            "Pelmo response exceeded 64 MiB");
  EXPECT_EQ(readServiceReply("/api/plugin/signout", 200, "200 OK", atLimit + " ", nullptr).error.message(),
            "Pelmo response exceeded 64 MiB");
}

// The account endpoints keep a sentence or two of a reply: a reply of megabytes is refused after
// 256 KiB of it, at every endpoint, instead of being read and parsed whole; one within the bound
// is read, and its message kept short.
TEST_F(ServiceClientTest, AccountRepliesAreReadWithinASmallBound) {
  const std::string bigMessage(size_t(4) << 20, 'm');
  const std::string big = R"({"ok":false,"state":"signed_out","message":")" + bigMessage + R"("})";
  for (const char* path : {"/api/plugin/status", "/api/plugin/token", "/api/plugin/signout"}) {
    service_.reply(path, 200, big);
  }
  auto [status, call] = fetchPluginAccountStatus(ctx_, "tok");
  EXPECT_TRUE(call.error.is(kServiceReplyUnreadable));
  EXPECT_EQ(call.error.message(), "Pelmo response exceeded 256 KiB");
  EXPECT_EQ(status.state, "");
  EXPECT_EQ(postPluginToken(ctx_, refreshTokenRequest("r")).second.message(), "Pelmo response exceeded 256 KiB");
  EXPECT_EQ(postPluginSignOut(ctx_, "tok").message(), "Pelmo response exceeded 256 KiB");

  const std::string within = R"({"ok":true,"state":"signed_in","message":")" + std::string(200000, 'm') + R"("})";
  service_.reply("/api/plugin/status", 200, within);
  auto [kept, keptCall] = fetchPluginAccountStatus(ctx_, "tok");
  EXPECT_TRUE(keptCall.error.ok()) << keptCall.error.message();
  EXPECT_EQ(kept.state, "signed_in");
  EXPECT_LE(kept.message.size(), 260u);
}

// The account client asks the transport for 256 KiB and one byte, no more and no less: a
// smaller limit would cut a valid reply, a larger one would hold more than the client accepts.
TEST(ServiceReplyTest, TheClientHandsItsLimitToTheTransport) {
  struct RecordingClient final : HttpClient {
    base::Result<HttpResponse> send(const store::Context&, const HttpRequestSpec&, size_t bodyLimit) const override {
      limits.push_back(bodyLimit);
      HttpResponse reply;
      reply.status = 200;
      reply.statusText = "200 OK";
      reply.body = R"({"ok":true})";
      return reply;
    }
    mutable std::vector<size_t> limits;
  } transport;
  setenv("PELMO_APP_URL", "http://127.0.0.1:9", 1);  // nothing is sent
  store::Context context;
  base::json::Value reply;
  EXPECT_TRUE(doJSONRaw(context, transport, "GET", "/api/plugin/status", "tok", std::nullopt, &reply).error.ok());
  unsetenv("PELMO_APP_URL");
  EXPECT_EQ(transport.limits, std::vector<size_t>{size_t(256) << 10});
}

TEST(AccountCallbackHTML, EscapesMarkup) {
  std::string page = accountCallbackHTML("A & B", "<b>bold</b> \"q\" 'a'");
  EXPECT_NE(page.find("<title>A &amp; B</title>"), std::string::npos);
  EXPECT_NE(page.find("<p>&lt;b&gt;bold&lt;/b&gt; &#34;q&#34; &#39;a&#39;</p>"), std::string::npos);
}

}  // namespace
}  // namespace tamsel
