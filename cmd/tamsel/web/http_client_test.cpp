/*
 * Runs HttpClient against fake web services on loopback and checks both ends: the reply or error
 * the client returns, and the requests the service recorded or counted. A count of zero shows that
 * a refusal came before any request arrived. The fixture's service speaks https; tests about plain
 * http start a second one of their own.
 */
#include "cmd/tamsel/web/http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "cmd/tamsel/testing/fake_web_service.h"
#include "cmd/tamsel/helper/http/one_shot.h"
#include "internal/testing/test_certificates.h"
#include "internal/testing/wait_until.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fixture, so request counts start at zero. ctx_ is never cancelled here;
// the cancellation test makes its own context.
class HttpClientTest : public ::testing::Test {
 protected:
  FakeWebService service_;
  store::Context ctx_;
};

TEST_F(HttpClientTest, StatusTextHeadersAndBody) {
  service_.reply("/api/x", 401, R"({"error":"no"})");
  HttpClient client;
  // The path is registered without the query, so this also shows that "?q=1" does not keep the
  // request from its reply.
  auto reply = client.send(ctx_, {"POST", service_.url("/api/x?q=1"), {{"Authorization", "Bearer t"}}, "{}"}, 1024);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->statusText, "401 Unauthorized");
  // Asked for in lower case to cover the lookup that ignores case.
  EXPECT_EQ(reply->header("content-type"), "application/json");
  EXPECT_EQ(reply->body, R"({"error":"no"})");
  auto recorded = service_.requests().at(0);
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.body, "{}");
  EXPECT_EQ(recorded.header("Authorization"), "Bearer t");
}

TEST_F(HttpClientTest, BodyIsCutOneBytePastTheLimit) {
  service_.reply("/big", 200, std::string(5000, 'x'));
  auto reply = HttpClient().send(ctx_, {"GET", service_.url("/big")}, 100);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->body.size(), 101u);
  // A body exactly as long as the limit arrives whole, with no extra byte to mark it as too large.
  auto whole = HttpClient().send(ctx_, {"GET", service_.url("/big")}, 5000);
  EXPECT_EQ(whole->body.size(), 5000u);
}

TEST_F(HttpClientTest, AuthorizationStaysWithItsHostAcrossRedirects) {
  FakeWebService other;
  other.reply("/landing", 200, "ok", "text/plain");
  std::string elsewhere = "https://localhost:" + other.origin().substr(other.origin().rfind(':') + 1) + "/landing";
  service_.on("/go", [&](const HelperRequest&, HelperReply& r) {
    r.setHeader("Location", elsewhere);
    r.writeStatus(302);
  });
  auto reply = HttpClient().send(ctx_, {"GET", service_.url("/go"), {{"Authorization", "Bearer secret"}}}, 100);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  ASSERT_EQ(other.count("/landing"), 1);
  EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
  EXPECT_EQ(service_.requests()[0].header("Authorization"), "Bearer secret");
}

TEST_F(HttpClientTest, RedirectLimit) {
  service_.on("/loop", [](const HelperRequest&, HelperReply& r) {
    r.setHeader("Location", "/loop");
    r.writeStatus(302);
  });
  auto reply = HttpClient({.maxRedirects = 3}).send(ctx_, {"GET", service_.url("/loop")}, 100);
  EXPECT_FALSE(reply.ok());
  // The first request and the three redirects followed make four; the fourth redirect is the one
  // refused.
  EXPECT_EQ(service_.count("/loop"), 4);
}

TEST_F(HttpClientTest, TimeLimitAndCancellation) {
  // The reply comes once the test is done with it (or after a minute).
  auto release = std::make_shared<OneShot>();
  // Fires however the test ends, also when an ASSERT returns early, so a handler still waiting
  // does not hold things up for the full minute.
  struct ReleaseAtEnd {
    std::shared_ptr<OneShot> shot;
    ~ReleaseAtEnd() { shot->fire(); }
  } releaseAtEnd{release};
  // The handler holds its own share of the signal, since it may still be running after the test
  // body has returned.
  service_.on("/slow", [release](const HelperRequest&, HelperReply& r) {
    release->waitFor(60s);
    r.write("late");
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpClient({.timeout = 200ms}).send(ctx_, {"GET", service_.url("/slow")}, 100).ok());
  // Ending far inside the minute is the 200 ms limit's doing (loose for a loaded machine).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  store::Context ctx = store::Context::WithCancel();
  std::thread canceller([&] {
    // The timed-out request above was the first on /slow, so a count of two means the second has
    // reached the handler. Cancelling earlier could end it at the check before the transfer and
    // leave onProgress untested.
    testing_support::waitUntil([&] { return service_.count("/slow") >= 2; });
    ctx.cancel();
  });
  auto cancelled = HttpClient().send(ctx, {"GET", service_.url("/slow")}, 100);
  // Joined before the assertions: an ASSERT that returned with the thread still joinable would end
  // the whole process.
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().is(store::kContextCanceled)) << cancelled.error().message();
}

TEST_F(HttpClientTest, HttpsOnlyRefusesPlainHttpAndPlainRedirects) {
  FakeWebService plain(FakeWebService::Transport::kPlainHttp);
  plain.reply("/file", 200, "bytes");
  HttpClient strict({.httpsOnly = true});
  auto refused = strict.send(ctx_, {"GET", plain.url("/file")}, 100);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("https is required"), std::string::npos);
  // The scheme check in perform runs before a handle exists, so the service sees nothing.
  EXPECT_EQ(plain.count("/file"), 0) << "nothing is sent";

  service_.on("/down", [&](const HelperRequest&, HelperReply& r) {
    r.setHeader("Location", plain.url("/file"));
    r.writeStatus(302);
  });
  // The first request is proper https and is answered; it is the second hop, to plain http, that
  // libcurl refuses.
  auto downgraded = strict.send(ctx_, {"GET", service_.url("/down")}, 100);
  ASSERT_FALSE(downgraded.ok());
  EXPECT_NE(downgraded.error().message().find("a redirect left https"), std::string::npos)
      << downgraded.error().message();
  EXPECT_EQ(plain.count("/file"), 0);

  // The same client succeeds over https, which shows that the refusals above are about the scheme
  // and not the client.
  service_.reply("/file", 200, "bytes");
  EXPECT_TRUE(strict.send(ctx_, {"GET", service_.url("/file")}, 100).ok());
  EXPECT_FALSE(strict.send(ctx_, {"GET", "ftp://127.0.0.1/x"}, 100).ok());
}

// The test allowance of plain http covers loopback addresses only; every other host is refused
// before anything is sent (these addresses are never contacted).
TEST_F(HttpClientTest, PlainHttpAllowanceIsForLoopbackOnly) {
  FakeWebService plain(FakeWebService::Transport::kPlainHttp);
  plain.reply("/file", 200, "bytes");
  ScopedAllowLoopbackHttpForTests allow;
  HttpClient strict({.httpsOnly = true});
  EXPECT_TRUE(strict.send(ctx_, {"GET", plain.url("/file")}, 100).ok());
  // Covers a remote IPv4 address, a name that only begins like a loopback address, an ordinary
  // name and a remote IPv6 address in brackets.
  for (const char* url : {"http://192.0.2.1/x", "http://127.0.0.1.example.com/x", "http://example.com/x",
                          "http://[2001:db8::1]/x"}) {
    auto reply = strict.send(ctx_, {"GET", url}, 100);
    ASSERT_FALSE(reply.ok()) << url;
    EXPECT_NE(reply.error().message().find("https is required"), std::string::npos) << reply.error().message();
    // Dereferenced unchecked, as these URLs all parse; it is their host that makes secureURL say
    // no.
    ParsedURL parsed = *parseURL(url);
    EXPECT_FALSE(secureURL(parsed)) << url;
  }
  // The bracketed form and the port must not hide that the host is loopback.
  EXPECT_TRUE(secureURL(*parseURL("http://[::1]:5/x")));
  EXPECT_TRUE(secureURL(*parseURL("http://localhost:5/x")));
}

// The test CA is trusted only while a scope names it, and a server certificate from any other CA
// is refused: the client verifies peers even on loopback.
TEST_F(HttpClientTest, HttpsVerifiesTheServerCertificate) {
  service_.reply("/ok", 200, "fine");
  // Without https here the test would prove nothing about certificates.
  ASSERT_EQ(service_.origin().rfind("https://127.0.0.1:", 0), 0u);
  // Shows first that the right CA is accepted, so the refusals below cannot come from a broken
  // setup.
  EXPECT_EQ(HttpClient().send(ctx_, {"GET", service_.url("/ok")}, 100)->body, "fine");

  // A second set of certificates, from a CA the client has not been told to trust.
  testing_support::TestCertificates stranger = testing_support::makeTestCertificates();
  FakeWebService impostor(FakeWebService::Transport::kHttps, &stranger);
  impostor.reply("/ok", 200, "fine");
  auto refused = HttpClient().send(ctx_, {"GET", impostor.url("/ok")}, 100);
  ASSERT_FALSE(refused.ok());
  // Verification fails during the handshake, before the request is sent, so the handler counts
  // nothing.
  EXPECT_EQ(impostor.count("/ok"), 0);

  // With the trust scope of the process's CA replaced by an empty one, the system's CAs alone
  // do not know the test CA.
  ScopedTrustLoopbackCAForTests none("");
  EXPECT_FALSE(HttpClient().send(ctx_, {"GET", service_.url("/ok")}, 100).ok());
}

}  // namespace
}  // namespace tamsel
