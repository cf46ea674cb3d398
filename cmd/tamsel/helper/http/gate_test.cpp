// The request gate and the reply conventions, through a real socket: which check answers first,
// and what each refusal looks like.
#include <gtest/gtest.h>

#include "cmd/tamsel/helper/http/gate.h"
#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "internal/base/hmac_sha256.h"
#include "internal/base/random.h"

namespace tamsel {
namespace {

using testing_support::httpRequestText;

// One request and the reply expected for it. The request starts from the fixture's default
// headers, so a case names only what it changes, and an empty extra means a request that passes
// the gate.
struct GateCase {
  std::string name;
  std::string method;
  std::string target;
  Headers extra;  // "-" removes a default header; "{port}" in a value is the listener's port
  std::string body;
  int status;
  std::string bodyPrefix;  // the reply body starts with this
  std::string allow = {};  // the Allow header, when one is expected
};

class GateTest : public HelperFixture {
 protected:
  void SetUp() override { start(); }
  std::string withPort(std::string text) const {
    // The port is known only once the listener runs, so the cases carry a placeholder. The 6 is
    // the length of "{port}", and only its first occurrence is replaced.
    if (size_t at = text.find("{port}"); at != std::string::npos) text.replace(at, 6, port());
    return text;
  }
};

// Pins the order of the checks by giving some requests two faults at once. A foreign Origin
// without a token must answer 403 and not 401, an unknown path without a token 401 and not 404,
// and a POST to /health without a content type 415 and not 405. The rows that pass the gate then
// show the router's 404 and 405 and the routes' own 400 and 403.
TEST_F(GateTest, ChecksInOrder) {
  const std::string kForbiddenHost = "{\"error\":\"Pelmo helper only answers requests addressed to this computer.\"}\n";
  const std::string kWebPage = "{\"error\":\"Pelmo helper does not accept requests from web pages.\"}\n";
  const std::string kUnauthorized = "{\"error\":\"Pelmo helper request was not authorized.\"}\n";
  const std::string kNotJSON = "{\"error\":\"Pelmo helper requests must be JSON.\"}\n";
  const std::string kHealth = "{\"ok\":true,\"version\":\"0.21.0-beta.1\",\"helperApiVersion\":\"0.21.0-beta.1\"}\n";
  const GateCase cases[] = {
      {"health", "GET", "/health", {{"X-Pelmo-Helper-Token", "-"}}, "", 200, kHealth},
      {"host in upper case", "GET", "/health", {{"Host", "LOCALHOST:{port}"}}, "", 200, kHealth},
      {"host without port", "GET", "/health", {{"Host", "127.0.0.1"}}, "", 403, kForbiddenHost},
      {"other host", "GET", "/health", {{"Host", "example.test:{port}"}}, "", 403, kForbiddenHost},
      {"ipv6 host not listened on", "GET", "/health", {{"Host", "[::1]:{port}"}}, "", 403, kForbiddenHost},
      {"no host", "GET", "/health", {{"Host", "-"}}, "", 403, kForbiddenHost},
      {"empty origin on a public path", "GET", "/health", {{"Origin", ""}}, "", 403, kWebPage},
      {"origin before token", "GET", "/status?projectRoot=x", {{"Origin", "http://evil.test"}, {"X-Pelmo-Helper-Token", "-"}},
       "", 403, kWebPage},
      {"sign-in callback takes an origin and no token", "GET", "/account/login/callback",
       {{"Origin", "https://app.test"}, {"X-Pelmo-Helper-Token", "-"}}, "", 200, "<!doctype html>"},
      {"missing token", "GET", "/status?projectRoot=x", {{"X-Pelmo-Helper-Token", "-"}}, "", 401, kUnauthorized},
      {"wrong token", "GET", "/status?projectRoot=x", {{"X-Pelmo-Helper-Token", std::string(64, '0')}}, "", 401,
       kUnauthorized},
      {"unknown path without token", "GET", "/nosuchroute", {{"X-Pelmo-Helper-Token", "-"}}, "", 401, kUnauthorized},
      {"unknown path", "GET", "/nosuchroute", {}, "", 404, "404 page not found\n"},
      {"json with charset", "POST", "/checkpoint", {{"Content-Type", "application/json; charset=utf-8"}}, "{}", 400,
       "{\"error\":\"projectRoot is required\"}\n"},
      {"json in other case", "POST", "/checkpoint", {{"Content-Type", "Application/JSON"}}, "{}", 400,
       "{\"error\":\"projectRoot is required\"}\n"},
      {"text body", "POST", "/checkpoint", {{"Content-Type", "text/plain"}}, "{}", 415, kNotJSON},
      {"no content type", "POST", "/checkpoint", {{"Content-Type", "-"}}, "{}", 415, kNotJSON},
      {"malformed content type", "POST", "/checkpoint", {{"Content-Type", "application/json; charset"}}, "{}", 415,
       kNotJSON},
      {"415 before 405", "POST", "/health", {{"Content-Type", "-"}}, "", 415, kNotJSON},
      {"405 after the gate", "POST", "/health", {}, "", 405, "{\"error\":\"method POST is not allowed\"}\n", "GET"},
      {"wrong method", "GET", "/checkpoint", {}, "", 405, "{\"error\":\"method GET is not allowed\"}\n", "POST"},
      {"empty body", "POST", "/checkpoint", {}, "", 400, "{\"error\":\"decode request: "},
      {"not json", "POST", "/checkpoint", {}, "{\"projectRoot\":", 400, "{\"error\":\"decode request: "},
      {"json of the wrong type", "POST", "/checkpoint", {}, "{\"projectRoot\":5}", 400, "{\"error\":\"decode request: "},
      {"update install without the plug-in header", "POST", "/updates/install", {}, "{}", 403,
       "{\"ok\":false,\"state\":\"install_failed\",\"updateAvailable\":false,"
       "\"message\":\"Pelmo update install request was not authorized.\"}\n"},
      {"cloud route without a folder", "POST", "/cloud/pull", {}, "{}", 400,
       "{\"error\":\"projectRoot is required\"}\n"},
      {"cloud route with a bad body", "POST", "/cloud/pull", {}, "[", 400, "{\"error\":\"decode request: "},
      {"shutdown without the plug-in header", "POST", "/helper/shutdown", {}, "", 403,
       "{\"error\":\"Pelmo helper restart request was not authorized.\"}\n"},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Headers extra;
    for (const auto& [name, value] : c.extra) extra.emplace_back(name, withPort(value));
    // A POST takes the default headers that include a JSON content type; the 415 rows remove or
    // replace it through extra.
    const bool post = c.method == "POST";
    auto reply = exchange(httpRequestText(c.method, c.target, headers(extra, post), c.body));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Only the start is compared, because the text after "decode request: " comes from the JSON
    // parser and is not fixed here. A reply shorter than the prefix fails the comparison, since
    // substr then returns just what there is.
    EXPECT_EQ(reply.body.substr(0, c.bodyPrefix.size()), c.bodyPrefix);
    // Rows that name no Allow value expect an empty text, so this also checks that the header
    // appears on the 405 replies alone.
    EXPECT_EQ(reply.header("allow"), c.allow);
    // The two exceptions are the plain-text 404 and the sign-in page, which is HTML. Refusals by
    // the gate itself must be JSON like the routes' replies.
    if (c.status != 404 && c.target != "/account/login/callback") {
      EXPECT_EQ(reply.header("content-type"), "application/json");
    }
  }
}

TEST_F(GateTest, NotFoundIsPlainText) {
  auto reply = get("/nosuchroute");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(GateTest, HeadIsRefusedWithoutABody) {
  // /health takes GET only, and HEAD is not treated as a GET. The 405 has a JSON body for other
  // methods, but a reply to HEAD must not carry one, or the client would take it for the start of
  // the next reply.
  auto reply = exchange(httpRequestText("HEAD", "/health", headers()));
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.header("allow"), "GET");
  EXPECT_EQ(reply.body, "");
}

TEST_F(GateTest, BodyPastTheLimitIs413AndClosesTheConnection) {
  // The text around the value adds 16 bytes before it and 2 after, so the body is 1048594 bytes,
  // 18 past the limit. The cut falls inside the string, so the bytes that were read hold no
  // complete JSON value.
  std::string body = "{\"projectRoot\":\"" + std::string(kHelperBodyLimit, 'a') + "\"}";
  testing_support::HttpConnection connection(address_);
  ASSERT_TRUE(connection.send(httpRequestText("POST", "/checkpoint", headers({}, true), body)));
  auto reply = connection.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
  EXPECT_EQ(reply->body, "{\"error\":\"request body is larger than 1048576 bytes\"}\n");
  EXPECT_EQ(reply->header("connection"), "close");
  // The reply alone is not enough: the rest of the body would otherwise be taken for the next
  // request on this connection.
  EXPECT_TRUE(connection.closedWithin(std::chrono::seconds(5)));
}

TEST_F(GateTest, ValueWithinTheLimitIsReadEvenWhenMoreFollows) {
  // Only the first JSON value is read; what follows it is never looked at.
  std::string body = "{}" + std::string(kHelperBodyLimit + 10, ' ');
  // The body has 2 + 1048576 + 10 bytes, 12 past the limit, yet the value "{}" is complete in the
  // first two. The route's own 400 shows that the object was decoded and that the surplus blanks
  // did not lead to a 413.
  auto reply = post("/checkpoint", body);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "{\"error\":\"projectRoot is required\"}\n");
}

TEST_F(GateTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  testing_support::HttpConnection connection(address_);
  // Each reply is read to its end before the next request goes out, so a server that closed the
  // connection or left stray bytes after a reply would fail in the second or third round.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection.send(httpRequestText("GET", "/health", headers())));
    auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

TEST_F(GateTest, HealthProvesTheTokenOnlyForAWellFormedNonce) {
  const std::string nonce(64, 'c');
  // The body of a request without a nonce is the yardstick: the proof may appear in a header only,
  // so a client that ignores it sees the same reply.
  const std::string plain = get("/health").body;
  struct Case {
    std::string name;
    Headers extra;
    int status;
    std::string proof;  // the expected proof header; empty: none
  };
  // The lengths 31 and 129 lie just outside the accepted range of 32 to 128, and 32 is its lower
  // end. A bad nonce is no error, as the reply stays 200 and only lacks the proof. The last row
  // has a good nonce but an Origin, so the gate refuses it before the route runs and nothing is
  // proved.
  const Case cases[] = {
      {"nonce", {{"X-Pelmo-Health-Nonce", nonce}}, 200, base::hmacSha256Hex(token_, nonce)},
      {"shortest nonce", {{"X-Pelmo-Health-Nonce", std::string(32, '0')}}, 200,
       base::hmacSha256Hex(token_, std::string(32, '0'))},
      {"no token needed", {{"X-Pelmo-Health-Nonce", nonce}, {"X-Pelmo-Helper-Token", "-"}}, 200,
       base::hmacSha256Hex(token_, nonce)},
      {"no nonce", {}, 200, ""},
      {"short nonce", {{"X-Pelmo-Health-Nonce", std::string(31, 'c')}}, 200, ""},
      {"long nonce", {{"X-Pelmo-Health-Nonce", std::string(129, 'c')}}, 200, ""},
      {"upper-case nonce", {{"X-Pelmo-Health-Nonce", std::string(64, 'C')}}, 200, ""},
      {"refused request", {{"X-Pelmo-Health-Nonce", nonce}, {"Origin", "http://evil.test"}}, 403, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = get("/health", c.extra);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("x-pelmo-health-proof"), c.proof);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, plain) << "the body never changes";
    }
  }
  // Another path never proves anything.
  EXPECT_EQ(get("/status?projectRoot=x", {{"X-Pelmo-Health-Nonce", nonce}}).header("x-pelmo-health-proof"), "");
}

// The server serves the plug-in's requests before strangers': those with the token, and its
// health check, which claims the token without sending it (the HMAC of "claim:" and the nonce).
TEST(GateClaimTest, ThePluginsHealthCheckIsToldByItsClaim) {
  // The accepted hosts stay empty on purpose: carriesHelperToken looks at the token alone, and the
  // Host check belongs to the gate.
  helperAuth auth;
  auth.token = std::string(64, 'e');
  const std::string nonce(64, 'c');
  const std::string claim = base::hmacSha256Hex(auth.token, "claim:" + nonce);
  struct Case {
    const char* name;
    std::string path;
    Headers headers;
    bool preferred;
  };
  // Each row expected to be false fails validHealthClaim, so it never reaches the set of spent
  // claims. "the proof in its place" matters most: the proof travels in replies, and the "claim:"
  // prefix in the HMAC keeps it from being accepted as a claim.
  const Case cases[] = {
      {"the claim", "/health", {{"X-Pelmo-Health-Nonce", nonce}, {"X-Pelmo-Health-Claim", claim}}, true},
      {"the token", "/status", {{"X-Pelmo-Helper-Token", auth.token}}, true},
      {"no claim", "/health", {{"X-Pelmo-Health-Nonce", nonce}}, false},
      {"the proof in its place", "/health",
       {{"X-Pelmo-Health-Nonce", nonce}, {"X-Pelmo-Health-Claim", base::hmacSha256Hex(auth.token, nonce)}}, false},
      {"another token's claim", "/health",
       {{"X-Pelmo-Health-Nonce", nonce},
        {"X-Pelmo-Health-Claim", base::hmacSha256Hex(std::string(64, 'f'), "claim:" + nonce)}},
       false},
      {"another nonce", "/health", {{"X-Pelmo-Health-Nonce", std::string(64, 'd')}, {"X-Pelmo-Health-Claim", claim}},
       false},
      {"a malformed nonce", "/health", {{"X-Pelmo-Health-Nonce", "C"}, {"X-Pelmo-Health-Claim", claim}}, false},
      {"the claim on another path", "/status", {{"X-Pelmo-Health-Nonce", nonce}, {"X-Pelmo-Health-Claim", claim}},
       false},
  };
  // One checker serves the table and the assertions after it, so the claim accepted in the first
  // row is already spent when it comes again below. Moving this into the loop would make the
  // replay check fail.
  const auto preferred = carriesHelperToken(auth);
  for (const auto& c : cases) {
    HelperRequest request;
    request.method = "GET";
    request.path = c.path;
    request.target = c.path;
    request.headers = c.headers;
    EXPECT_EQ(preferred(request), c.preferred) << c.name;
  }
  // A claim counts once: the same claim again is a replay, however valid; the plug-in's next
  // check, with its fresh nonce, counts; the token counts every time.
  auto health = [](const std::string& nonce, const std::string& claim) {
    HelperRequest request;
    request.method = "GET";
    request.path = request.target = "/health";
    request.headers = {{"X-Pelmo-Health-Nonce", nonce}, {"X-Pelmo-Health-Claim", claim}};
    return request;
  };
  EXPECT_FALSE(preferred(health(nonce, claim))) << "the claim replayed";
  const std::string next(64, 'a');
  // The claim is computed for the new nonce, so it differs from the spent one and counts, but
  // again only once, as the next line shows.
  EXPECT_TRUE(preferred(health(next, base::hmacSha256Hex(auth.token, "claim:" + next))));
  EXPECT_FALSE(preferred(health(next, base::hmacSha256Hex(auth.token, "claim:" + next))));
  // A new call builds its own empty set, so the claim that was refused above as a replay is
  // accepted here.
  EXPECT_TRUE(carriesHelperToken(auth)(health(nonce, claim))) << "another run has spent none";
}

// The gate decides on the header: a refused request is answered at once, whatever body it
// promises, never with "100 Continue", and its connection is closed; so clients without the
// token cannot hold connections open (and the helper's exit with them) by sending slowly.
TEST_F(GateTest, RefusesOnTheHeaderWithoutWaitingForTheBody) {
  struct Case {
    std::string name;
    Headers extra;
    int status;
  };
  // Each row breaks exactly one check of the gate and leaves the others satisfied, so the status
  // shows which check answered. Together they cover the host, origin, token and content type
  // checks.
  const Case cases[] = {
      {"no token", {{"X-Pelmo-Helper-Token", "-"}}, 401},
      {"other host", {{"Host", "example.test:{port}"}}, 403},
      {"web page", {{"Origin", "http://evil.test"}}, 403},
      {"not json", {{"Content-Type", "text/plain"}}, 415},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header promises 100 bytes and asks for a go-ahead. Only one byte of the body is ever
    // sent, so a server that waited for the rest could not answer.
    Headers extra = {{"Content-Length", "100"}, {"Expect", "100-continue"}};
    for (const auto& [name, value] : c.extra) extra.emplace_back(name, withPort(value));
    std::string request = "POST /checkpoint HTTP/1.1\r\n";
    for (const auto& [name, value] : headers(extra, true)) request += name + ": " + value + "\r\n";
    testing_support::HttpConnection connection(address_);
    ASSERT_TRUE(connection.send(request + "\r\n{"));
    // The time limit turns a server that waits for the body into a failed test instead of a
    // hanging one. The first reply must already be the refusal, so an interim 100 would fail the
    // status check.
    auto reply = connection.read(std::chrono::seconds(3));
    ASSERT_TRUE(reply) << "no answer before the body";
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(connection.closedWithin(std::chrono::seconds(3)));
  }
}

TEST_F(GateTest, TwoHostHeadersAreABadRequest) {
  const std::string ours = "127.0.0.1:" + port();
  // HelperRequest::header returns the first match only, so the gate alone would judge "ours,
  // evil.example" by its first value and let it pass. The expected 400 is a status the gate never
  // gives, so the request has to be refused before it gets there. Two equal values are refused as
  // well.
  for (const auto& [first, second] : {std::pair{ours, std::string("evil.example")}, std::pair{std::string("evil.example"), ours},
                                      std::pair{ours, ours}}) {
    SCOPED_TRACE(first + ", " + second);
    auto reply = exchange("GET /health HTTP/1.1\r\nHost: " + first + "\r\nHost: " + second + "\r\n\r\n");
    EXPECT_EQ(reply.status, 400);
  }
}

// Unlike GateTest, this fixture does not start the helper in SetUp, because the test must set its
// timings before the start.
class GateStallTest : public HelperFixture {};

// An authorized client whose body stops arriving is answered 408 after the stall time-out
// instead of holding its connection without limit.
TEST_F(GateStallTest, StalledBodyTimesOut) {
  HelperTimings timings = fastHelperTimings();
  // The stall limit is far below the 5 seconds the read waits, so a slow machine does not turn a
  // correct 408 into a failure.
  timings.bodyStallTimeout = milliseconds(300);
  start(timings);
  testing_support::HttpConnection connection(address_);
  std::string request = "POST /checkpoint HTTP/1.1\r\n";
  for (const auto& [name, value] : headers({{"Content-Length", "100"}}, true)) request += name + ": " + value + "\r\n";
  ASSERT_TRUE(connection.send(request + "\r\n{"));
  auto reply = connection.read(std::chrono::seconds(5));
  ASSERT_TRUE(reply) << "the stalled body was waited for without limit";
  EXPECT_EQ(reply->status, 408);
  EXPECT_TRUE(connection.closedWithin(std::chrono::seconds(3)));
}

class GateV6Test : public HelperFixture {};

TEST_F(GateV6Test, IPv6LoopbackHost) {
  // Some machines have no IPv6 loopback, so a trial listen decides whether the test can run. Port
  // 0 lets the system pick a free port, so the trial cannot collide with a port in use.
  if (!HelperListener::listen("[::1]:0").ok()) GTEST_SKIP() << "no IPv6 loopback here";
  start(fastHelperTimings(), "[::1]:0");
  // rfind with position 0 looks for the text at the very start only, so this is a prefix test. It
  // makes sure that the helper really listens on IPv6 before the Host values are tried.
  ASSERT_EQ(address_.rfind("[::1]:", 0), 0u) << address_;
  EXPECT_EQ(get("/health", {{"Host", "[::1]:" + port()}}).status, 200);
  EXPECT_EQ(get("/health", {{"Host", "127.0.0.1:" + port()}}).status, 200);
  EXPECT_EQ(get("/health", {{"Host", "[::2]:" + port()}}).status, 403);
}

TEST(GateUnit, TokenComparison) {
  const std::string token(64, 'a');
  EXPECT_TRUE(validHelperToken(token, token));
  EXPECT_FALSE(validHelperToken(std::string(63, 'a'), token));
  // The difference sits in the last character, so a comparison that stopped early or skipped the
  // end would pass the wrong value.
  EXPECT_FALSE(validHelperToken(std::string(63, 'a') + "b", token));
  // Two empty texts are equal, but an unset token must admit nobody.
  EXPECT_FALSE(validHelperToken("", ""));
}

TEST(GateUnit, AcceptedHosts) {
  auto auth = newHelperAuth("LocalHost:0", "127.0.0.1:50123");
  ASSERT_TRUE(auth.ok());
  // The requested name is lowered and then coincides with the fixed "localhost", so the set holds
  // two values and not three. The port is 50123 from the actual address, not the requested 0.
  EXPECT_EQ(auth->hosts, (std::set<std::string>{"127.0.0.1:50123", "localhost:50123"}));
  EXPECT_EQ(auth->token.size(), 64u);
  EXPECT_EQ(auth->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto v6 = newHelperAuth("[::1]:0", "[::1]:50124");
  ASSERT_TRUE(v6.ok());
  // The brackets are removed when the address is split and put back when it is joined, so the
  // entry has the form a client sends in its Host header.
  EXPECT_EQ(v6->hosts.count("[::1]:50124"), 1u);
  auto failed = newHelperAuth("127.0.0.1:0", "no-port");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("read helper port: ", 0), 0u);
}

TEST(GateUnit, RandomSourceFailure) {
  // The replaced source lasts for this scope only. Both addresses are well formed, so the token is
  // the one thing that can fail, and its error must come back with the prefix rather than leave a
  // helper with a weak or empty token.
  base::ScopedRandomSource broken([](size_t) -> base::Result<std::string> { return base::Error::New("no entropy"); });
  auto auth = newHelperAuth("127.0.0.1:0", "127.0.0.1:1");
  ASSERT_FALSE(auth.ok());
  EXPECT_EQ(auth.error().message(), "create helper token: no entropy");
}

// A path field holding NUL would name the folder before the NUL to the system while the checks
// looked at the whole text: every route refuses it, and nothing is created.
TEST_F(GateTest, FieldsHoldingNulAreRefusedBeforeAnyRoute) {
  // The folder exists and is empty, so a route that cut the path at the NUL would find a real
  // folder to write to, and the emptiness check at the end would notice it.
  const std::filesystem::path folder = dir_ / "Song";
  std::filesystem::create_directories(folder);
  const std::string escaped = folder.string();  // a temporary folder: nothing to escape
  struct Case {
    std::string method, target, body;
  };
  const Case cases[] = {
      {"GET", "/status?projectRoot=" + escaped + "%00x", ""},
      {"GET", "/ideas?projectRoot=" + escaped + "%00/x", ""},
      {"GET", "/history?projectRoot=" + escaped + "&checkpointId=%00", ""},
      {"POST", "/cloud/projects/create", "{\"projectRoot\":\"" + folder.string() + "\\u0000x\",\"name\":\"Song\"}"},
      {"POST", "/checkpoint", "{\"projectRoot\":\"" + folder.string() + "\",\"message\":\"a\\u0000b\"}"},
      {"POST", "/ideas/create", "{\"projectRoot\":\"" + folder.string() + "\",\"x\":[{\"k\":\"\\u0000\"}]}"},
  };
  for (const Case& c : cases) {
    auto reply = exchange(httpRequestText(c.method, c.target, headers({}, c.method == "POST"), c.body));
    EXPECT_EQ(reply.status, 400) << c.target << " " << c.body;
    EXPECT_NE(reply.body.find("holds a NUL character"), std::string::npos) << reply.body;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // A text that only looks like an escape is no NUL.
  auto reply = post("/checkpoint", "{\"projectRoot\":\"\",\"message\":\"a\\\\u0000b\"}");
  // The JSON text holds two backslashes before u0000, which decode to one backslash followed by
  // plain characters. The blank projectRoot makes the route answer with its own message, which
  // proves that the request got past the NUL check.
  EXPECT_EQ(reply.body, "{\"error\":\"projectRoot is required\"}\n");
}

// The plug-in always sends absolute paths; a relative one would name a folder inside the helper's
// own working folder. Every route that takes a path refuses it before it reads or writes a file.
TEST_F(GateTest, RelativePathsAreRefusedOnEveryRoute) {
  // A real absolute folder serves as the valid path in rows where another field is relative, so
  // that field is the only fault and the folder shows whether something was written.
  const std::filesystem::path folder = dir_ / "Song";
  std::filesystem::create_directories(folder);
  const std::string song = folder.string();  // a temporary folder: nothing to escape in JSON
  struct Case {
    std::string method, target, body, field, value;
  };
  const std::string relative = "relative-folder-of-a-helper-test";
  // The values cover the forms that are not absolute: a bare name, "./", "../", a leading "~",
  // which is not expanded, and a path with a blank in front, which is not trimmed. The rows also
  // vary the field, since a route may take a second path such as destination, parentFolder or
  // targetProjectRoot.
  const Case cases[] = {
      {"GET", "/status?projectRoot=" + relative, "", "projectRoot", relative},
      {"GET", "/history?projectRoot=" + relative + "&summary=true", "", "projectRoot", relative},
      {"GET", "/ideas?projectRoot=~/Music/Song", "", "projectRoot", "~/Music/Song"},
      {"GET", "/cloud/status?projectRoot=./" + relative, "", "projectRoot", "./" + relative},
      {"POST", "/checkpoint", "{\"projectRoot\":\"" + relative + "\"}", "projectRoot", relative},
      {"POST", "/restore",
       "{\"projectRoot\":\"" + song + "\",\"checkpointId\":\"latest\",\"destination\":\"relative/dir\"}",
       "destination", "relative/dir"},
      {"POST", "/ideas/create", "{\"projectRoot\":\"" + song + "\",\"name\":\"Hook\",\"destination\":\"../Hook\"}",
       "destination", "../Hook"},
      {"POST", "/ideas/switch", "{\"projectRoot\":\" " + relative + "\",\"idea\":\"main\"}", "projectRoot",
       " " + relative},
      {"POST", "/ableton/open-project", "{\"currentProjectRoot\":\"" + song + "\",\"targetProjectRoot\":\"Song\"}",
       "targetProjectRoot", "Song"},
      {"POST", "/cloud/projects/open", "{\"projectId\":\"p1\",\"parentFolder\":\"Music\"}", "parentFolder", "Music"},
      {"POST", "/cloud/pull", "{\"projectRoot\":\"" + song + "\",\"destination\":\"Pulled\"}", "destination",
       "Pulled"},
      {"POST", "/cloud/sync", "{\"projectRoot\":\"" + relative + "\"}", "projectRoot", relative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    auto reply = exchange(httpRequestText(c.method, c.target, headers({}, c.method == "POST"), c.body));
    EXPECT_EQ(reply.status, 400);
    // The message names the field and repeats the value as it was sent, including a leading blank.
    // Its quotes are escaped because the whole message is a JSON string.
    EXPECT_EQ(reply.body, "{\"error\":\"" + c.field + " must be an absolute path, not \\\"" + c.value + "\\\"\"}\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // Absolute paths, and blank ones the routes judge themselves, pass on to the route.
  EXPECT_EQ(get("/status?projectRoot=" + song).status, 200);
  // An empty destination is left to the route, whose own message here shows that the path check
  // did not answer in its place.
  EXPECT_EQ(post("/restore", "{\"projectRoot\":\"" + song + "\",\"checkpointId\":\"latest\",\"destination\":\"\"}")
                .body,
            "{\"error\":\"destination is required\"}\n");
}

}  // namespace
}  // namespace tamsel
